/*
 * Reads a downloaded novel's title, author and blurb from its first lines with regular
 * expressions, and picks the title to show. DetectBookMeta scans up to the first forty non-blank
 * lines for 《…》, a 书名 field or an 作者 field. If no title is found, it falls back to a bare first
 * line sitting over an author line. BookDescription collects the text under a 简介-style key until a
 * field, a heading or the size limit. Every name taken passes through cleanName, and BookTitleFor
 * prefers the detected title to the file name.
 */
#include "text/book_meta.h"

#include "text/headings.h"

#include <QRegularExpression>
#include <QSet>

namespace {

// Only the head of the book is read: the site's banner and the book's own
// title page sit there, the story does not.
constexpr int kHeadLines = 40;
// A name longer than this after trimming is taken for a sentence and dropped.
constexpr int kLongestName = 30;

// Strips leading spaces, colons, quotes and brackets, and trailing spaces, quotes, brackets and
// sentence marks. A result over kLongestName comes back empty, which leaves the field open for a
// later line to fill.
QString cleanName(QString name)
{
    static const QRegularExpression edges(QStringLiteral("^[\\s\\x{3000}:：\"“”'「」【】\\[\\]]+|[\\s\\x{3000}\"“”'「」【】\\[\\]。，,]+$"));
    name.remove(edges);
    if (name.size() > kLongestName)
        return {};
    return name;
}

} // namespace

BookMeta DetectBookMeta(const QStringList &lines)
{
    static const QRegularExpression titleMark(QStringLiteral("^\\s*《([^《》]{1,30})》"));
    // Tried before titleMark, so a line holding both a 书名 field and a 《…》 takes the field's value.
    static const QRegularExpression titleKey(QStringLiteral("^\\s*(?:书\\s*名|书\\s*籍\\s*名|小说名)\\s*[:：]\\s*《?([^》\\s]{1,30})"));
    // "作者：某某" alone or after the title on the same line; what follows the
    // name (a site, a status) is separated by space or punctuation.
    static const QRegularExpression authorKey(QStringLiteral("(?:^|[\\s》【\\[（(])(?:作\\s*者|著\\s*者)\\s*[:：]\\s*([^\\s\\x{3000}，,。；;|/（(【\\[]{1,30})"));

    BookMeta meta;
    // Counts only non-blank lines; the loop ends at kHeadLines or once both fields are filled.
    int seen = 0;
    QStringList firstTwo;   // the first two lines that hold text
    for (const QString &line : lines) {
        if (seen >= kHeadLines || (!meta.title.isEmpty() && !meta.author.isEmpty()))
            break;
        if (line.trimmed().isEmpty())
            continue;
        ++seen;
        if (firstTwo.size() < 2)
            firstTwo << line.trimmed();
        // A long line still counts toward seen and firstTwo, but no pattern is matched against it.
        if (line.size() > 200)
            continue;   // a paragraph, not a title page
        if (meta.title.isEmpty()) {
            QRegularExpressionMatch m = titleKey.match(line);
            if (!m.hasMatch())
                m = titleMark.match(line);
            if (m.hasMatch())
                meta.title = cleanName(m.captured(1));
        }
        if (meta.author.isEmpty()) {
            const QRegularExpressionMatch m = authorKey.match(line);
            if (m.hasMatch())
                meta.author = cleanName(m.captured(1));
        }
    }
    // A bare first line over the author's: the title as many sites export it.
    static const QRegularExpression authorFirst(QStringLiteral("^[【\\[]?(?:作\\s*者|著\\s*者)\\s*[:：]"));
    static const QRegularExpression notATitle(
        QStringLiteral("[。，！？；：:,!?“”\"]|^第\\s*\\S{1,9}\\s*[章回节卷部集篇]|简介|作者|书名|https?://|www\\."));
    // Needs exactly two non-blank lines gathered: the second must start with an author key, and
    // the first must hold no punctuation, heading shape, key word or web address.
    if (meta.title.isEmpty() && firstTwo.size() == 2 && authorFirst.match(firstTwo[1]).hasMatch() &&
        !notATitle.match(firstTwo[0]).hasMatch())
        meta.title = cleanName(firstTwo[0]);
    return meta;
}

QString BookDescription(const QStringList &lines, const TocDocument &toc)
{
    constexpr int kSearchLines = 200;
    constexpr qsizetype kLongest = 2000;
    static const QRegularExpression blurbKey(QStringLiteral(
        "^[【\\[〖（(]?\\s*(?:内容简介|作品简介|内容介绍|作品介绍|书籍简介|本书简介|小说简介|简\\s*介)\\s*[】\\]〗）)]?\\s*[:：]?\\s*(.*)$"));
    // The title page's other fields end the blurb.
    static const QRegularExpression fieldKey(QStringLiteral(
        "^[【\\[]?(?:作\\s*者|书\\s*名|标\\s*签|类\\s*型|状\\s*态|字\\s*数|分\\s*类|主\\s*角|配\\s*角|更新|连载|完结|正文|目录)\\s*[】\\]]?\\s*[:：]?"));
    static const QRegularExpression headingLike(QStringLiteral("^第\\s*\\S{1,9}\\s*[章回节卷部集篇]"));
    // Line numbers where the outline places a volume or chapter; gathering a blurb never crosses
    // one.
    QSet<int> headings;
    for (const TocVolume &v : toc) {
        headings.insert(v.Page);
        for (const TocChapter &c : v.list)
            headings.insert(c.Page);
    }
    // Only the first 200 lines are searched for a key, and a cleaned line over 80 characters
    // cannot be one.
    const int end = int(qMin<qsizetype>(lines.size(), kSearchLines));
    for (int i = 0; i < end; ++i) {
        const QString key = CleanLine(lines[i]).toString();
        if (key.size() > 80)
            continue;
        const QRegularExpressionMatch m = blurbKey.match(key);
        if (!m.hasMatch())
            continue;
        QStringList paragraphs;
        qsizetype size = 0;
        const QString rest = m.captured(1).trimmed();
        if (!rest.isEmpty()) {
            paragraphs << rest;
            size = rest.size();
        }
        // Blank lines are skipped. Gathering stops at an outline heading, a title-page field, a
        // heading-shaped line, or before the total would pass 2000. For example, with 1 900
        // characters gathered, a 150-character paragraph ends the blurb without being added.
        for (int j = i + 1; j < lines.size() && !headings.contains(j); ++j) {
            const QString t = CleanLine(lines[j]).toString();
            if (t.isEmpty())
                continue;
            if (fieldKey.match(t).hasMatch() || headingLike.match(t).hasMatch() || size + t.size() > kLongest)
                break;
            paragraphs << t;
            size += t.size();
        }
        // A key with nothing after its colon and nothing under it gives no paragraph, so the
        // search moves on to the next key line.
        if (!paragraphs.isEmpty())
            return paragraphs.join(QLatin1Char('\n'));
    }
    return {};
}

QString BookTitleFor(const BookMeta &meta, const QString &fileBookName)
{
    if (!meta.title.isEmpty())
        return meta.title;
    // Only used when the text names no title; a file name such as "《书名》 作者" yields the part inside
    // the marks, trimmed.
    static const QRegularExpression wrapped(QStringLiteral("^《([^《》]+)》"));
    const QRegularExpressionMatch m = wrapped.match(fileBookName);
    if (m.hasMatch())
        return m.captured(1).trimmed();
    return fileBookName;
}
