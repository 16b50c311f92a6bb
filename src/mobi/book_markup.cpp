/*
 * Turns a nested table of contents into the flat, level-by-level list that the book's indexes
 * number, with the page range each entry spans, and gives back the reading order from that list,
 * along with small markup helpers. FlattenToc walks the tree twice. A pre-order pass finds where
 * each entry ends. A breadth-first pass then gives each entry its position, so that siblings sit
 * next to each other and each parent records the range of its children. ReadingOrder depends on
 * those ranges being contiguous to rebuild the pre-order walk.
 */
#include "mobi/book_markup.h"

#include <QHash>

#include <algorithm>
#include <deque>

namespace kmobi {

QByteArray Escaped(const QString &text)
{
    return text.toHtmlEscaped().toUtf8();
}

QByteArray TocEntryStyle(int depth)
{
    return depth > 0 ? QByteArrayLiteral("margin:0.2em 0 0.2em 2em;text-indent:0")
                     : QByteArrayLiteral("margin:0.4em 0;text-indent:0");
}

// Fills from the right, five bits per digit, and leaves the remaining leading digits as '0'; e.g.
// value 33 with width 4 gives "0011". The loop stops once it has written width digits, so any
// higher bits are dropped.
QByteArray Base32(quint32 value, int width)
{
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
    QByteArray out(width, '0');
    for (int i = width - 1; i >= 0 && value; --i, value >>= 5)
        out[i] = digits[value & 31];
    return out;
}

std::vector<FlatNavPoint> FlattenToc(const QList<MobiNavPoint> &toc, int pageCount)
{
    // Pre-order first, to know how far each entry reaches.
    struct Visit {
        const MobiNavPoint *point;
        int depth;
        int lastPage;
    };
    std::vector<Visit> order;
    auto walk = [&](auto &&self, const QList<MobiNavPoint> &points, int depth) -> void {
        for (const MobiNavPoint &p : points) {
            order.push_back({&p, depth, 0});
            self(self, p.children, depth + 1);
        }
    };
    walk(walk, toc, 0);
    // An entry ends one page before the next pre-order entry at its own depth or shallower. The
    // entries in between are its descendants. If no such entry follows, it ends on the book's last
    // page.
    for (size_t i = 0; i < order.size(); ++i) {
        int end = pageCount - 1;
        for (size_t j = i + 1; j < order.size(); ++j)
            if (order[j].depth <= order[i].depth) {
                end = order[j].point->page - 1;
                break;
            }
        // The clamp keeps lastPage from falling below the entry's own bounded page; e.g. an entry
        // on page 5 whose next sibling is also on page 5 gets end 4, which is raised to 5.
        order[i].lastPage = std::clamp(end, qBound(0, order[i].point->page, pageCount - 1), pageCount - 1);
    }
    // Keyed by address because the breadth-first pass below visits the same MobiNavPoint objects
    // in a different order.
    QHash<const MobiNavPoint *, int> lastPageOf;
    for (const Visit &v : order)
        lastPageOf.insert(v.point, v.lastPage);

    // Then level by level, so that the children of an entry stand together.
    std::vector<FlatNavPoint> flat;
    struct Pending {
        const MobiNavPoint *point;
        int depth;
        int parent;
    };
    std::deque<Pending> queue;
    for (const MobiNavPoint &p : toc)
        queue.push_back({&p, 0, -1});
    while (!queue.empty()) {
        const Pending item = queue.front();
        queue.pop_front();
        // The entry's index is its position in flat, and the children queued below carry that
        // index as their parent.
        const int self = int(flat.size());
        FlatNavPoint f;
        f.label = item.point->label;
        f.depth = item.depth;
        f.parent = item.parent;
        f.page = qBound(0, item.point->page, pageCount - 1);
        f.lastPage = lastPageOf.value(item.point);
        flat.push_back(f);
        // Children of one parent are queued together and so dequeued one after another. The first
        // child sets firstChild and each later child moves lastChild on, giving a contiguous
        // range.
        if (item.parent >= 0) {
            FlatNavPoint &parent = flat[size_t(item.parent)];
            if (parent.firstChild < 0)
                parent.firstChild = self;
            parent.lastChild = self;
        }
        for (const MobiNavPoint &c : item.point->children)
            queue.push_back({&c, item.depth + 1, self});
    }
    return flat;
}

std::vector<const FlatNavPoint *> ReadingOrder(const std::vector<FlatNavPoint> &toc)
{
    std::vector<const FlatNavPoint *> order;
    order.reserve(toc.size());
    auto walk = [&](auto &&self, int index) -> void {
        const FlatNavPoint &f = toc[size_t(index)];
        order.push_back(&f);
        if (f.firstChild >= 0)
            for (int c = f.firstChild; c <= f.lastChild; ++c)
                self(self, c);
    };
    // Depth-0 entries are all queued first and so fill the front of flat; the scan stops at the
    // first deeper entry.
    for (size_t i = 0; i < toc.size() && toc[i].depth == 0; ++i)
        walk(walk, int(i));
    return order;
}

} // namespace kmobi
