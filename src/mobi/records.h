#pragma once

#include "mobi/byte_buffer.h"

#include <QByteArray>
#include <QList>

#include <utility>
#include <vector>

// One small function per kind of record in a Kindle book.

namespace kmobi {

constexpr int kTextRecordSize = 4096;
// Trailing entries after each text record: bit 0, the bytes that complete
// a UTF-8 character cut at the record's end; bit 1, the record's place in
// the contents (trailing byte sequences).
constexpr quint16 kExtraMultibyte = 0x0001;
constexpr quint16 kExtraIndexing = 0x0002;

// The uncompressed text in PalmDOC-compressed records of 4096 bytes, each
// followed by its multibyte trailing entry.
QList<QByteArray> TextRecords(const QByteArray &text);

// The one text record starting at offset, for text that ends at end (-1:
// at text's end); bytes past end only complete a character cut there.
QByteArray TextRecord(const QByteArray &text, qsizetype offset, qsizetype end = -1);

struct ExthEntry {
    quint32 type;
    QByteArray data;
};
ExthEntry ExthText(quint32 type, const QString &text);
ExthEntry ExthNumber(quint32 type, quint32 value);

// Where the parts of one MOBI header point; record numbers count from this
// part's record 0.
struct HeaderFacts {
    int version = 6;            // 6: MOBI 6, 8: KF8
    quint32 uid = 0;
    quint32 textLength = 0;
    quint16 textRecords = 0;
    quint32 firstNonText = kNone;
    quint32 firstImage = kNone;
    quint32 lastContent = 0;    // MOBI 6: last record of text and images
    quint32 ncxIndex = kNone;
    quint32 fragmentIndex = kNone;
    quint32 skeletonIndex = kNone;
    quint32 guideIndex = kNone;
    quint32 fdstIndex = kNone;
    quint32 fdstCount = 0;
    quint32 flisIndex = kNone;
    quint32 fcisIndex = kNone;
    quint32 locale = 4;         // Chinese
    quint32 extraFlags = kExtraMultibyte;
};

// PalmDOC header, MOBI header, EXTH block and the book's full title.
QByteArray RecordZero(const HeaderFacts &facts, const std::vector<ExthEntry> &exth, const QByteArray &fullTitle);

QByteArray FlisRecord();
QByteArray FcisRecord(quint32 textLength);
QByteArray FdstRecord(const std::vector<std::pair<quint32, quint32>> &flows);
QByteArray BoundaryRecord();
QByteArray EndOfFileRecord();

// The Palm database header before the records: name, dates, record list.
qsizetype PalmDatabaseHeaderSize(qsizetype records);
QByteArray PalmDatabaseHeader(const QByteArray &name, const std::vector<quint32> &recordSizes, quint32 created);

} // namespace kmobi
