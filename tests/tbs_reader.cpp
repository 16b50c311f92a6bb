/*
 * Decodes and checks the trailing byte sequences at the end of each text record of a PDB file.
 * ReadTbs parses one record's sequence into a TbsReading: the entries touching the record, an
 * entry spanning it, and offsets where entries start. ExpectedTbs derives the same reading from
 * the decoded index entries and the 4096-byte record size. CheckTrailingSequences reads the part's
 * header and index, cuts each record's trailing sequence off using its backward size, runs both
 * readings and gathers every difference as a text problem.
 */
#include "tbs_reader.h"

#include "mobi_test_support.h"

namespace {

constexpr quint32 kRecordSize = 4096;

// Reads forward through a borrowed byte array; running past the end sets bad and returns a partial
// value or 0, so callers test bad after their loops rather than at each read.
struct Cursor {
    const QByteArray &bytes;
    qsizetype at = 0;
    bool bad = false;

    bool atEnd() const { return at >= bytes.size(); }
    // Big-endian variable-length number, 7 bits per byte, ending at the first byte with its high
    // bit set; bytes 0x01 0x82 give (1 << 7) | 2 = 130.
    quint32 varlen()
    {
        quint32 v = 0;
        for (;;) {
            if (atEnd()) {
                bad = true;
                return v;
            }
            const quint8 b = quint8(bytes[at++]);
            v = (v << 7) | (b & 0x7F);
            if (b & 0x80)
                return v;
        }
    }
    // A number with flag bits below it.
    std::pair<int, quint32> flagged(int flagBits)
    {
        // With flagBits 3, a value of 26 (0b11010) splits into number 3 and flags 0b010.
        const quint32 v = varlen();
        return {int(v >> flagBits), v & ((1u << flagBits) - 1)};
    }
    int byte()
    {
        if (atEnd()) {
            bad = true;
            return 0;
        }
        return quint8(bytes[at++]);
    }
};

void addRange(TbsReading &r, int first, int n)
{
    // Adds entries first to first + n - 1; a count of 0 adds nothing.
    for (int i = first; i < first + n; ++i)
        r.touching.insert(i);
}

} // namespace

TbsReading ReadTbs(const QByteArray &bytes, bool nested)
{
    TbsReading r;
    // An empty sequence yields a default reading with no error.
    if (bytes.isEmpty())
        return r;
    Cursor c{bytes};
    // The first value is a volume index with 3 flag bits, and flag 0b010 must be present because a
    // marker number always follows it.
    const auto [volume, flags] = c.flagged(3);
    if (!(flags & 0b010)) {
        r.error = "first sequence without its marker";
        return r;
    }
    r.marker = c.varlen();
    if (flags & 0b100) {
        // The first entry and how many touch the record.
        addRange(r, volume, c.byte());
    } else if (flags & 0b001) {
        if (c.varlen() != 0)
            r.error = "first sequence with a non-zero tail";
        r.spanningVolume = volume;
        if (!nested && !c.atEnd())
            r.error = "bytes after a flat sequence";
        // Groups of one volume's chapters, each counted from the last
        // entry of the group before.
        int base = volume;
        // Offset announced by a group's 0b0001 flag, paired with the first entry of the following
        // group; -1 means none is pending. With volume 2, a group of value 1 and one entry names
        // entry 3, and the next group's value 2 then names entry 5.
        qint64 announced = -1;
        while (!c.atEnd() && !c.bad) {
            const auto [value, f] = c.flagged(4);
            const int first = base + value;
            if (announced >= 0)
                r.startsAt.push_back({quint32(announced), first});
            announced = -1;
            if (f & 0b1000)
                r.error = "a next volume inside one volume";
            // Without flag 0b0100 a group holds exactly one entry; with it a count byte follows.
            const int n = (f & 0b0100) ? c.byte() : 1;
            if (f & 0b0001)
                announced = c.varlen();
            addRange(r, first, n);
            base = first + n - 1;
        }
        if (announced >= 0)
            r.error = "a group announced that never comes";
    } else if (c.atEnd()) {
        if (nested)
            r.spanningVolume = volume;
        else
            r.touching.insert(volume);
    } else {
        // Entries are counted from the current volume; flag 0b1000 moves to the next volume, whose
        // value must equal the last named chapter minus the new volume index.
        int current = volume, previousLast = -1;
        bool firstGroup = true;
        r.touching.insert(volume);
        while (!c.atEnd() && !c.bad) {
            const auto [value, f] = c.flagged(4);
            if (f & 0b1000) {
                ++current;
                r.touching.insert(current);
                if (previousLast - current != value)
                    r.error = QString("next volume names chapter %1, the last was %2").arg(current + value).arg(previousLast);
                continue;
            }
            const int first = current + value;
            const int n = (f & 0b0100) ? c.byte() : 1;
            if (f & 0b0001) {
                const quint32 tail = c.varlen();
                // A lone first group with tail 0 that ends the sequence means the record lies
                // inside one chapter, so the touching set built so far, which holds the volume, is
                // cleared.
                if (tail == 0 && firstGroup && c.atEnd() && n == 1) {
                    // Inside one chapter.
                    r.touching.clear();
                    r.spanningChapter = first;
                    r.spanningVolume = volume;
                    break;
                }
                r.startsAt.push_back({tail, current + 1});
            }
            addRange(r, first, n);
            previousLast = first + n - 1;
            firstGroup = false;
        }
    }
    // A cut-short sequence overrides any earlier error; leftover bytes are reported only when no
    // other error was found.
    if (c.bad)
        r.error = "sequence cut short";
    else if (!c.atEnd() && r.error.isEmpty())
        r.error = "bytes left over";
    return r;
}

