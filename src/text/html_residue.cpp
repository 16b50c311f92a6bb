#include "text/html_residue.h"

#include "text/headings.h"

#include <QHash>
#include <QRegularExpression>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

const QHash<QString, QString> &namedReferences()
{
    static const QHash<QString, QString> names = {
        {QStringLiteral("nbsp"), QStringLiteral(" ")},     {QStringLiteral("ensp"), QStringLiteral(" ")},
        {QStringLiteral("emsp"), QStringLiteral("\u3000")}, {QStringLiteral("thinsp"), QStringLiteral(" ")},
        {QStringLiteral("lt"), QStringLiteral("<")},        {QStringLiteral("1t"), QStringLiteral("<")},
        {QStringLiteral("gt"), QStringLiteral(">")},        {QStringLiteral("amp"), QStringLiteral("&")},
        {QStringLiteral("quot"), QStringLiteral("\"")},     {QStringLiteral("apos"), QStringLiteral("'")},
        {QStringLiteral("hellip"), QStringLiteral("…")},    {QStringLiteral("mdash"), QStringLiteral("—")},
        {QStringLiteral("ndash"), QStringLiteral("–")},     {QStringLiteral("middot"), QStringLiteral("·")},
        {QStringLiteral("ldquo"), QStringLiteral("“")},     {QStringLiteral("rdquo"), QStringLiteral("”")},
        {QStringLiteral("lsquo"), QStringLiteral("‘")},     {QStringLiteral("rsquo"), QStringLiteral("’")},
        {QStringLiteral("times"), QStringLiteral("×")},     {QStringLiteral("copy"), QStringLiteral("©")},
        {QStringLiteral("bbsp"), QStringLiteral(" ")},   // a mistyped nbsp
    };
    return names;
}

// A reference: a known name (nbsp also without its semicolon, as scrapers
// often leave it), or a decimal or hexadecimal code (its semicolon sometimes
// made full-width by a converter).
const QRegularExpression &referencePattern()
{
    static const QRegularExpression re(
        QStringLiteral("&(?:(nbsp|[a-z1]{2,6});|nbsp(?![a-z;])|#([0-9]{1,7})[;；]|#[xX]([0-9a-fA-F]{1,6})[;；])"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

// Tags of the elements text pages are made of; anything else in angle
// brackets ("<<三国>>", "<一>") is the story's own.
// "tent" is what one scraper leaves of "content".
const QString kTagNames =
    QStringLiteral("p|q|s|br|span|div|font|a|b|i|u|em|strong|center|img|h[1-6]|table|tr|td|li|ul|ol|script|style|content|tent|"
                   "big|small|mark|var|samp|kbd|code|cite|dfn|abbr|tt|ins|del|sub|sup|strike|hr|pre|blockquote|section|article|label|iframe|"
                   "bdi|bdo|wbr|time|nav|aside|header|footer");

const QRegularExpression &hiddenElementPattern()
{
    static const QRegularExpression re(
        QStringLiteral("<(%1)\\b[^<>]*display\\s*:\\s*none[^<>]*>.*?</\\1\\s*>").arg(kTagNames),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression &tagPattern()
{
    static const QRegularExpression re(QStringLiteral("</?(?:%1)\\b[^<>]*/?>").arg(kTagNames),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression &displayNonePattern()
{
    static const QRegularExpression re(QStringLiteral("display\\s*:\\s*none"), QRegularExpression::CaseInsensitiveOption);
    return re;
}

void take(QString &line, const QRegularExpression &re, QString *removed)
{
    QRegularExpressionMatchIterator it = re.globalMatch(line);
    if (!it.hasNext())
        return;
    QString out;
    qsizetype at = 0;
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(line).mid(at, m.capturedStart() - at);
        if (removed)
            *removed += QLatin1Char('\t') + m.captured();
        at = m.capturedEnd();
    }
    out += QStringView(line).mid(at);
    line = out;
}

QString decodeReferences(const QString &line, QString *removed)
{
    QRegularExpressionMatchIterator it = referencePattern().globalMatch(line);
    if (!it.hasNext())
        return line;
    QString out;
    qsizetype at = 0;
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        QString replacement;
        bool known = true;
        if (m.capturedLength(2) > 0 || m.capturedLength(3) > 0) {
            bool ok = false;
            const uint code = m.capturedLength(2) > 0 ? m.captured(2).toUInt(&ok, 10) : m.captured(3).toUInt(&ok, 16);
            known = ok && code > 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
            if (known) {
                const char32_t c = code;
                replacement = QString::fromUcs4(&c, 1);
            }
        } else {
            const QString name = m.capturedLength(1) > 0 ? m.captured(1).toLower() : QStringLiteral("nbsp");
            const auto found = namedReferences().constFind(name);
            known = found != namedReferences().cend();
            if (known)
                replacement = *found;
        }
        if (!known)
            continue;   // "&abc;" in a story stays as it is
        out += QStringView(line).mid(at, m.capturedStart() - at);
        out += replacement;
        if (removed)
            *removed += QLatin1Char('\t') + m.captured();
        at = m.capturedEnd();
    }
    if (at == 0)
        return line;
    out += QStringView(line).mid(at);
    return out;
}

bool isPageTitle(const QString &rest)
{
    const QStringView t = CleanLine(rest);
    if (t.size() > 16)
        return false;
    static const QStringView kSentenceMarks = u"。，！？；…“”「」：第";
    for (QChar c : t)
        if (kSentenceMarks.contains(c))
            return false;
    return true;
}

// One pass over the line for the characters every kind of residue needs
// ("display:none" has its colon); nearly every line of a book has none, and
// most of its characters are not ASCII at all.
bool mayHoldResidue(QStringView line)
{
    constexpr quint64 kMarks = (quint64(1) << '&') | (quint64(1) << '<') | (quint64(1) << '>') | (quint64(1) << ':');
    const char16_t *d = line.utf16();
    const qsizetype n = line.size();
    qsizetype i = 0;
#if defined(__SSE2__)
    const __m128i amp = _mm_set1_epi16('&'), lt = _mm_set1_epi16('<'), gt = _mm_set1_epi16('>'),
                  colon = _mm_set1_epi16(':');
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d + i));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, amp), _mm_cmpeq_epi16(v, lt)),
                                          _mm_or_si128(_mm_cmpeq_epi16(v, gt), _mm_cmpeq_epi16(v, colon)));
        if (_mm_movemask_epi8(hit))
            return true;
    }
