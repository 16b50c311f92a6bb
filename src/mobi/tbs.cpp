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

// The sequence types: an entry number with three flag bits, then one
// value per flag (0b010: a number, here always 0; 0b100: a count byte;
// 0b001: a number, here always 0).
QByteArray sequence(quint32 entry, bool count, quint8 entries, bool spanned)
{
    const quint32 flags = 0b010 | (count ? 0b100 : 0) | (spanned ? 0b001 : 0);
    QByteArray out = varlen((entry << 3) | flags, true);
    out += varlen(0, true);
    if (count)
        out += char(entries);
    if (spanned)
        out += varlen(0, true);
    return out;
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

} // namespace

std::vector<QByteArray> TrailingByteSequences(const std::vector<TbsEntry> &entries, quint32 textLength)
{
    const qsizetype records = (qsizetype(textLength) + kTextRecordSize - 1) / kTextRecordSize;
    int deepest = 0;
    for (const TbsEntry &e : entries)
        deepest = std::max(deepest, e.depth);
    // Per record: the entries that start, end or lie in it, and the
    // deepest entry that covers it whole.
    std::vector<std::vector<quint32>> touching(static_cast<size_t>(records));
    std::vector<qint64> spanner(static_cast<size_t>(records), -1);
    std::vector<std::pair<int, int>> startsEnds(static_cast<size_t>(records));   // how many start, end there
    std::vector<int> completes(static_cast<size_t>(records));
    for (size_t i = 0; i < entries.size(); ++i) {
        const TbsEntry &e = entries[i];
        if (e.length == 0 || e.start >= textLength)
            continue;
        const qsizetype first = e.start / kTextRecordSize;
        const qsizetype last = std::min<qsizetype>((qsizetype(e.start) + e.length - 1) / kTextRecordSize, records - 1);
        touching[size_t(first)].push_back(quint32(i));
        if (first == last) {
            ++completes[size_t(first)];
            continue;
        }
        ++startsEnds[size_t(first)].first;
        touching[size_t(last)].push_back(quint32(i));
        ++startsEnds[size_t(last)].second;
        if (e.depth == deepest)
            for (qsizetype r = first + 1; r < last; ++r)
                spanner[size_t(r)] = qint64(i);
    }
    std::vector<QByteArray> out(static_cast<size_t>(records));
    for (qsizetype r = 0; r < records; ++r) {
        const auto &t = touching[size_t(r)];
        const auto [starts, ends] = startsEnds[size_t(r)];
        QByteArray data;
        if (spanner[size_t(r)] >= 0) {
            data = sequence(quint32(spanner[size_t(r)]), false, 0, true);
        } else if (!t.empty()) {
            if (completes[size_t(r)] == 0 && starts + ends == 1)
                data = sequence(t.front(), false, 0, false);
            else
                data = sequence(*std::min_element(t.begin(), t.end()), true, quint8(std::min<size_t>(t.size(), 255)),
                                false);
        }
        out[size_t(r)] = sized(data);
    }
    return out;
}

} // namespace kmobi
