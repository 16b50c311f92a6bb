#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <span>
#include <vector>

// INDX records: a header record with the TAGX table, the entry records,
// then the CNCX records holding the entries' strings.

namespace kmobi {

struct TagLayout {
    quint8 tag;
    quint8 valuesPerEntry;
    quint8 mask;
};

// One list of values per tag of the table, in its order; an empty list
// leaves the tag out of the entry. Held in place: an index of tens of
// thousands of entries allocates nothing per tag.
class TagValues {
public:
    static constexpr size_t kTags = 8, kValuesPerTag = 4;

    TagValues() = default;
    TagValues(std::initializer_list<std::initializer_list<quint32>> tags)
    {
        for (const auto &values : tags)
            set(tags_++, values);
    }
    struct Slot {
        TagValues *owner;
        size_t tag;
        Slot &operator=(std::initializer_list<quint32> values)
        {
            owner->set(tag, values);
            return *this;
        }
    };
    Slot operator[](size_t tag) { return {this, tag}; }
    std::span<const quint32> operator[](size_t tag) const { return {values_[tag].data(), counts_[tag]}; }
    size_t size() const { return tags_; }

private:
    void set(size_t tag, std::initializer_list<quint32> values)
    {
        Q_ASSERT(tag < kTags && values.size() <= kValuesPerTag);
        std::copy(values.begin(), values.end(), values_[tag].begin());
        counts_[tag] = quint8(values.size());
        tags_ = std::max(tags_, tag + 1);
    }

    std::array<std::array<quint32, kValuesPerTag>, kTags> values_{};
    std::array<quint8, kTags> counts_{};
    size_t tags_ = 0;
};

struct IndexEntry {
    QByteArray label;
    TagValues values;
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