TbsReading ExpectedTbs(const std::vector<IndexedEntry> &entries, int record, quint32 textLength)
{
    TbsReading r;
    const quint32 first = quint32(record) * kRecordSize;
    // The record covers bytes first through last of the text, clipped at the text's end: record 2
    // of a 10000-byte text covers 8192 through 9999.
    const quint32 last = std::min(first + kRecordSize, textLength) - 1;
    auto in = [&](quint32 at) { return at >= first && at <= last; };
    for (size_t i = 0; i < entries.size(); ++i) {
        const IndexedEntry &e = entries[i];
        // Only volumes (depth 0) and chapters (depth 1) with a length take part.
        if (e.depth > 1 || e.length == 0)
            continue;
        const quint32 end = e.start + e.length - 1;
        // An entry touches the record if it starts inside it after the first byte, or ends inside
        // it before the last byte of a full 4096-byte record; an entry starting exactly at 8192
        // does not touch record 2 by its start.
        if ((in(e.start) && e.start % kRecordSize) || (in(end) && (end + 1) % kRecordSize))
            r.touching.insert(int(i));
    }
    bool volumeTouches = false;
    for (int i : r.touching)
        volumeTouches = volumeTouches || entries[size_t(i)].depth == 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const IndexedEntry &e = entries[i];
        // Entries covering the whole record without touching it span it: a volume only when no
        // volume touches, a chapter only when nothing touches.
        if (e.depth > 1 || e.length == 0 || e.start > first || e.start + e.length - 1 < last ||
            r.touching.count(int(i)))
            continue;
        if (e.depth == 0 && !volumeTouches)
            r.spanningVolume = int(i);
        if (e.depth == 1 && r.touching.empty())
            r.spanningChapter = int(i);
    }
    return r;
}

TbsCheck CheckTrailingSequences(const QByteArray &file, int part, quint32 marker)
{
    TbsCheck check;
    const QList<QByteArray> records = pdbRecords(file);
    const QList<int> parts = partStarts(records);
    if (part >= parts.size()) {
        check.problems << "no such part";
        return check;
    }
    const int base = parts[part];
    const QByteArray &zero = records[base];
    // Header fields of the part's record zero: text length at offset 4, text record count at 8,
    // the trailing-sequence flag bit 2 at 242, and at 244 the index record's position counted from
    // the part's start.
    const quint32 textLength = be(zero, 4, 4);
    const int textRecords = int(be(zero, 8, 2));
    if (!(be(zero, 242, 2) & 2)) {
        check.problems << "no trailing byte sequences announced";
        return check;
    }
    std::vector<IndexedEntry> entries;
    bool nested = false;
    for (const DecodedEntry &d : decodeIndex(records, base + int(be(zero, 244, 4)))) {
        IndexedEntry e;
        // Decoded tag values 1, 2 and 4 fill start, length and depth; parent is -1 when tag 21 is
        // absent.
        e.start = d.values.value(1).value(0);
        e.length = d.values.value(2).value(0);
        e.depth = int(d.values.value(4).value(0));
        e.parent = d.values.contains(21) ? int(d.values.value(21).value(0)) : -1;
        nested = nested || e.depth == 1;
        entries.push_back(e);
    }
    for (int r = 0; r < textRecords; ++r) {
        const QByteArray &rec = records[base + 1 + r];
        // The size, counted backwards from the very end, includes itself.
        quint32 size = 0;
        int sizeBytes = 0;
        // The last byte holds the lowest 7 bits and reading stops at a byte with its high bit set;
        // a final byte 0x85 gives size 5 from one byte, leaving a 4-byte sequence just before it.
        for (qsizetype at = rec.size() - 1, shift = 0; at >= 0; --at, shift += 7) {
            ++sizeBytes;
            size |= quint32(quint8(rec[at]) & 0x7F) << shift;
            if (quint8(rec[at]) & 0x80)
                break;
        }
        const QByteArray bytes = rec.mid(rec.size() - size, size - sizeBytes);
        const TbsReading got = ReadTbs(bytes, nested);
        const TbsReading want = ExpectedTbs(entries, r, textLength);
        ++check.records;
        // Counts records where a volume entry touches, the boundary records.
        bool boundary = false;
        for (int i : want.touching)
            boundary = boundary || entries[size_t(i)].depth == 0;
        check.volumeBoundaryRecords += boundary;
        QStringList wrong;
        if (!got.error.isEmpty())
            wrong << got.error;
        // The marker is compared only when the record has a sequence.
        if (!bytes.isEmpty() && got.marker != marker)
            wrong << QString("marker %1").arg(got.marker);
        if (got.touching != want.touching) {
            QStringList a, b;
            for (int i : got.touching)
                a << QString::number(i);
            for (int i : want.touching)
                b << QString::number(i);
            wrong << QString("names {%1}, the index {%2}").arg(a.join(','), b.join(','));
        }
        if (got.spanningChapter != want.spanningChapter)
            wrong << QString("inside chapter %1, the index %2").arg(got.spanningChapter).arg(want.spanningChapter);
        if (got.spanningVolume != want.spanningVolume)
            wrong << QString("inside volume %1, the index %2").arg(got.spanningVolume).arg(want.spanningVolume);
        // Each announced offset, added to the record's first byte, must equal the start of the
        // entry it names.
        for (const auto &[offset, entry] : got.startsAt)
            if (entry < 0 || size_t(entry) >= entries.size() ||
                entries[size_t(entry)].start != quint32(r) * kRecordSize + offset)
                wrong << QString("entry %1 said to start at %2").arg(entry).arg(offset);
        if (!wrong.isEmpty())
            check.problems << QString("record %1 [%2]: %3").arg(r + 1).arg(QString(bytes.toHex(' ')), wrong.join("; "));
    }
    return check;
}