#endif
    for (; i < n; ++i)
        if (d[i] < 64 && ((kMarks >> d[i]) & 1))
            return true;
    return false;
}

// Whether the line holds a '<', eight units at a time: a call of the
// library's search costs more than the look itself on lines this short.
bool holdsOpeningBracket(QStringView line)
{
    const char16_t *d = line.utf16();
    const qsizetype n = line.size();
    qsizetype i = 0;
#if defined(__SSE2__)
    const __m128i lt = _mm_set1_epi16('<');
    for (; i + 8 <= n; i += 8)
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(d + i)), lt)))
            return true;
#endif
    for (; i < n; ++i)
        if (d[i] == u'<')
            return true;
    return false;
}

// The tail of a tag whose "<" a scraper cut away: href='2203/im'> and
// 4efb." > (what stays of class="… 4efb.">).
const QRegularExpression &tagTailPattern()
{
    static const QRegularExpression re(
        QStringLiteral("\\s?(?:href|src|class|style|id)=['\"][^'\"<>]{0,80}['\"]\\s*/?>|\\s?\\b[0-9a-f]{4}\\.['\"]\\s*>"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

// A <br/> that a line break cut in two: "<b" or "<br" ending one line,
// "r/>" or "br/>" opening the next; and comment marks left on their own.
const QRegularExpression &brokenTagPattern()
{
    static const QRegularExpression re(QStringLiteral("<br?/?\\s*$|^\\s*b?r/>|^\\s*(<!--|-->)\\s*$"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

} // namespace

QString CleanHtmlResidue(const QString &line, QString *removed)
{
    if (!mayHoldResidue(line))
        return line;
    QString taken;
    QString out = decodeReferences(line, &taken);
    // Escaped twice ("&amp;#8226;") by a page that showed its own source.
    if (taken.contains(QLatin1String("&amp;")) && out.contains(QLatin1Char('&')))
        out = decodeReferences(out, &taken);
    // An escaped "&" before a reference ("&lt;bbsp;") leaves "<bbsp;".
    for (const QLatin1String space : {QLatin1String("<bbsp;"), QLatin1String("<nbsp;")}) {
        if (out.contains(space, Qt::CaseInsensitive)) {
            out.replace(space, QLatin1String(" "), Qt::CaseInsensitive);
            taken += QLatin1Char('\t') + space;
        }
    }
    const bool escapedTags = taken.contains(QLatin1String("&lt;"), Qt::CaseInsensitive) || taken.contains(QLatin1String("&1t;"));
    if (removed)
        *removed += taken;
    // A scraped line that names a hidden style, outside a whole hidden
    // element, is the hidden watermark itself, whatever is left of its tags.
    if (displayNonePattern().match(out).hasMatch() && !hiddenElementPattern().match(out).hasMatch()) {
        if (removed)
            *removed += QLatin1Char('\t') + line;
        return QString();
    }
    if (out.contains(QLatin1Char('<')) || out.contains(QLatin1Char('>'))) {
        take(out, brokenTagPattern(), removed);
        take(out, hiddenElementPattern(), removed);
        const qsizetype before = out.size();
        take(out, tagPattern(), removed);
        take(out, tagTailPattern(), removed);
        // What stays of a line whose escaped tags were taken, when it is a
        // few words without a sentence, is the page title the scraper put
        // beside them ("书名 &lt;/p&gt;"), not story text.
        if (escapedTags && out.size() < before && isPageTitle(out)) {
            if (removed)
                *removed += QLatin1Char('\t') + TrimLow(out);
            return QString();
        }
    }
    return out;
}

QList<qsizetype> HtmlCommentLines(const QStringList &lines)
{
    QList<qsizetype> inside;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // A line that is "<!--" when trimmed holds a '<': one quick look
        // clears nearly every line.
        if (!holdsOpeningBracket(lines[i]) || TrimLow(QStringView(lines[i])).trimmed() != u"<!--")
            continue;
        for (qsizetype k = i; k < lines.size() && k <= i + 40; ++k) {
            if (TrimLow(QStringView(lines[k])).endsWith(u"-->")) {
                for (qsizetype j = i; j <= k; ++j)
                    inside << j;
                i = k;
                break;
            }
        }
    }
    return inside;
}
