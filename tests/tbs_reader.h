#pragma once

// A reader of the MOBI 6 trailing byte sequences, written from the format
// notes and what kindlegen writes, to check ours against the contents index
// of the same file.

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <set>
#include <vector>

// What one record's sequence says.
struct TbsReading {
    std::set<int> touching;       // entries that start or end in the record
    int spanningChapter = -1;     // the chapter covering the record whole
    int spanningVolume = -1;      // the volume covering the record (no volume starts or ends in it)
    // Where, counted from the record's start, the sequence says a later
    // entry begins, and which entry.
    std::vector<std::pair<quint32, int>> startsAt;
    quint32 marker = 0;           // the number after the first entry
    QString error;                // empty when the bytes read cleanly
};

// bytes: the sequence without its size. nested: the contents has chapters
// under volumes.
TbsReading ReadTbs(const QByteArray &bytes, bool nested);

// One contents entry as the index gives it.
struct IndexedEntry {
    quint32 start = 0, length = 0;
    int depth = 0, parent = -1;
};

// What the index implies for record r of text records of 4096 bytes. An
// entry that begins on a record's first byte, or ends on its last, is taken
// to cover the record, as kindlegen takes it.
TbsReading ExpectedTbs(const std::vector<IndexedEntry> &entries, int record, quint32 textLength);

struct TbsCheck {
    int records = 0;
    int volumeBoundaryRecords = 0;   // records where a volume starts or ends
    QStringList problems;            // one line per record that reads otherwise
};
// Every text record of one part of a .mobi file against the part's NCX
// index: part 0 is the MOBI 6 part (or a KF8-only file), part 1 the KF8 part
// of a joint file. marker: the number each record's first entry carries.
TbsCheck CheckTrailingSequences(const QByteArray &file, int part = 0, quint32 marker = 0);
