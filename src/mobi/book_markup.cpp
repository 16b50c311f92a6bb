#include "mobi/book_markup.h"

#include <QHash>

#include <algorithm>
#include <deque>

namespace kmobi {

namespace {

QByteArray escaped(const QString &text)
{
    return text.toHtmlEscaped().toUtf8();
}

// Ten digits that are filled in once the text's layout is known.
constexpr int kFileposWidth = 10;

QByteArray filepos(quint32 at)
{
    return QByteArray::number(at).rightJustified(kFileposWidth, '0');
}

void patch(QByteArray &text, qsizetype at, const QByteArray &digits)
{
    text.replace(at, digits.size(), digits);
}

const QByteArray kTocEntryStyle[] = {
    QByteArrayLiteral("margin:0.4em 0;text-indent:0"),
    QByteArrayLiteral("margin:0.2em 0 0.2em 2em;text-indent:0"),
};

QByteArray entryStyle(int depth)
{
    return kTocEntryStyle[depth > 0 ? 1 : 0];
}

} // namespace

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
    for (size_t i = 0; i < order.size(); ++i) {
        int end = pageCount - 1;
        for (size_t j = i + 1; j < order.size(); ++j)
            if (order[j].depth <= order[i].depth) {
                end = order[j].point->page - 1;
                break;
            }
        order[i].lastPage = std::clamp(end, qBound(0, order[i].point->page, pageCount - 1), pageCount - 1);
    }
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
        const int self = int(flat.size());
        FlatNavPoint f;
        f.label = item.point->label;
        f.depth = item.depth;
        f.parent = item.parent;
        f.page = qBound(0, item.point->page, pageCount - 1);
        f.lastPage = lastPageOf.value(item.point);
        flat.push_back(f);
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

Mobi6Text BuildMobi6Text(const MobiBook &book, const std::vector<FlatNavPoint> &toc)
{
    Mobi6Text out;
    qsizetype bodyBytes = 0;
    for (const MobiPage &p : book.pages)
        bodyBytes += p.body.size() + 24;
    QByteArray &html = out.html;
    html.reserve(bodyBytes + qsizetype(toc.size()) * 96 + 512);

    html += "<html><head><guide><reference type=\"toc\" title=\"" + escaped(book.tocTitle) + "\" filepos=";
    const qsizetype guideToc = html.size();
    html += filepos(0) + " /><reference type=\"text\" title=\"start\" filepos=";
    const qsizetype guideText = html.size();
    html += filepos(0) + " /></guide></head><body>";

    // The contents page, pointing at each entry's page.
    out.tocPageStart = quint32(html.size());
    html += "<h2 style=\"text-align:center\">" + escaped(book.tocTitle) + "</h2>";
    std::vector<std::pair<qsizetype, int>> links;
    std::vector<const FlatNavPoint *> preorder;
    // Contents in reading order: each entry, then its children.
    auto walk = [&](auto &&self, int index) -> void {
        const FlatNavPoint &f = toc[size_t(index)];
        preorder.push_back(&f);
        if (f.firstChild >= 0)
            for (int c = f.firstChild; c <= f.lastChild; ++c)
                self(self, c);
    };
    for (size_t i = 0; i < toc.size() && toc[i].depth == 0; ++i)
        walk(walk, int(i));
    for (const FlatNavPoint *f : preorder) {
        html += "<p style=\"" + entryStyle(f->depth) + "\"><a filepos=";
        links.push_back({html.size(), f->page});
        html += filepos(0) + ">" + escaped(f->label) + "</a></p>";
    }
    html += "<mbp:pagebreak/>";

    for (const MobiPage &p : book.pages) {
        out.pageStart.push_back(quint32(html.size()));
        html += p.body;
        html += "<mbp:pagebreak/>";
    }
    out.pageStart.push_back(quint32(html.size()));
    html += "</body></html>";

    patch(html, guideToc, filepos(out.tocPageStart));
    patch(html, guideText, filepos(out.pageStart.front()));
    for (const auto &[at, page] : links)
        patch(html, at, filepos(out.pageStart[size_t(page)]));
    return out;
}

namespace {

QByteArray kf8Link(quint32 fileNumber)
{
    return "kindle:pos:fid:" + Base32(fileNumber, 4) + ":off:" + Base32(0, 10);
}

void appendFile(Kf8Text &out, const QString &title, const QByteArray &bodyAttributes, const QByteArray &fragment)
{
    const quint32 number = quint32(out.files.size());
    const QByteArray aid = Base32(number, 4);
    QByteArray skeleton =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>" + escaped(title) +
        "</title><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"/>"
        "<link href=\"kindle:flow:0001?mime=text/css\" rel=\"stylesheet\" type=\"text/css\"/></head><body";
    if (!bodyAttributes.isEmpty())
        skeleton += ' ' + bodyAttributes;
    skeleton += " aid=\"" + aid + "\">";
    const quint32 insertOffset = quint32(skeleton.size());
    skeleton += "</body></html>";

    Kf8File f;
    f.skeletonStart = quint32(out.text.size());
    f.skeletonLength = quint32(skeleton.size());
    f.insertAt = f.skeletonStart + insertOffset;
    f.fragmentLength = quint32(fragment.size());
    f.selector = "P-//*[@aid='" + aid + "']";
    out.text += skeleton;
    out.text += fragment;
    out.files.push_back(f);
}

} // namespace

Kf8Text BuildKf8Text(const MobiBook &book, const std::vector<FlatNavPoint> &toc)
{
    Kf8Text out;
    qsizetype bodyBytes = book.stylesheet.size();
    for (const MobiPage &p : book.pages)
        bodyBytes += p.body.size() + 400;
    out.text.reserve(bodyBytes + qsizetype(toc.size()) * 128 + 1024);

    QByteArray contents = "<h2 style=\"text-align:center\">" + escaped(book.tocTitle) + "</h2>";
    auto walk = [&](auto &&self, int index) -> void {
        const FlatNavPoint &f = toc[size_t(index)];
        contents += "<p style=\"" + entryStyle(f.depth) + "\"><a href=\"" + kf8Link(quint32(f.page + 1)) + "\">" +
                    escaped(f.label) + "</a></p>";
        if (f.firstChild >= 0)
            for (int c = f.firstChild; c <= f.lastChild; ++c)
                self(self, c);
    };
    for (size_t i = 0; i < toc.size() && toc[i].depth == 0; ++i)
        walk(walk, int(i));
    appendFile(out, book.tocTitle, QByteArray(), contents);

    for (const MobiPage &p : book.pages)
        appendFile(out, p.title, p.bodyAttributes, p.body);
    out.markupLength = quint32(out.text.size());
    out.text += book.stylesheet;
    return out;
}

} // namespace kmobi
