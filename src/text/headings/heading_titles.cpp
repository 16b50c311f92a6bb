#include "text/headings/heading_titles.h"

#include "text/headings/heading_shapes.h"

#include <QRegularExpression>

namespace {

// What sites add to a title: a bracket with an address or a plea for votes,
// a bare address, entities left from the page.
const QRegularExpression &titleNoise()
{
    static const QRegularExpression re(
        QStringLiteral("[\\[【(（][^\\]】)）]*(?:www|尽在|\\.com|\\.net|求收藏|求推荐|求月票|求订阅|推荐票|月票|加更)[^\\]】)）]*[\\]】)）]?"
                       "|(?:https?://)?(?:www\\.)[A-Za-z0-9-]+(?:\\.[A-Za-z0-9-]+)*(?:/\\S*)?"
                       "|&(?:nbsp|lt|gt|quot|amp|#\\d{2,6});"
                       "|(?:本书)?首发于?\\S*?(?:网|站)\\S*"
                       "|<[^<>]*>|<[A-Za-z/][A-Za-z/ ]*$|^[A-Za-z ]*/>"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

// Whether titleNoise could match: it always starts at a bracket, an
// address, an entity or a tag.
bool mayHoldNoise(QStringView t)
{
    for (QChar c : t)
        switch (c.unicode()) {
        case u'[': case u'【': case u'(': case u'（': case u'&': case u'<': case u'/': case u'w': case u'W': case u'首':
            return true;
        default: break;
        }
    return false;
}

bool isDecoration(QChar c)
{
    static const QString marks = QStringLiteral("◆◇●○■□★☆※*#=~_·•-—");
    return IsBlankChar(c) || marks.contains(c);
}

} // namespace

// A title that reads as a sentence is story text that happens to start like
// a heading (第三十八回林潇湘魁夺菊花诗薛蘅芜讽和螃蟹咏——), and a title that
// only announces a later update is no chapter.
bool TitleReadsAsSentence(QStringView title)
{
    // One walk over the title instead of a search per word.
    for (qsizetype i = 0; i < title.size(); ++i) {
        switch (title[i].unicode()) {
        case u'。': return true;
        case u'敬':
            if (title.sliced(i).startsWith(u"敬请期待"))
                return true;
            break;
        case u'准':
            if (title.sliced(i).startsWith(u"准时更新"))
                return true;
            break;
        default: break;
        }
    }
    if (title.endsWith(u"——"))
        return true;
    if (!title.isEmpty())
        switch (title.back().unicode()) {
        case u'，': case u'、': case u'；': case u'：': return true;
        default: break;
        }
    // A quotation closing the line: speech, unless the title is one short quote.
    if ((title.endsWith(u'”') || title.endsWith(u'」')) && title.contains(u'，'))
        return true;
    return false;
}

// The title after a heading's number, without site noise, decoration and
// the colon or period that joins it to the number.
QString CleanTitleTail(QStringView title)
{
    QString cleaned;
    QStringView t = title;
    if (mayHoldNoise(t)) {
        cleaned = t.toString();
        RemoveTitleNoise(cleaned);
        t = cleaned;
    }
    qsizetype b = 0, e = t.size();
    // (A closing bracket first closes the one before the number: 【第四章】远行.)
    while (b < e && (isDecoration(t[b]) || QStringView(u":：.．、】]）)」").contains(t[b])))
        ++b;
    while (e > b && isDecoration(t[e - 1]))
        --e;
    return TrimBlanks(t.sliced(b, e - b));
}

QString HeadWithTail(QStringView headView, const QString &tail)
{
    QString head;
    head.reserve(headView.size() + 1 + tail.size());
    head.append(headView);
    if (headView.contains(u'○'))
        head.replace(u'○', u'〇');
    if (!tail.isEmpty())
        head.append(QLatin1Char(' ')).append(tail);
    return head;
}

QStringView BlanksTrimmed(QStringView s)
{
    while (!s.isEmpty() && IsBlankChar(s.front()))
        s = s.sliced(1);
    while (!s.isEmpty() && IsBlankChar(s.back()))
        s.chop(1);
    return s;
}

void RemoveTitleNoise(QString &text)
{
    if (mayHoldNoise(text))
        text.remove(titleNoise());
}
