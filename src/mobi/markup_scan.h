#pragma once

#include <QByteArray>

// A small scanner over the XHTML of our own pages: tags and the text
// between them, with the depth of each tag in the body. It knows quoted
// attribute values, comments and self-closing tags, which is all that page
// bodies written by the EPUB writer (or by hand, for tests) contain.

namespace kmobi {

struct MarkupTag {
    qsizetype start = 0;     // at '<'
    qsizetype end = 0;       // one past '>'
    int depth = 0;           // of the element: 0 for the body's children
    bool closing = false;    // </x>
    bool selfClosing = false;
    bool other = false;      // comment, declaration, processing instruction
    QByteArray name;         // lower case
};

class MarkupScanner {
public:
    explicit MarkupScanner(const QByteArray &html) : html_(html) {}
    // The next tag from where the last one ended; false at the end.
    bool next(MarkupTag &tag);

private:
    const QByteArray &html_;
    qsizetype at_ = 0;
    int depth_ = 0;
};

// The value of attribute name in a start tag's text, empty when absent.
QByteArray AttributeValue(const QByteArray &html, const MarkupTag &tag, const char *name);

} // namespace kmobi
