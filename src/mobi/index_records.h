#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>

#include <vector>

// INDX records: a header record with the TAGX table, the entry records,
// then the CNCX records holding the entries' strings.

namespace kmobi {

struct TagLayout {
    quint8 tag;
    quint8 valuesPerEntry;
    quint8 mask;
};

struct IndexEntry {
    QByteArray label;
    // One list per tag of the table, in its order; an empty list leaves the
    // tag out of this entry.
    std::vector<std::vector<quint32>> values;
};

// Strings for index entries, each stored once. An offset names the record
// in its upper 16 bits and the place in it in the lower.
class CncxStrings {
public:
    quint32 add(const QByteArray &utf8);
    QList<QByteArray> records() const;

private:
    QList<QByteArray> records_;
    QHash<QByteArray, quint32> known_;
};

// The records of one index, CNCX records last.
QList<QByteArray> IndexRecords(const std::vector<TagLayout> &tags, const std::vector<IndexEntry> &entries,
                               const CncxStrings &strings);

// Table of the tags each index kind carries.
const std::vector<TagLayout> &Mobi6NcxTags();
const std::vector<TagLayout> &Kf8NcxTags();
const std::vector<TagLayout> &SkeletonTags();
const std::vector<TagLayout> &FragmentTags();
const std::vector<TagLayout> &GuideTags();

} // namespace kmobi
