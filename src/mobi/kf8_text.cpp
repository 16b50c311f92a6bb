#include "mobi/kf8_text.h"

#include "mobi/markup_scan.h"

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
};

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
    auto elementEnded = [&] {
        const quint32 end = quint32(out.body.size());
        if (end - fragmentStart > quint32(kFragmentSize) && lastEnd > fragmentStart) {
            out.lengths.push_back(lastEnd - fragmentStart);
            fragmentStart = lastEnd;
        }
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
        out.body.append(body.constData() + copied, close - copied);
        out.body += " aid=\"" + aidText(aid++) + '"';
        out.body.append(body.constData() + close, tag.end - close);
        copied = tag.end;
        if (tag.selfClosing)
            elementEnded();
    }
    out.body.append(body.constData() + copied, body.size() - copied);
    out.lengths.push_back(quint32(out.body.size()) - fragmentStart);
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
    for (quint32 length : built.lengths) {
        fragments_.push_back({f.start + built.insertOffset + offset, offset, length, file});
        offset += length;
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
