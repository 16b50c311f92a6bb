#include "mobi/kf8_text.h"

#include "mobi/markup_scan.h"

#include <algorithm>

namespace kmobi {

namespace {

QByteArray aidText(quint32 value)
{
    int width = 1;
    while (width < 7 && (value >> (5 * width)))
        ++width;
    return Base32(value, width);
}

} // namespace

struct Kf8Text::Built {
    QByteArray skeleton;
    quint32 insertOffset = 0;          // of the fragments in the skeleton
    QByteArray body;                   // the fragments, one after the other
    std::vector<quint32> lengths;      // of each fragment
    std::vector<QByteArray> selectors; // of each fragment; empty: the file's
};

namespace {

// A block of the body: from its start tag to the end of its end tag.
struct Block {
    quint32 start = 0, end = 0;
    quint32 aid = 0;
};

// Where a fragment may end inside [from, to) of body at the latest: not
// inside a tag, an entity or a character; 0 when nowhere.
quint32 safeCut(const QByteArray &body, quint32 from, quint32 to)
{
    quint32 at = to;
    while (at > from) {
        const char *p = body.constData();
        if ((quint8(p[at]) & 0xC0) == 0x80) {   // inside a character
            --at;
            continue;
        }
        // Inside a tag or an entity: back to where it opens.
        qsizetype open = -1;
        for (qsizetype k = qsizetype(at) - 1; k >= qsizetype(from); --k) {
            if (p[k] == '>' || p[k] == ';')
                break;
            if (p[k] == '<' || p[k] == '&') {
                open = k;
                break;
            }
        }
        if (open < 0)
            return at;
        at = quint32(open);
    }
    return 0;
}

// Fragments longer than the fragment size cut inside their blocks.
void cutLongFragments(const QByteArray &body, const std::vector<Block> &blocks, std::vector<quint32> &lengths,
                      std::vector<QByteArray> &selectors)
{
    std::vector<quint32> cutLengths;
    std::vector<QByteArray> cutSelectors;
    quint32 start = 0;
    for (size_t f = 0; f < lengths.size(); ++f) {
        const quint32 end = start + lengths[f];
        quint32 piece = start;
        QByteArray selector = selectors[f];
        while (end - piece > quint32(kFragmentSize)) {
            const quint32 cut = safeCut(body, piece, piece + quint32(kFragmentSize));
            if (cut <= piece)
                break;
            cutLengths.push_back(cut - piece);
            cutSelectors.push_back(selector);
            piece = cut;
            // The block the next piece begins inside, if any.
            const auto block = std::upper_bound(blocks.begin(), blocks.end(), cut,
                                                [](quint32 at, const Block &b) { return at < b.start; });
            selector.clear();
            if (block != blocks.begin() && std::prev(block)->start < cut && cut < std::prev(block)->end)
                selector = "P-//*[@aid='" + aidText(std::prev(block)->aid) + "']";
        }
        cutLengths.push_back(end - piece);
        cutSelectors.push_back(selector);
        start = end;
    }
    lengths = std::move(cutLengths);
    selectors = std::move(cutSelectors);
}

} // namespace

Kf8Text::Built Kf8Text::build(int file, quint32 &aid) const
{
    QString title;
    QByteArray attributes, source;
    if (file == 0) {
        title = book_.tocTitle;
        source = "<h2 style=\"text-align:center\">" + Escaped(book_.tocTitle) + "</h2>";
        for (const FlatNavPoint *f : ReadingOrder(toc_)) {
            const size_t target = size_t(f->page) + 1;
            const int fragment = target < files_.size() ? files_[target].firstFragment : 0;
            source += "<p style=\"" + TocEntryStyle(f->depth) + "\"><a href=\"kindle:pos:fid:" +
                      Base32(quint32(fragment), 4) + ":off:" + Base32(0, 10) + "\">" + Escaped(f->label) +
                      "</a></p>";
        }
    } else {
        const MobiPage &page = book_.pages[file - 1];
        title = page.title;
        attributes = page.bodyAttributes;
    }
    const QByteArray body = file == 0 ? source : book_.pages[file - 1].Body();

    Built out;
    const QByteArray bodyAid = aidText(aid++);
    out.skeleton = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                   "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>" + Escaped(title) +
                   "</title><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"/>"
                   "<link href=\"kindle:flow:0001?mime=text/css\" rel=\"stylesheet\" type=\"text/css\"/></head><body";
    if (!attributes.isEmpty())
        out.skeleton += ' ' + attributes;
    out.skeleton += " aid=\"" + bodyAid + "\">";
    out.insertOffset = quint32(out.skeleton.size());
    out.skeleton += "</body></html>";

    // The body's own elements get their aid; fragments end after one of
    // them once the next would pass the fragment size.
    out.body.reserve(body.size() + body.size() / 16);
    MarkupScanner scan(body);
    MarkupTag tag;
    qsizetype copied = 0;
    quint32 fragmentStart = 0, lastEnd = 0;
    std::vector<Block> blocks;
    bool tooLong = false;
    auto elementEnded = [&] {
        const quint32 end = quint32(out.body.size());
        if (end - fragmentStart > quint32(kFragmentSize) && lastEnd > fragmentStart) {
            out.lengths.push_back(lastEnd - fragmentStart);
            fragmentStart = lastEnd;
        }
        tooLong = tooLong || end - fragmentStart > quint32(kFragmentSize);
        if (!blocks.empty() && blocks.back().end == 0)
            blocks.back().end = end;
        lastEnd = end;
    };
    while (scan.next(tag)) {
        if (tag.other || tag.depth != 0)
            continue;
        if (tag.closing) {
            out.body.append(body.constData() + copied, tag.end - copied);
            copied = tag.end;
            elementEnded();
            continue;
        }
        const qsizetype close = tag.end - (tag.selfClosing ? 2 : 1);
        blocks.push_back({quint32(out.body.size() + (tag.start - copied)), 0, aid});
        out.body.append(body.constData() + copied, close - copied);
        out.body += " aid=\"" + aidText(aid++) + '"';
        out.body.append(body.constData() + close, tag.end - close);
        copied = tag.end;
        if (tag.selfClosing)
            elementEnded();
    }
    out.body.append(body.constData() + copied, body.size() - copied);
    out.lengths.push_back(quint32(out.body.size()) - fragmentStart);
    out.selectors.resize(out.lengths.size());
    if (tooLong || out.lengths.back() > quint32(kFragmentSize))
        cutLongFragments(out.body, blocks, out.lengths, out.selectors);
    return out;
}

void Kf8Text::place(const Built &built, int file)
{
    Kf8File f;
    f.start = markupLength_;
    f.skeletonLength = quint32(built.skeleton.size());
    f.length = f.skeletonLength + quint32(built.body.size());
    f.firstFragment = int(fragments_.size());
    f.fragmentCount = int(built.lengths.size());
    const qsizetype aidAt = built.skeleton.lastIndexOf(" aid=\"") + 6;
    f.selector = "P-//*[@aid='" + built.skeleton.mid(aidAt, built.skeleton.indexOf('"', aidAt) - aidAt) + "']";
    quint32 offset = 0;
    for (size_t i = 0; i < built.lengths.size(); ++i) {
        fragments_.push_back({f.start + built.insertOffset + offset, offset, built.lengths[i], file, built.selectors[i]});
        offset += built.lengths[i];
    }
    if (size_t(file) < files_.size())
        files_[size_t(file)] = f;
    else
        files_.push_back(f);
    markupLength_ += f.length;
}

Kf8Text::Kf8Text(const MobiBook &book, const std::vector<FlatNavPoint> &toc) : book_(book), toc_(toc)
{
    // The contents page first with its links unknown: they are of one
    // width, so its length and cut stay when Emit writes them known.
    quint32 aid = 0;
    place(build(0, aid), 0);
    for (int p = 0; p < book.pages.size(); ++p)
        place(build(p + 1, aid), p + 1);
}

void Kf8Text::Emit(const std::function<void(const QByteArray &)> &sink) const
{
    quint32 aid = 0;
    for (int file = 0; file <= book_.pages.size(); ++file) {
        const Built built = build(file, aid);
        sink(built.skeleton);
        sink(built.body);
    }
    sink(book_.stylesheet);
}

QByteArray Kf8Text::Whole() const
{
    QByteArray all;
    all.reserve(length());
    Emit([&all](const QByteArray &piece) { all += piece; });
    return all;
}

} // namespace kmobi
