/*
 * Builds one chapter's HTML fragment from a slice of the book's lines. ChapterHtmlPieces does the
 * work: it emits the escaped title block, then one indented paragraph for each non-empty cleaned
 * line, and hands each piece to the sink. ChapterHtml estimates the final length, reserves a
 * buffer and collects the pieces into it. The other overloads build the same fragment from the
 * global BookLines and CurParm, or from a JSON node text.
 */
#include "epub/chapter_page.h"

#include "epub/templates.h"
#include "model/book_state.h"
#include "text/headings.h"
#include "text/text_loading.h"

#include <QJsonDocument>
#include <QJsonObject>

int EffectiveSpace(int space)
{
    return space == 0 ? 3 : space;
}

void ChapterHtmlPieces(const TocChapter &chapter, const QStringList &lines, const TBookPram &book,
                       const std::function<void(QStringView)> &sink)
{
    const int space = EffectiveSpace(book.Space);
    // Space 3 gives two ideographic spaces and Space 1 gives none; Space 0 has already become 3.
    const QString indent = space >= 2 ? QString(space - 1, QChar(0x3000)) : QString();

    // The title stands in a block of its own: an XHTML body holds no bare
    // inline element.
    sink(QString(QStringLiteral(" <div><strong>") + XmlEscape(DecodeName(chapter.item)) +
                 QStringLiteral("</strong></div> ")));
    const int first = qMax(chapter.Page + 1, 0);
    const int end = qMin(chapter.next, int(lines.size()));
    QString paragraph;
    for (int i = first; i < end; ++i) {
        const QStringView t = CleanLine(lines[i]);
        if (t.isEmpty())
            continue;
        // One buffer is reused for every paragraph, so its storage is kept between lines.
        paragraph.clear();
        paragraph += QLatin1String("\r\n<p>");
        paragraph += indent;
        AppendXmlEscaped(paragraph, t);
        paragraph += QLatin1String("</p>");
        sink(paragraph);
    }
}

QString ChapterHtml(const TocChapter &chapter, const QStringList &lines, const TBookPram &book)
{
    const int space = EffectiveSpace(book.Space);
    const int first = qMax(chapter.Page + 1, 0);
    const int end = qMin(chapter.next, int(lines.size()));
    qsizetype size = 64 + chapter.item.size();
    for (int i = first; i < end; ++i)
        size += lines[i].size() + qMax(space - 1, 0) + 11;
    QString html;
    html.reserve(size + size / 32);
    ChapterHtmlPieces(chapter, lines, book, [&html](QStringView piece) { html += piece; });
    return html;
}

QString ChapterHtml(const TocChapter &chapter)
{
    CurParm.BookPram.Space = EffectiveSpace(CurParm.BookPram.Space);
    return ChapterHtml(chapter, BookLines, CurParm.BookPram);
}

QString ChapterHtml(const QString &nodeText)
{
    if (TrimLow(nodeText).isEmpty())
        return {};
    // Text that is not a JSON object gives an empty object. Page and next are then 0, so first is
    // 1 and end is 0, and only an empty title is produced.
    const QJsonObject o = QJsonDocument::fromJson(nodeText.toUtf8()).object();
    TocChapter chapter;
    chapter.item = o.value(QStringLiteral("item")).toString();
    chapter.Page = o.value(QStringLiteral("Page")).toInt();
    chapter.next = o.value(QStringLiteral("next")).toInt();
    return ChapterHtml(chapter);
}
