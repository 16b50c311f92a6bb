#pragma once

#include <QByteArray>

#include <vector>

// Trailing byte sequences: after each MOBI 6 text record, which entries of
// the contents touch it. Old readers find the next and previous chapter
// with them.

namespace kmobi {

struct TbsEntry {
    quint32 start = 0;
    quint32 length = 0;
    int depth = 0;
};

// The trailing entry of every text record (its bytes and, last, its own
// size) for entries given in index order.
std::vector<QByteArray> TrailingByteSequences(const std::vector<TbsEntry> &entries, quint32 textLength);

} // namespace kmobi
