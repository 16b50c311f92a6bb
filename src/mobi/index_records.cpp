/*
 * Builds INDX index records and the CNCX records holding their strings. IndexRecords encodes each
 * entry as a length-prefixed label, one control byte and its tag values as variable-length
 * numbers. It packs the entries into records under byte and count limits, and ends each record
 * with an IDXT table of entry offsets. It then writes a header record with the TAGX table and, for
 * each entry record, that record's last label and entry count. It returns the header, the entry
 * records and the CNCX records, in that order. CncxStrings stores each string once and addresses
 * it by record number and place in the record.
 */
#include "mobi/index_records.h"

#include "mobi/byte_buffer.h"

#include <array>
#include <bit>

namespace kmobi {

namespace {

constexpr int kIndxHeaderLength = 192;
// Entry offsets in the IDXT are 16 bits wide; leave room for the table.
constexpr qsizetype kEntryBytesPerRecord = 0xF000;
constexpr int kEntriesPerRecord = 4000;
// Keeps each CNCX record small enough that any place in it fits the lower 16 bits of an offset.
constexpr qsizetype kCncxRecordLimit = 0xFFF8;

QByteArray encodeEntry(const std::vector<TagLayout> &tags, const IndexEntry &e)
{
    ByteBuffer b;
    b.u8(quint32(e.label.size()));
    b.raw(e.label);
    // The control byte counts each tag's groups of values inside its mask.
    quint32 control = 0;
    for (size_t i = 0; i < tags.size() && i < e.values.size(); ++i) {
        // e.g. a tag with mask 0x0C and two values per group, given four values, has 2 groups;
        // shifting by the mask's two trailing zeros gives 0x08, which stays inside the mask.
        const quint32 groups = quint32(e.values[i].size()) / tags[i].valuesPerEntry;
        control |= (groups << std::countr_zero(unsigned(tags[i].mask))) & tags[i].mask;
    }
    b.u8(control);
    // Values follow in table order. A tag with an empty list writes nothing, matching its zero
    // bits in the control byte.
    for (size_t i = 0; i < tags.size(); ++i)
        if (i < e.values.size())
            for (quint32 v : e.values[i])
                b.varlenForward(v);
    return b.take();
}

QByteArray tagxBlock(const std::vector<TagLayout> &tags)
{
    ByteBuffer b;
    b.u32(FourCC("TAGX"));
    // The length covers the 12-byte head, four bytes per tag and the four-byte end marker.
    b.u32(quint32(12 + 4 * (tags.size() + 1)));
    b.u32(1);   // control bytes per entry
    for (const TagLayout &t : tags) {
        b.u8(t.tag);
        b.u8(t.valuesPerEntry);
        b.u8(t.mask);
        b.u8(0);
    }
    b.u32(1);   // end of the control byte's tags
    return b.take();
}

// The IDXT after the entries: where each entry starts in the record.
void appendIdxt(ByteBuffer &rec, const QList<quint32> &offsets, qsizetype &idxtAt)
{
    rec.align(4);
    // idxtAt reports where the table starts, for the INDX header field that points at it.
    idxtAt = rec.size();
    rec.u32(FourCC("IDXT"));
    for (quint32 o : offsets)
        rec.u16(o);
    rec.align(4);
}

QByteArray entryRecord(const QList<QByteArray> &encoded)
{
    ByteBuffer rec;
    rec.zeros(kIndxHeaderLength);
    QList<quint32> offsets;
    for (const QByteArray &e : encoded) {
        // Offsets count from the start of the record, header included, so the first entry sits at
        // 192.
        offsets << quint32(rec.size());
        rec.raw(e);
    }
    qsizetype idxtAt = 0;
    appendIdxt(rec, offsets, idxtAt);
    const std::array fields{
        Field{0, 4, FourCC("INDX")}, Field{4, 4, kIndxHeaderLength}, Field{12, 4, 1},
        Field{20, 4, quint32(idxtAt)}, Field{24, 4, quint32(encoded.size())},
        Field{28, 4, kNone},         Field{32, 4, kNone},
    };
    for (const Field &f : fields)
        rec.putAt(f.offset, f.width, f.value);
    return rec.take();
}

} // namespace

quint32 CncxStrings::add(const QByteArray &utf8)
{
    // A string already added returns its first offset, so an equal string is stored once.
    if (const auto it = known_.constFind(utf8); it != known_.constEnd())
        return *it;
    ByteBuffer piece;
    piece.varlenForward(quint32(utf8.size()));
    piece.raw(utf8);
    // A new record opens when the piece would pass the limit, so a piece is never split across two
    // records.
    if (records_.isEmpty() || records_.last().size() + piece.size() > kCncxRecordLimit)
        records_ << QByteArray();
    // e.g. the third record at byte 300 gives 0x0002012C.
    const quint32 offset = (quint32(records_.size() - 1) << 16) | quint32(records_.last().size());
    records_.last().append(piece.bytes());
    known_.insert(utf8, offset);
    return offset;
}

QList<QByteArray> CncxStrings::records() const
{
    QList<QByteArray> out = records_;
    // Padding to four bytes is applied to copies only, so the offsets handed out by add stay valid
    // and later strings still append unpadded.
    for (QByteArray &r : out)
        while (r.size() % 4)
            r.append('\0');
    return out;
}

QList<QByteArray> IndexRecords(const std::vector<TagLayout> &tags, const std::vector<IndexEntry> &entries,
                               const CncxStrings &strings)
{
    QList<QByteArray> dataRecords;
    // Per entry record: its last label and how many entries it holds.
    QList<QByteArray> lastLabels;
    QList<quint32> counts;
    QList<QByteArray> pending;
    QByteArray pendingLast;
    qsizetype pendingBytes = 0;
    auto closeRecord = [&] {
        if (pending.isEmpty())
            return;
        lastLabels << pendingLast;
        counts << quint32(pending.size());
        dataRecords << entryRecord(pending);
        pending.clear();
        pendingBytes = 0;
    };
    for (const IndexEntry &e : entries) {
        QByteArray encoded = encodeEntry(tags, e);
        // Counts the entries' bytes plus two IDXT bytes for each entry, this one included. If that
        // or the entry count limit would be passed, the pending record is closed first. An entry
        // that exceeds the limit on its own still gets a record, because closing an empty record
        // does nothing.
        if (pendingBytes + encoded.size() + 2 * (pending.size() + 1) > kEntryBytesPerRecord ||
            pending.size() >= kEntriesPerRecord)
            closeRecord();
        pendingBytes += encoded.size();
        pending << encoded;
        pendingLast = e.label;
    }
    // Flushes the last record. With no entries there are no entry records.
    closeRecord();

    const QList<QByteArray> cncx = strings.records();
    ByteBuffer head;
    head.zeros(kIndxHeaderLength);
    head.raw(tagxBlock(tags));
    QList<quint32> offsets;
    for (qsizetype r = 0; r < dataRecords.size(); ++r) {
        offsets << quint32(head.size());
        // For each entry record the header lists its last label and entry count, so a reader can
        // find the record holding a label without opening every one.
        head.u8(quint32(lastLabels[r].size()));
        head.raw(lastLabels[r]);
        head.u16(counts[r]);
    }
    qsizetype idxtAt = 0;
    appendIdxt(head, offsets, idxtAt);
    const std::array fields{
        Field{0, 4, FourCC("INDX")},
        Field{4, 4, kIndxHeaderLength},
        Field{12, 4, 0},
        Field{16, 4, 2},                      // index type, as readers expect it
        Field{20, 4, quint32(idxtAt)},
        Field{24, 4, quint32(dataRecords.size())},
        Field{28, 4, 65001},
        Field{32, 4, kNone},
        Field{36, 4, quint32(entries.size())},
        Field{52, 4, quint32(cncx.size())},
        Field{180, 4, kIndxHeaderLength},     // where the TAGX table starts
    };
    for (const Field &f : fields)
        head.putAt(f.offset, f.width, f.value);

    // The header record comes first, then the entry records, then the CNCX records.
    return QList<QByteArray>{head.take()} + dataRecords + cncx;
}

const std::vector<TagLayout> &Mobi6NcxTags()
{
    static const std::vector<TagLayout> t{
        {1, 1, 0x01},    // text position
        {2, 1, 0x02},    // length
        {3, 1, 0x04},    // label (CNCX)
        {4, 1, 0x08},    // depth
        {21, 1, 0x10},   // parent
        {22, 1, 0x20},   // first child
        {23, 1, 0x40},   // last child
    };
    return t;
}

const std::vector<TagLayout> &Kf8NcxTags()
{
    static const std::vector<TagLayout> t{
        {1, 1, 0x01},  {2, 1, 0x02},  {3, 1, 0x04},  {4, 1, 0x08},
        {21, 1, 0x10}, {22, 1, 0x20}, {23, 1, 0x40},
        {6, 2, 0x80},    // fragment number, offset in it
    };
    return t;
}

const std::vector<TagLayout> &SkeletonTags()
{
    static const std::vector<TagLayout> t{
        {1, 1, 0x03},    // fragments in this file (twice)
        {6, 2, 0x0C},    // start, length (twice)
    };
    return t;
}

const std::vector<TagLayout> &FragmentTags()
{
    static const std::vector<TagLayout> t{
        {2, 1, 0x01},    // selector (CNCX)
        {3, 1, 0x02},    // file number
        {4, 1, 0x04},    // sequence number
        {6, 2, 0x08},    // start, length
    };
    return t;
}

const std::vector<TagLayout> &GuideTags()
{
    static const std::vector<TagLayout> t{
        {1, 1, 0x01},    // title (CNCX)
        {6, 2, 0x02},    // fragment number, offset in it
    };
    return t;
}

} // namespace kmobi
