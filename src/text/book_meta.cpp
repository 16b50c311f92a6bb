#include "text/book_meta.h"

#include <QRegularExpression>

namespace {

// Only the head of the book is read: the site's banner and the book's own
// title page sit there, the story does not.
constexpr int kHeadLines = 40;
constexpr int kLongestName = 30;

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
    static const QRegularExpression titleKey(QStringLiteral("^\\s*(?:书\\s*名|书\\s*籍\\s*名|小说名)\\s*[:：]\\s*《?([^》\\s]{1,30})"));
    // "作者：某某" alone or after the title on the same line; what follows the
    // name (a site, a status) is separated by space or punctuation.
    static const QRegularExpression authorKey(QStringLiteral("(?:^|[\\s》【\\[（(])(?:作\\s*者|著\\s*者)\\s*[:：]\\s*([^\\s\\x{3000}，,。；;|/（(【\\[]{1,30})"));

    BookMeta meta;
    int seen = 0;
    for (const QString &line : lines) {
        if (seen >= kHeadLines || (!meta.title.isEmpty() && !meta.author.isEmpty()))
            break;
        if (line.trimmed().isEmpty())
            continue;
        ++seen;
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
    return meta;
}

QString BookTitleFor(const BookMeta &meta, const QString &fileBookName)
{
    if (!meta.title.isEmpty())
        return meta.title;
    static const QRegularExpression wrapped(QStringLiteral("^《([^《》]+)》"));
    const QRegularExpressionMatch m = wrapped.match(fileBookName);
    if (m.hasMatch())
        return m.captured(1).trimmed();
    return fileBookName;
}
