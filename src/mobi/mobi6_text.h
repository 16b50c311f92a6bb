#pragma once

#include "mobi/book_markup.h"
#include "mobi/piece_writer.h"

#include <QByteArray>
#include <QHash>

#include <functional>
#include <vector>

// The text of the MOBI 6 part: one HTML stream with a guide, the contents
// page and every page, in the markup old readers understand (they ignore
// class and style, so the few rules of the stylesheet become <font size>,
// height, width and align).

namespace kmobi {

// What the stylesheet asks of an element, as MOBI 6 can say it.
struct Mobi6Style {
    int fontSize = 3;        // <font size>: 3 is the reader's normal size
    QByteArray height;       // space above a block, e.g. "0.5em"
    QByteArray width;        // first-line indent
    QByteArray align;        // left, center, right, justify
};

class Mobi6Styles {
public:
    Mobi6Styles() = default;
    // The rules of css for element names, classes and name.class selectors.
    explicit Mobi6Styles(const QByteArray &css);
    Mobi6Style For(const QByteArray &element, const QByteArray &classes) const;

private:
    struct Rule {
        double fontEm = 0;   // 0: not given
        QByteArray height, width, align;
    };
    QHash<QByteArray, Rule> rules_;
};

// A page body in MOBI 6 markup, appended to out.
void AppendMobi6Page(PieceWriter &out, const QByteArray &body, const Mobi6Styles &styles);
void AppendMobi6Page(QByteArray &out, const QByteArray &body, const Mobi6Styles &styles);

class Mobi6Text {
public:
    // Lays the text out (every page is converted once to learn its length)
    // without keeping it.
    Mobi6Text(const MobiBook &book, const std::vector<FlatNavPoint> &toc);

    quint32 length() const { return pageStart_.back() + quint32(tail().size()); }
    // Where each page starts, and one more: where the last one ends.
    const std::vector<quint32> &pageStart() const { return pageStart_; }
    quint32 tocPageStart() const { return tocPageStart_; }

    // The text again, piece by piece, into sink.
    void Emit(const std::function<void(const QByteArray &)> &sink) const;
    // The whole text at once (for checks).
    QByteArray Whole() const;

private:
    static QByteArray tail();
    void appendPage(PieceWriter &out, int page) const;

    const MobiBook &book_;
    Mobi6Styles styles_;
    QByteArray head_;   // guide and contents page
    std::vector<quint32> pageStart_;
    quint32 tocPageStart_ = 0;
};

} // namespace kmobi
