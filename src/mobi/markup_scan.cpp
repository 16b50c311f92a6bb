/*
 * Walks XHTML tag by tag. Each call to next finds the first '<' after where the previous tag ended
 * and fills a MarkupTag with its span, kind and lower-case name. It also keeps a running element
 * depth: start tags raise it, closing tags lower it, and it never goes below zero. Text between
 * tags is not returned; callers copy it themselves using the spans. AttributeValue reads one
 * quoted attribute out of a tag's span.
 */
#include "mobi/markup_scan.h"

#include <cstring>

namespace kmobi {

namespace {

bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == ':';
}

// One past the '>' that ends the tag opened at from, quotes respected.
qsizetype tagEnd(const QByteArray &html, qsizetype from)
{
    // The open quote character, if any, so that a '>' inside a quoted value does not end the tag:
    // <a title="x>y"> ends after the last '>'.
    char quote = 0;
    for (qsizetype i = from; i < html.size(); ++i) {
        const char c = html[i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i + 1;
        }
    }
    // A tag left unclosed runs to the end of the text.
    return html.size();
}

} // namespace

bool MarkupScanner::next(MarkupTag &tag)
{
    const qsizetype open = html_.indexOf('<', at_);
    if (open < 0) {
        at_ = html_.size();
        return false;
    }
    tag = MarkupTag();
    tag.start = open;
    // A comment may hold '<' and '>', so it is skipped whole, up to its "-->", and it leaves the
    // depth unchanged.
    if (html_.mid(open, 4) == "<!--") {
        const qsizetype close = html_.indexOf("-->", open + 4);
        tag.end = close < 0 ? html_.size() : close + 3;
        tag.other = true;
        tag.depth = depth_;
        at_ = tag.end;
        return true;
    }
    tag.end = tagEnd(html_, open + 1);
    at_ = tag.end;
    qsizetype n = open + 1;
    // Declarations and processing instructions are marked other and leave the depth unchanged.
    if (n < html_.size() && (html_[n] == '!' || html_[n] == '?')) {
        tag.other = true;
        tag.depth = depth_;
        return true;
    }
    tag.closing = n < html_.size() && html_[n] == '/';
    if (tag.closing)
        ++n;
    const qsizetype nameAt = n;
    while (n < html_.size() && isNameChar(html_[n]))
        ++n;
    tag.name = html_.mid(nameAt, n - nameAt).toLower();
    // For "<br/>", the character before '>' is '/'. A self-closing tag does not raise the depth.
    tag.selfClosing = !tag.closing && tag.end >= 2 && html_[tag.end - 2] == '/';
    if (tag.closing) {
        // A closing tag reports the depth of its start tag: for a <p> in the body, <p> reports 0
        // and raises the depth to 1, then </p> lowers it back and reports 0.
        depth_ = depth_ > 0 ? depth_ - 1 : 0;
        tag.depth = depth_;
    } else {
        tag.depth = depth_;
        if (!tag.selfClosing)
            ++depth_;
    }
    return true;
}

QByteArray AttributeValue(const QByteArray &html, const MarkupTag &tag, const char *name)
{
    const QByteArray text = html.mid(tag.start, tag.end - tag.start);
    const qsizetype length = qsizetype(std::strlen(name));
    for (qsizetype at = text.indexOf(name); at >= 0; at = text.indexOf(name, at + 1)) {
        // A match that follows a name character is the tail of a longer name, such as "data-class"
        // when looking for "class".
        if (at == 0 || isNameChar(text[at - 1]))
            continue;
        qsizetype i = at + length;
        while (i < text.size() && text[i] == ' ')
            ++i;
        if (i >= text.size() || text[i] != '=')
            continue;
        ++i;
        while (i < text.size() && text[i] == ' ')
            ++i;
        if (i >= text.size())
            return {};
        const char quote = text[i];
        // An unquoted value is not read; the search moves on to the next occurrence of the name.
        if (quote != '"' && quote != '\'')
            continue;
        const qsizetype close = text.indexOf(quote, i + 1);
        return close < 0 ? QByteArray() : text.mid(i + 1, close - i - 1);
    }
    return {};
}

} // namespace kmobi
