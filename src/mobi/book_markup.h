#pragma once

#include "mobi/mobi_writer.h"

#include <QByteArray>

#include <vector>

// What both texts of a Kindle book share: the contents in index order and
// a few markup helpers.

namespace kmobi {

// A table-of-contents entry flattened in index order (every top entry
// first, then the children of each in turn), with where it points.
struct FlatNavPoint {
    QString label;
    int depth = 0;
    int parent = -1;
    int firstChild = -1;
    int lastChild = -1;
    int page = 0;       // the page it points at
    int lastPage = 0;   // the last page it spans
};
std::vector<FlatNavPoint> FlattenToc(const QList<MobiNavPoint> &toc, int pageCount);

// The entries in reading order: each entry, then its children.
std::vector<const FlatNavPoint *> ReadingOrder(const std::vector<FlatNavPoint> &toc);

// Text for markup, UTF-8.
QByteArray Escaped(const QString &text);
// The style of a contents entry at depth.
QByteArray TocEntryStyle(int depth);

// KF8 numbers in links: digits 0-9 then A-V.
QByteArray Base32(quint32 value, int width);

} // namespace kmobi
