#include "mobi/tbs.h"

#include "mobi/records.h"

#include <algorithm>

namespace kmobi {

namespace {

// Seven bits a byte, most significant first; the high bit marks the last
// byte (read forwards) or the first (read backwards from the end).
QByteArray varlen(quint32 v, bool forward)
{
    QByteArray bytes;
    do {
        bytes.prepend(char(v & 0x7F));
        v >>= 7;
    } while (v);
    const qsizetype marked = forward ? bytes.size() - 1 : 0;
    bytes[marked] = char(quint8(bytes[marked]) | 0x80);
    return bytes;
}

// A number with flag bits below it, then the values the flags announce in
// the order readers take them: 0b0010 a number (the part's marker, only in
// a record's first sequence), 0b0100 a count byte, 0b0001 a number. 0b1000
// announces nothing.
constexpr quint32 kMarker = 0b0010, kCount = 0b0100, kTail = 0b0001, kNextVolume = 0b1000;

void sequence(QByteArray &out, quint32 value, int flagBits, quint32 flags, int count = 0, quint32 tail = 0,
              quint32 marker = 0)
{
    out += varlen((value << flagBits) | flags, true);
    if (flags & kMarker)
        out += varlen(marker, true);
    if (flags & kCount)
        out += char(quint8(std::clamp(count, 0, 255)));
    if (flags & kTail)
        out += varlen(tail, true);
}

// The first sequence of a record names the volume (3 flag bits); the groups
// of chapters after it have 4.
void outer(QByteArray &out, quint32 marker, int volume, quint32 flags, int count = 0)
{
    sequence(out, quint32(volume), 3, flags | kMarker, count, 0, marker);
}

// One group of n chapters from first, counted from base; tail, when given,
// is where the next group starts in the record.
void group(QByteArray &out, int first, int base, int n, qint64 tail = -1)
{
    const quint32 flags = (n > 1 ? kCount : 0) | (tail >= 0 ? kTail : 0);
    sequence(out, quint32(first - base), 4, flags, n, quint32(std::max<qint64>(tail, 0)));
}

// The data followed by its whole size, counted backwards from the end.
QByteArray sized(const QByteArray &data)
{
    for (int sizeBytes = 1;; ++sizeBytes) {
        const QByteArray size = varlen(quint32(data.size() + sizeBytes), false);
        if (size.size() == sizeBytes)
            return data + size;
    }
}

// kindlegen's limits on a group: within one volume a record's chapters go in
// groups of ten entries, the volume counting in the first; across volumes a
// group says where the next volume starts once five entries have gone by.
constexpr int kEntriesPerGroup = 10;
constexpr int kEntriesBeforeOffset = 5;

struct RecordEntries {
    std::vector<int> touching;   // entries that start or end in the record, in index order
    int spanningChapter = -1;    // the chapter that covers it whole
    int spanningVolume = -1;     // the volume that covers it whole
};

std::vector<QByteArray> flatSequences(const std::vector<RecordEntries> &records, const std::vector<int> &completes,
                                      quint32 marker)
{
    // Calibre's and kindlegen's form for a contents of one level: the entry
    // that covers the record, or the first entry and how many touch it.
    std::vector<QByteArray> out(records.size());
    for (size_t r = 0; r < records.size(); ++r) {
        const RecordEntries &rec = records[r];
        QByteArray data;
        if (rec.spanningVolume >= 0 && rec.touching.empty()) {
            outer(data, marker, rec.spanningVolume, kTail);
        } else if (!rec.touching.empty()) {
            if (completes[r] == 0 && rec.touching.size() == 1)
                outer(data, marker, rec.touching.front(), 0);
            else
                outer(data, marker, rec.touching.front(), kCount, int(rec.touching.size()));
        }
        out[r] = sized(data);
    }
    return out;
}

} // namespace

std::vector<QByteArray> TrailingByteSequences(const std::vector<TbsEntry> &entries, quint32 textLength, quint32 marker)
{
    const qsizetype recordCount = (qsizetype(textLength) + kTextRecordSize - 1) / kTextRecordSize;
    std::vector<RecordEntries> records(static_cast<size_t>(recordCount));
    std::vector<int> completes(static_cast<size_t>(recordCount));
    int volumes = 0;
    bool nested = false;
    auto firstRecord = [](const TbsEntry &e) { return qsizetype(e.start / kTextRecordSize); };
    auto lastRecord = [recordCount](const TbsEntry &e) {
        return std::min<qsizetype>((qsizetype(e.start) + e.length - 1) / kTextRecordSize, recordCount - 1);
    };
    for (size_t i = 0; i < entries.size(); ++i) {
        const TbsEntry &e = entries[i];
        volumes += e.depth == 0;
        nested = nested || e.depth == 1;
        // Deeper entries lie inside a chapter: the sequences do not name them.
        if (e.depth > 1 || e.length == 0 || e.start >= textLength)
            continue;
        // As kindlegen counts them, an entry that begins on a record's first
        // byte does not begin in it, and one that ends on its last byte
        // does not end in it: the record lies inside the entry.
        const qsizetype first = firstRecord(e), last = lastRecord(e);
        const bool startsInside = e.start % kTextRecordSize != 0;
        const bool endsInside = (qsizetype(e.start) + e.length) % kTextRecordSize != 0;
        if (startsInside)
            records[size_t(first)].touching.push_back(int(i));
        if (endsInside && (last != first || !startsInside))
            records[size_t(last)].touching.push_back(int(i));
        if (first == last && startsInside && endsInside)
            ++completes[size_t(first)];
        for (qsizetype r = startsInside ? first + 1 : first; r <= (endsInside ? last - 1 : last); ++r)
            (e.depth == 0 ? records[size_t(r)].spanningVolume : records[size_t(r)].spanningChapter) = int(i);
    }
    if (!nested)
        return flatSequences(records, completes, marker);

    std::vector<QByteArray> out(static_cast<size_t>(recordCount));
    std::vector<int> touchingVolumes, chapters;
    for (qsizetype r = 0; r < recordCount; ++r) {
        const RecordEntries &rec = records[size_t(r)];
        const quint32 recordStart = quint32(r * kTextRecordSize);
        QByteArray data;
        touchingVolumes.clear();
        for (int i : rec.touching)
            if (entries[size_t(i)].depth == 0)
                touchingVolumes.push_back(i);

        if (rec.touching.empty()) {
            // Inside one chapter (or a volume's own text): who covers it.
            if (rec.spanningChapter >= 0) {
                const int volume = entries[size_t(rec.spanningChapter)].parent;
                outer(data, marker, volume, 0);
                sequence(data, quint32(rec.spanningChapter - volume), 4, kTail);
            } else if (rec.spanningVolume >= 0) {
                outer(data, marker, rec.spanningVolume, 0);
            }
        } else if (touchingVolumes.empty()) {
            // Chapters begin or end inside one volume that covers the record.
            const std::vector<int> &t = rec.touching;
            const int volume = entries[size_t(t.front())].parent;
            outer(data, marker, volume, kTail);
            int base = volume;
            for (size_t at = 0; at < t.size();) {
                const size_t n = std::min(t.size() - at, size_t(at == 0 ? kEntriesPerGroup - 1 : kEntriesPerGroup));
                const bool more = at + n < t.size();
                group(data, t[at], base, int(n), more ? qint64(entries[size_t(t[at + n])].start - recordStart) : -1);
                base = t[at + n - 1];
                at += n;
            }
        } else if (volumes == 1 && entries[size_t(touchingVolumes.front())].start >= recordStart &&
                   lastRecord(entries[size_t(touchingVolumes.front())]) != r) {
            // The one volume of the book begins here: its first entry and
            // how many touch the record.
            outer(data, marker, touchingVolumes.front(), kCount, int(rec.touching.size()));
        } else {
            // Volumes begin or end here: the volume the record begins in,
            // then per volume its chapters, each volume after the first
            // announced by the last chapter before it.
            outer(data, marker, touchingVolumes.front(), 0);
            int previousLast = -1, sinceOffset = 0;
            for (size_t k = 0; k < touchingVolumes.size(); ++k) {
                const int volume = touchingVolumes[k];
                chapters.clear();
                for (int i : rec.touching)
                    if (entries[size_t(i)].parent == volume)
                        chapters.push_back(i);
                if (chapters.empty())
                    continue;
                if (previousLast >= 0)
                    sequence(data, quint32(previousLast - volume), 4, kNextVolume);
                const int n = int(chapters.size());
                sinceOffset += n + 1;
                qint64 tail = -1;
                if (k + 1 < touchingVolumes.size() && sinceOffset >= kEntriesBeforeOffset) {
                    tail = qint64(entries[size_t(touchingVolumes[k + 1])].start) - recordStart;
                    sinceOffset = 0;
                }
                group(data, chapters.front(), volume, n, tail);
                previousLast = chapters.back();
            }
        }
        out[size_t(r)] = sized(data);
    }
    return out;
}

} // namespace kmobi
