#pragma once

#include "mobi/mobi_writer.h"

#include <QByteArray>

#include <vector>

// The two texts of a Kindle book: one HTML stream for MOBI 6 readers, and
// the KF8 files cut into skeletons and fragments.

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

struct Mobi6Text {
    QByteArray html;
    std::vector<quint32> pageStart;   // one more than the pages: the end
    quint32 tocPageStart = 0;
};
Mobi6Text BuildMobi6Text(const MobiBook &book, const std::vector<FlatNavPoint> &toc);

struct Kf8File {
    quint32 skeletonStart = 0;
    quint32 skeletonLength = 0;
    quint32 insertAt = 0;          // where the fragment goes, from the text's start
    quint32 fragmentLength = 0;
    QByteArray selector;
};
struct Kf8Text {
    QByteArray text;                 // flow 0 (the files) then flow 1 (CSS)
    quint32 markupLength = 0;        // end of flow 0
    std::vector<Kf8File> files;      // file 0 is the contents page, page i is file i + 1
};
Kf8Text BuildKf8Text(const MobiBook &book, const std::vector<FlatNavPoint> &toc);

// KF8 numbers in links: digits 0-9 then A-V.
QByteArray Base32(quint32 value, int width);

} // namespace kmobi
