#pragma once

#include <QByteArray>

#include <vector>

// Trailing byte sequences: after each MOBI 6 text record, which entries of
// the contents touch it. Old readers find the next and previous chapter
// with them.
//
// They are written nested, as kindlegen writes them for a contents of
// volumes (depth 0) holding chapters (depth 1): first the volume the record
// begins in, then the chapters of each volume that starts or ends in the
// record, each group counted from its volume. A contents without chapters
// under its top entries gets the flat form: first entry and count.

namespace kmobi {

struct TbsEntry {
    quint32 start = 0;
    quint32 length = 0;
    int depth = 0;
    int parent = -1;   // index of the entry this one lies in, -1 at the top
};

// The number kindlegen writes after each record's first entry: 0 in the
// MOBI 6 part, 5 in the KF8 part.
constexpr quint32 kMobi6TbsMarker = 0;
constexpr quint32 kKf8TbsMarker = 5;

// The trailing entry of every text record (its bytes and, last, its own
// size) for entries given in index order: every top entry first, then the
// children of each in turn.
std::vector<QByteArray> TrailingByteSequences(const std::vector<TbsEntry> &entries, quint32 textLength,
                                              quint32 marker = kMobi6TbsMarker);

} // namespace kmobi
