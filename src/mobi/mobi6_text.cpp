/*
 * Converts the book to MOBI 6 markup. Mobi6Styles reduces the stylesheet to one rule per selector:
 * font size in em, top margin, indent and alignment. For merges the rules that match an element
 * and its classes, and AppendMobi6Page rewrites each start tag of a body with the resulting
 * attributes and <font size> wrappers. Mobi6Text builds the head with zero filepos placeholders,
 * measures each converted page to learn where it starts, then patches the placeholders. Emit
 * converts the pages again, so both passes must produce the same bytes.
 */
#include "mobi/mobi6_text.h"

#include "mobi/markup_scan.h"

#include <QList>

#include <cmath>

namespace kmobi {

namespace {

// Ten digits that are filled in once the text's layout is known.
constexpr int kFileposWidth = 10;

// Fixed width, so that a patch replaces exactly as many bytes as it removes and no later offset
// moves: 1234 becomes "0000001234".
QByteArray filepos(quint32 at)
{
    return QByteArray::number(at).rightJustified(kFileposWidth, '0');
}

// A CSS length as a MOBI 6 attribute value: em and pt pass, zero is 0pt,
// anything else (percentages, auto) is left out.
QByteArray mobiLength(QByteArray value)
{
    value = value.trimmed().toLower();
    const bool unit = value.endsWith("em") || value.endsWith("pt");
    const QByteArray number = unit ? value.chopped(2) : value.endsWith('%') ? value.chopped(1) : value;
    bool ok = false;
    const double v = number.toDouble(&ok);
    if (!ok)
        return {};
    if (v == 0)
        return "0pt";
    return unit ? value : QByteArray();
}

// Font sizes 1 to 7 of MOBI 6 in em of the normal size 3.
int mobiFontSize(double em)
{
    // Nearest size wins, and a tie keeps the smaller one. For 1.3em, the distance to 1.125 is
    // 0.175 and to 1.5 is 0.2, so the result is size 4.
    static const double kSizes[] = {0.625, 0.75, 1.0, 1.125, 1.5, 2.0, 3.0};
    int best = 0;
    for (int i = 1; i < 7; ++i)
        if (std::abs(kSizes[i] - em) < std::abs(kSizes[best] - em))
            best = i;
    return best + 1;
}

bool isBlock(const QByteArray &name)
{
    static const QByteArray kBlocks[] = {"p", "div", "h1", "h2", "h3", "h4", "h5", "h6", "blockquote"};
    for (const QByteArray &b : kBlocks)
        if (name == b)
            return true;
    return false;
}

} // namespace

Mobi6Styles::Mobi6Styles(const QByteArray &css)
{
    QByteArray text = css;
    // Strips comments. An unterminated one runs to the end. The search resumes at c because the
    // text after it has shifted there.
    for (qsizetype c = text.indexOf("/*"); c >= 0; c = text.indexOf("/*", c)) {
        const qsizetype e = text.indexOf("*/", c + 2);
        text.remove(c, e < 0 ? text.size() - c : e + 2 - c);
    }
    for (const QByteArray &block : text.split('}')) {
        const qsizetype brace = block.indexOf('{');
        if (brace < 0)
            continue;
        Rule rule;
        for (const QByteArray &declaration : block.mid(brace + 1).split(';')) {
            const qsizetype colon = declaration.indexOf(':');
            if (colon < 0)
                continue;
            const QByteArray property = declaration.left(colon).trimmed().toLower();
            const QByteArray value = declaration.mid(colon + 1).trimmed();
            if (property == "font-size") {
                bool ok = false;
                // An em value is used as is and a percentage is divided by 100, so 120% gives 1.2.
                // Other units leave ok false and are ignored.
                const double v = value.endsWith("em") ? value.chopped(2).toDouble(&ok)
                                 : value.endsWith('%') ? value.chopped(1).toDouble(&ok) / 100
                                                       : 0;
                if (ok && v > 0)
                    rule.fontEm = v;
            } else if (property == "margin" && rule.height.isEmpty()) {
                rule.height = mobiLength(value.simplified().split(' ').value(0));
            } else if (property == "margin-top") {
                rule.height = mobiLength(value);
            } else if (property == "text-indent") {
                rule.width = mobiLength(value);
            } else if (property == "text-align") {
                rule.align = value.toLower();
            }
        }
        for (const QByteArray &selector : block.left(brace).split(',')) {
            // Every selector of a group takes the fields this block sets. A later block replaces
            // only the fields it sets, so rules accumulate in stylesheet order.
            Rule &into = rules_[selector.trimmed().toLower()];
            if (rule.fontEm > 0)
                into.fontEm = rule.fontEm;
            for (auto field : {&Rule::height, &Rule::width, &Rule::align})
                if (!(rule.*field).isEmpty())
                    into.*field = rule.*field;
        }
    }
}

Mobi6Style Mobi6Styles::For(const QByteArray &element, const QByteArray &classes) const
{
    // Lookup order is the element, then ".c" and "element.c" for each class. Later matches
    // override earlier ones, so class rules beat the element's rule.
    QList<QByteArray> selectors{element};
    for (const QByteArray &c : classes.simplified().split(' '))
        if (!c.isEmpty())
            selectors << '.' + c << element + '.' + c;
    Rule merged;
    for (const QByteArray &s : selectors) {
        const auto it = rules_.constFind(s.toLower());
        if (it == rules_.constEnd())
            continue;
        if (it->fontEm > 0)
            merged.fontEm = it->fontEm;
        for (auto field : {&Rule::height, &Rule::width, &Rule::align})
            if (!(it.value().*field).isEmpty())
                merged.*field = it.value().*field;
    }
    Mobi6Style style;
    // Without a font size the element keeps size 3, which adds no <font>.
    style.fontSize = merged.fontEm > 0 ? mobiFontSize(merged.fontEm) : 3;
    style.height = merged.height;
    // Our paragraphs carry their indent in the text: the reader's own
    // first-line indent would double it.
    style.width = merged.width.isEmpty() && element == "p" ? QByteArray("0pt") : merged.width;
    style.align = merged.align;
    return style;
}

void AppendMobi6Page(PieceWriter &out, const QByteArray &body, const Mobi6Styles &styles)
{
    // Per open element: whether a <font> was opened inside it (1) or
    // around it (2), to be closed with it.
    std::vector<char> fonts;
    MarkupScanner scan(body);
    MarkupTag tag;
    qsizetype copied = 0;
    while (scan.next(tag)) {
        // Comments and declarations are not skipped in the output: copied stays put, so they go
        // out with the next copied span.
        if (tag.other)
            continue;
        if (tag.closing) {
            out.append(body.constData() + copied, tag.start - copied);
            // The stack has one entry per open element. A closing tag with the stack empty gets 0,
            // which adds nothing.
            const char font = fonts.empty() ? 0 : fonts.back();
            if (!fonts.empty())
                fonts.pop_back();
            // Value 1 opened its <font> after the block's start tag, so it closes before the end
            // tag. Value 2 wraps the element, so it closes after the end tag.
            if (font == 1)
                out += "</font>";
            out.append(body.constData() + tag.start, tag.end - tag.start);
            if (font == 2)
                out += "</font>";
            copied = tag.end;
            continue;
        }
        const Mobi6Style style = styles.For(tag.name, AttributeValue(body, tag, "class"));
        const bool block = isBlock(tag.name);
        QByteArray attributes;
        if (block) {
            if (!style.align.isEmpty())
                attributes += " align=\"" + style.align + '"';
            if (!style.height.isEmpty())
                attributes += " height=\"" + style.height + '"';
            if (!style.width.isEmpty())
                attributes += " width=\"" + style.width + '"';
        }
        // A self-closing tag has no content to size, so it gets no <font>.
        const bool font = style.fontSize != 3 && !tag.selfClosing;
        out.append(body.constData() + copied, tag.start - copied);
        if (font && !block)
            out += "<font size=\"" + QByteArray::number(style.fontSize) + "\">";
        // The new attributes go before the '>' or the "/>".
        const qsizetype close = tag.end - (tag.selfClosing ? 2 : 1);
        out.append(body.constData() + tag.start, close - tag.start);
        out += attributes;
        out.append(body.constData() + close, tag.end - close);
        if (font && block)
            out += "<font size=\"" + QByteArray::number(style.fontSize) + "\">";
        // Nothing is pushed for a self-closing tag, because no closing tag will pop it.
        if (!tag.selfClosing)
            fonts.push_back(font ? (block ? 1 : 2) : 0);
        copied = tag.end;
    }
    out.append(body.constData() + copied, body.size() - copied);
}

void AppendMobi6Page(QByteArray &out, const QByteArray &body, const Mobi6Styles &styles)
{
    // Wraps out in a sink, so the same conversion appends straight to a byte array.
    const TextSink sink = [&out](const QByteArray &piece) { out += piece; };
    PieceWriter writer(&sink);
    AppendMobi6Page(writer, body, styles);
}

Mobi6Text::Mobi6Text(const MobiBook &book, const std::vector<FlatNavPoint> &toc)
    : book_(book), styles_(book.stylesheet)
{
    QByteArray &html = head_;
    // The size right after "filepos=" marks where the ten placeholder digits begin, for the patch
    // below.
    html += "<html><head><guide><reference type=\"toc\" title=\"" + Escaped(book.tocTitle) + "\" filepos=";
    const qsizetype guideToc = html.size();
    html += filepos(0) + " /><reference type=\"text\" title=\"start\" filepos=";
    const qsizetype guideText = html.size();
    html += filepos(0) + " /></guide></head><body>";

    // The contents page, pointing at each entry's page.
    tocPageStart_ = quint32(html.size());
    html += "<h2 align=\"center\">" + Escaped(book.tocTitle) + "</h2>";
    std::vector<std::pair<qsizetype, int>> links;
    for (const FlatNavPoint *f : ReadingOrder(toc)) {
        html += f->depth > 0 ? "<p height=\"0.2em\" width=\"2em\"><a filepos=" : "<p height=\"0.4em\" width=\"0pt\"><a filepos=";
        // Records where this link's placeholder sits and which page it targets.
        links.push_back({html.size(), f->page});
        html += filepos(0) + ">" + Escaped(f->label) + "</a></p>";
    }
    html += "<mbp:pagebreak/>";

    // Offsets count from the start of the whole text, so page 0 starts right after the head.
    quint32 at = quint32(html.size());
    for (int p = 0; p < book.pages.size(); ++p) {
        pageStart_.push_back(at);
        // A default PieceWriter is used here only for its size, to measure the page.
        PieceWriter counter;
        appendPage(counter, p);
        at += quint32(counter.size());
    }
    // The extra entry is the end of the last page, where the tail begins; length() relies on it.
    pageStart_.push_back(at);

    // Replaces exactly kFileposWidth bytes, so the positions recorded earlier stay valid for every
    // later patch.
    auto patch = [&html](qsizetype place, quint32 value) { html.replace(place, kFileposWidth, filepos(value)); };
    patch(guideToc, tocPageStart_);
    patch(guideText, pageStart_.front());
    for (const auto &[place, page] : links)
        patch(place, pageStart_[size_t(page)]);
}

QByteArray Mobi6Text::tail()
{
    return QByteArrayLiteral("</body></html>");
}

void Mobi6Text::appendPage(PieceWriter &out, int page) const
{
    AppendMobi6Page(out, book_.pages[page].Body(), styles_);
    out += "<mbp:pagebreak/>";
}

void Mobi6Text::Emit(const std::function<void(const QByteArray &)> &sink) const
{
    // The emit order is head, pages, tail, the same order the constructor measured, so the patched
    // filepos values point at the right bytes.
    sink(head_);
    {
        PieceWriter writer(&sink);
        for (int p = 0; p < book_.pages.size(); ++p)
            appendPage(writer, p);
    }
    sink(tail());
}

QByteArray Mobi6Text::Whole() const
{
    QByteArray all;
    all.reserve(length());
    Emit([&all](const QByteArray &piece) { all += piece; });
    return all;
}

} // namespace kmobi
