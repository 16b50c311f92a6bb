#include "mobi/kf8_text.h"

#include "mobi/markup_scan.h"
#include "mobi/piece_writer.h"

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
    quint32 bodyLength = 0;            // of the fragments, one after the other
    std::vector<quint32> lengths;      // of each fragment
    std::vector<QByteArray> selectors; // of each fragment; empty: the file's
};

namespace {

// A block of the body, in the text with its aid (out) and in the page
// (source): its content, after the start tag, is the page's bytes as they
// are.
struct Block {
    quint32 start = 0;          // out: at its start tag
    quint32 contentStart = 0;   // out: after its start tag
    quint32 end = 0;            // out: after its end tag
    quint32 sourceContent = 0;  // source: after its start tag
    quint32 aid = 0;
};

// Where, at the latest, a fragment may end in source[from, to]: between two
// characters, outside tags and entities; 0 when nowhere after from.
qsizetype safeCut(const QByteArray &source, qsizetype from, qsizetype to)
{
    const char *p = source.constData();
    qsizetype at = to;
    while (at > from) {
        if ((quint8(p[at]) & 0xC0) == 0x80) {   // inside a character
            --at;
            continue;
        }
        // Inside a tag or an entity: back to where it opens.
        qsizetype open = -1;
        for (qsizetype k = at - 1; k >= from; --k) {
            if (p[k] == '>' || p[k] == ';')
                break;
            if (p[k] == '<' || p[k] == '&') {
                open = k;
                break;
            }
        }
        if (open < 0)
            return at;
        at = open;
    }
    return 0;
}

// The fragment [start, end) of the body, cut inside its blocks (or between
// them, where text between blocks makes it long) into pieces of at most the
// fragment size, appended to lengths and selectors. blocks: those that
// reach into it, in order.
void cutFragment(const QByteArray &source, const std::vector<Block> &blocks, quint32 start, quint32 end,
                 std::vector<quint32> &lengths, std::vector<QByteArray> &selectors)
{
    quint32 piece = start;
    QByteArray selector;
    while (end - piece > quint32(kFragmentSize)) {
        const quint32 limit = piece + quint32(kFragmentSize);
        // The last block that starts at or before the limit.
        auto block = std::upper_bound(blocks.begin(), blocks.end(), limit,
                                      [](quint32 at, const Block &b) { return at < b.start; });
        quint32 cut = 0;
        if (block != blocks.begin()) {
            const Block &b = *std::prev(block);
            if (limit >= b.contentStart && limit < b.end) {
                const qsizetype from = qsizetype(b.sourceContent) + std::max(piece, b.contentStart) - b.contentStart;
                const qsizetype at = safeCut(source, from, qsizetype(b.sourceContent) + limit - b.contentStart);
                if (at > from)
                    cut = b.contentStart + quint32(at - b.sourceContent);
            }
            if (cut <= piece)
                cut = b.start > piece ? b.start : (b.end > piece && b.end <= limit ? b.end : 0);
        }
        if (cut <= piece)
            break;
        lengths.push_back(cut - piece);
        selectors.push_back(selector);
        piece = cut;
        // The block the next piece begins inside, if any.
        block = std::upper_bound(blocks.begin(), blocks.end(), cut,
                                 [](quint32 at, const Block &b) { return at < b.start; });
        selector.clear();
        if (block != blocks.begin() && std::prev(block)->start < cut && cut < std::prev(block)->end)
            selector = "P-//*[@aid='" + aidText(std::prev(block)->aid) + "']";
    }
    lengths.push_back(end - piece);
    selectors.push_back(selector);
}

} // namespace

Kf8Text::Built Kf8Text::build(int file, quint32 &aid, const TextSink *sink) const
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
    // them once the next would pass the fragment size. Written, the body
    // goes to the sink in slices; laid out, it is only measured.
    if (sink)
        (*sink)(out.skeleton);
    PieceWriter text(sink);
    MarkupScanner scan(body);
    MarkupTag tag;
    qsizetype copied = 0;
    quint32 fragmentStart = 0, lastEnd = 0;
    // The blocks of the fragment being gathered, to cut it if it is long.
    std::vector<Block> blocks;
    auto closeFragment = [&](quint32 end) {
        if (!sink)
            cutFragment(body, blocks, fragmentStart, end, out.lengths, out.selectors);
        fragmentStart = end;
        blocks.erase(blocks.begin(), std::find_if(blocks.begin(), blocks.end(),
                                                  [end](const Block &b) { return b.end == 0 || b.end > end; }));
    };
    auto elementEnded = [&] {
        const quint32 end = quint32(text.size());
        if (!sink && !blocks.empty() && blocks.back().end == 0)
            blocks.back().end = end;
        if (end - fragmentStart > quint32(kFragmentSize) && lastEnd > fragmentStart)
            closeFragment(lastEnd);
        lastEnd = end;
    };
    while (scan.next(tag)) {
        if (tag.other || tag.depth != 0)
            continue;
        if (tag.closing) {
            text.append(body.constData() + copied, tag.end - copied);
            copied = tag.end;
            elementEnded();
            continue;
        }
        const qsizetype close = tag.end - (tag.selfClosing ? 2 : 1);
        const quint32 blockStart = quint32(text.size() + quint64(tag.start - copied));
        text.append(body.constData() + copied, close - copied);
        text += " aid=\"" + aidText(aid) + '"';
        text.append(body.constData() + close, tag.end - close);
        if (!sink)
            blocks.push_back({blockStart, quint32(text.size()), 0, quint32(tag.end), aid});
        ++aid;
        copied = tag.end;
        if (tag.selfClosing)
            elementEnded();
    }
    text.append(body.constData() + copied, body.size() - copied);
    out.bodyLength = quint32(text.size());
    if (!sink)
        closeFragment(out.bodyLength);
    return out;
}

void Kf8Text::place(const Built &built, int file)
{
    Kf8File f;
    f.start = markupLength_;
    f.skeletonLength = quint32(built.skeleton.size());
    f.length = f.skeletonLength + built.bodyLength;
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
    for (int file = 0; file <= book_.pages.size(); ++file)
        build(file, aid, &sink);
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
