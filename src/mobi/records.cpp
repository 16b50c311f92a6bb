/*
 * Builds the individual records of a Palm database holding a MOBI book: compressed text records,
 * record zero with its MOBI header, EXTH metadata and full title, the FLIS, FCIS, FDST, boundary
 * and end-of-file records, and the database header with its record list. Fixed layouts are
 * described as tables of Field entries (offset, width, value) and written out by LayOut or
 * ByteBuffer::putAt. PalmDatabaseHeader needs every record's size in advance, because each list
 * entry holds that record's offset in the file.
 */
#include "mobi/records.h"

#include "mobi/palmdoc.h"

#include <array>

namespace kmobi {

namespace {

// How many bytes after `end` still belong to the character cut there.
int continuationBytes(const QByteArray &text, qsizetype end)
{
    // Counts at most three bytes of the form 10xxxxxx, the most that can follow the first byte of
    // a UTF-8 character.
    int n = 0;
    while (end + n < text.size() && n < 3 && (quint8(text[end + n]) & 0xC0) == 0x80)
        ++n;
    return n;
}

constexpr quint16 kMobi6HeaderLength = 232;
constexpr quint16 kKf8HeaderLength = 264;
constexpr int kPalmDocHeaderLength = 16;

} // namespace

QByteArray TextRecord(const QByteArray &text, qsizetype offset, qsizetype end)
{
    if (end < 0)
        end = text.size();
    // An end before offset + kTextRecordSize shortens the last record.
    const int size = int(std::min<qsizetype>(kTextRecordSize, end - offset));
    QByteArray record = PalmDocCompress(text.constData() + offset, size);
    // The reader decodes each record alone: the rest of a character cut at
    // the end is repeated here, followed by its length.
    const int extra = continuationBytes(text, offset + size);
    // Cutting after the first byte of a three-byte character gives extra = 2: those two bytes are
    // appended uncompressed, then a byte of value 2. The next record still begins with the same
    // two bytes.
    record.append(text.constData() + offset + size, extra);
    record.append(char(extra));
    return record;
}

// Empty text yields no records.
QList<QByteArray> TextRecords(const QByteArray &text)
{
    QList<QByteArray> records;
    records.reserve(text.size() / kTextRecordSize + 1);
    for (qsizetype at = 0; at < text.size(); at += kTextRecordSize)
        records << TextRecord(text, at);
    return records;
}

ExthEntry ExthText(quint32 type, const QString &text)
{
    return {type, text.toUtf8()};
}

ExthEntry ExthNumber(quint32 type, quint32 value)
{
    ByteBuffer b;
    b.u32(value);
    return {type, b.take()};
}

// All header offsets are counted from the start of this record, so the PalmDOC header takes bytes
// 0 to 15 and the MOBI header follows it.
QByteArray RecordZero(const HeaderFacts &f, const std::vector<ExthEntry> &exth, const QByteArray &fullTitle)
{
    const bool kf8 = f.version == 8;
    const quint16 headerLength = kf8 ? kKf8HeaderLength : kMobi6HeaderLength;
    const int exthAt = kPalmDocHeaderLength + headerLength;

    ByteBuffer exthBlock;
    // The 12 covers the three 32-bit words before the entries, and each entry adds 8 for its type
    // and length. The stored length leaves out the alignment padding added below.
    quint32 exthLength = 12;
    for (const ExthEntry &e : exth)
        exthLength += 8 + quint32(e.data.size());
    exthBlock.u32(FourCC("EXTH"));
    exthBlock.u32(exthLength);
    exthBlock.u32(quint32(exth.size()));
    for (const ExthEntry &e : exth) {
        exthBlock.u32(e.type);
        exthBlock.u32(8 + quint32(e.data.size()));
        exthBlock.raw(e.data);
    }
    exthBlock.align(4);
    // With the MOBI 6 header of 232 bytes the EXTH block starts at 248; one four-byte number entry
    // makes it 24 bytes, so the title starts at 272.
    const quint32 titleAt = quint32(exthAt + exthBlock.size());

    const std::array common{
        // PalmDOC header
        Field{0, 2, 2},                       // compression: PalmDOC
        Field{4, 4, f.textLength},
        Field{8, 2, f.textRecords},
        Field{10, 2, kTextRecordSize},
        // MOBI header
        Field{16, 4, FourCC("MOBI")},
        Field{20, 4, headerLength},
        Field{24, 4, 2},                      // a book
        Field{28, 4, 65001},                  // UTF-8
        Field{32, 4, f.uid},
        Field{36, 4, quint32(f.version)},
        Field{40, 4, kNone}, Field{44, 4, kNone}, Field{48, 4, kNone}, Field{52, 4, kNone},
        Field{56, 4, kNone}, Field{60, 4, kNone}, Field{64, 4, kNone}, Field{68, 4, kNone},
        Field{72, 4, kNone}, Field{76, 4, kNone},
        Field{80, 4, f.firstNonText},
        Field{84, 4, titleAt},
        Field{88, 4, quint32(fullTitle.size())},
        Field{92, 4, f.locale},
        Field{104, 4, quint32(f.version)},    // lowest reader version
        Field{108, 4, f.firstImage},
        Field{128, 4, 0x50},                  // has EXTH
        Field{164, 4, kNone},
        Field{168, 4, kNone},                 // no DRM
        Field{200, 4, f.fcisIndex},
        Field{204, 4, 1},
        Field{208, 4, f.flisIndex},
        Field{212, 4, 1},
        Field{224, 4, kNone},                 // no source records
        Field{232, 4, kNone},
        Field{240, 4, f.extraFlags},          // 240: 2 fill bytes, 242: the flags
        Field{244, 4, f.ncxIndex},
    };
    const std::array mobi6{
        Field{192, 2, 1},                     // first content record
        Field{194, 2, f.lastContent},
        Field{196, 4, 1},
    };
    const std::array kf8Only{
        Field{192, 4, f.fdstIndex},
        Field{196, 4, f.fdstCount},
        Field{248, 4, f.fragmentIndex},
        Field{252, 4, f.skeletonIndex},
        Field{256, 4, kNone},                 // no DATP
        Field{260, 4, f.guideIndex},
        Field{264, 4, kNone},
        Field{272, 4, kNone},
    };

    ByteBuffer rec;
    // Every offset in common, mobi6 and kf8Only ends at or before exthAt for its version (248 for
    // MOBI 6, 280 for KF8), so the version's own fields are written inside the header, before the
    // EXTH block is appended.
    rec.raw(LayOut(exthAt, common));
    // Offsets 192 and 196 mean different things in the two versions: two 16-bit content record
    // numbers and a count in MOBI 6, the FDST index and count in KF8.
    if (kf8)
        for (const Field &x : kf8Only)
            rec.putAt(x.offset, x.width, x.value);
    else
        for (const Field &x : mobi6)
            rec.putAt(x.offset, x.width, x.value);
    rec.raw(exthBlock.bytes());
    rec.raw(fullTitle);
    // The title length stored at offset 88 does not include these zero bytes.
    rec.zeros(2);
    rec.align(4);
    // Room for readers that rewrite metadata in place.
    rec.zeros(1024);
    return rec.take();
}

QByteArray FlisRecord()
{
    const std::array fields{
        Field{0, 4, FourCC("FLIS")}, Field{4, 4, 8},  Field{8, 2, 65},  Field{10, 2, 0},
        Field{12, 4, 0},             Field{16, 4, kNone}, Field{20, 2, 1}, Field{22, 2, 3},
        Field{24, 4, 3},             Field{28, 4, 1}, Field{32, 4, kNone},
    };
    return LayOut(36, fields);
}

QByteArray FcisRecord(quint32 textLength)
{
    const std::array fields{
        Field{0, 4, FourCC("FCIS")}, Field{4, 4, 20}, Field{8, 4, 16},  Field{12, 4, 1},
        Field{16, 4, 0},             Field{20, 4, textLength}, Field{24, 4, 0}, Field{28, 4, 32},
        Field{32, 4, 8},             Field{36, 2, 1}, Field{38, 2, 1},  Field{40, 4, 0},
    };
    return LayOut(44, fields);
}

// A 12-byte head followed by one start and end pair per flow, so the record is 12 + 8 × flows
// bytes.
QByteArray FdstRecord(const std::vector<std::pair<quint32, quint32>> &flows)
{
    ByteBuffer b;
    b.u32(FourCC("FDST"));
    b.u32(12);   // where the table starts
    b.u32(quint32(flows.size()));
    for (const auto &[start, end] : flows) {
        b.u32(start);
        b.u32(end);
    }
    return b.take();
}

QByteArray BoundaryRecord()
{
    return QByteArrayLiteral("BOUNDARY");
}

QByteArray EndOfFileRecord()
{
    return QByteArrayLiteral("\xE9\x8E\x0D\x0A");
}

qsizetype PalmDatabaseHeaderSize(qsizetype records)
{
    // 78 bytes of fixed header, 8 per record-list entry, and 2 bytes of gap: 3 records make 104.
    return 78 + 8 * records + 2;
}

// The count at offset 76 is 16 bits wide, so at most 65 535 records can be listed.
QByteArray PalmDatabaseHeader(const QByteArray &name, const std::vector<quint32> &recordSizes, quint32 created)
{
    const qsizetype records = qsizetype(recordSizes.size());
    const qsizetype listEnd = PalmDatabaseHeaderSize(records);
    ByteBuffer b(listEnd);
    // The name is cut to 31 bytes and zero-padded to 32, so at least one zero byte always ends it.
    QByteArray title = name.left(31);
    b.raw(title);
    b.zeros(32 - title.size());
    const std::array fields{
        Field{32, 2, 0},               // attributes
        Field{34, 2, 0},               // version
        Field{36, 4, created},
        Field{40, 4, created},
        Field{44, 4, 0},               // last backup
        Field{48, 4, 0},               // modification number
        Field{52, 4, 0},               // app info
        Field{56, 4, 0},               // sort info
        Field{60, 4, FourCC("BOOK")},
        Field{64, 4, FourCC("MOBI")},
        Field{68, 4, quint32(2 * records - 1)},   // unique id seed
        Field{72, 4, 0},               // next record list
        Field{76, 2, quint32(records)},
    };
    for (const Field &f : fields)
        b.putAt(f.offset, f.width, f.value);
    // The first record starts right after the header; each later one starts after the sizes of all
    // before it. With 3 records the offsets are 104, 104 + s0 and 104 + s0 + s1.
    quint32 at = quint32(listEnd);
    for (qsizetype i = 0; i < records; ++i) {
        b.u32(at);
        // Record ids run 0, 2, 4…, and the seed at offset 68, 2 × records − 1, is one more than
        // the last of them: 5 for 3 records.
        b.u32(quint32(2 * i) & 0x00FFFFFF);   // attributes 0, then the record's id
        at += recordSizes[size_t(i)];
    }
    b.zeros(2);
    return b.take();
}

} // namespace kmobi
