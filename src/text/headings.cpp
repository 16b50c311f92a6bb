/*
 * Tests single lines against heading rules. HeadingRules::From copies the chapter and volume
 * settings once, trimming them and pre-splitting their alternative words. IsChapterLine then
 * dispatches on the chapter mode to a prefix/suffix test, a digits test or an exact marker test.
 * The volume test and VolumeNameOf use the volume words. ArabicTitle rewrites a Chinese-numeral
 * chapter number to digits with ChnToInt.
 */
#include "text/headings.h"

#include "model/book_state.h"
#include "text/chinese_numerals.h"

namespace {

bool isLow(QChar c)
{
    return c.unicode() <= 0x20;
}

// Position (from 1) of the first occurrence of what in text, 0 when absent.
qsizetype position(QStringView text, QStringView what)
{
    // Without this check, indexOf of an empty string would return 0 and the result would read as
    // found at position 1.
    if (what.isEmpty())
        return 0;
    return text.indexOf(what) + 1;
}

// The part of text from position pos (from 1) on; empty beyond the end.
QStringView from(QStringView text, qsizetype pos)
{
    // A position of 0 or below yields the whole text, e.g. from("abc", 2) is "bc" and from("abc",
    // 4) is empty.
    return pos - 1 < text.size() ? text.sliced(qMax<qsizetype>(pos - 1, 0)) : QStringView();
}

} // namespace

QStringView TrimLow(QStringView text)
{
    qsizetype b = 0, e = text.size();
    while (b < e && isLow(text[b]))
        ++b;
    while (e > b && isLow(text[e - 1]))
        --e;
    return text.sliced(b, e - b);
}

QString TrimLow(const QString &text)
{
    return TrimLow(QStringView(text)).toString();
}

QStringView CleanLine(QStringView line)
{
    line = TrimLow(line);
    // Trimming again after each stripped character removes mixed runs of ideographic spaces,
    // U+E5E5 and blanks.
    while (!line.isEmpty() && (line.front() == u'\u3000' || line.front() == u'\uE5E5'))
        line = TrimLow(line.sliced(1));
    return line;
}

QStringList SplitWords(const QString &text)
{
    QStringList words;
    if (text.isEmpty())
        return words;
    qsizetype start = 0;
    // Running i up to size() emits the last word, so "a//b" gives "a", "", "b" and a trailing
    // separator gives a trailing empty word.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == u'/' || text[i] == u',' || text[i] == u'\\' || text[i] == u'|') {
            words.append(text.mid(start, i - start));
            start = i + 1;
        }
    }
    return words;
}

QStringView FindWord(QStringView line, const QStringList &words, bool atStart)
{
    if (atStart) {
        for (const QString &w : words) {
            if (w.isEmpty())
                return {};
            if (line.startsWith(w))
                return w;
        }
        return {};
    }
    for (qsizetype i = words.size() - 1; i >= 0; --i)
        if (!words[i].isEmpty() && line.contains(words[i]))
            return words[i];
    return {};
}

// The word lists are split once here so the per-line tests never re-split. Only the whole strings
// are trimmed, not the single words.
HeadingRules HeadingRules::From(const TTXTPram &p)
{
    HeadingRules r;
    r.Types = p.zhang.Types;
    r.Zone = TrimLow(p.zhang.Zone);
    r.Zend = TrimLow(p.zhang.Zend);
    r.Text = TrimLow(p.zhang.Text);
    r.zoneWords = SplitWords(r.Zone);
    r.zendWords = SplitWords(r.Zend);
    r.Zlength = p.zhang.Zlength;
    r.ItemLength = p.zhang.ItemLength;
    r.Enadble = p.juan.Enadble;
    r.Jone = TrimLow(p.juan.Jone);
    r.Jend = TrimLow(p.juan.Jend);
    r.joneWords = SplitWords(r.Jone);
    r.jendWords = SplitWords(r.Jend);
    r.Jlength = p.juan.Jlength;
    r.CH = p.zhang.CH;
    return r;
}

bool IsChapterLine(QStringView line, const HeadingRules &r)
{
    line = TrimLow(line);
    if (line.isEmpty())
        return false;
    switch (r.Types) {
    case ZMode::isStr: return IsStrHeading(line, r);
    case ZMode::isNum: return IsNumHeading(line, r);
    case ZMode::isLine: return IsLineMarker(line, r);
    case ZMode::isSmart: return false;   // found by the heading pass, not line by line
    }
    return false;
}

bool IsStrHeading(QStringView line, const HeadingRules &r)
{
    if (line.isEmpty() || r.Zone.isEmpty())
        return false;
    const QStringView p = FindWord(line, r.zoneWords, true);
    if (p.isEmpty())
        return false;
    QStringView rest = TrimLow(line.sliced(p.size()));
    if (!r.Zend.isEmpty()) {
        const QStringView s = FindWord(line, r.zendWords, false);
        if (s.isEmpty())
            return false;
        // Zone 第, Zend 章, line "第十二章 开端": rest is "十二章 开端", i = 3, num is "十二", and rest restarts
        // at position 5, "开端". The blank is the character skipped.
        const qsizetype i = position(rest, s);
        const QStringView num = i > 1 ? TrimLow(rest.first(i - 1)) : QStringView();
        // Exactly one character after the suffix word is passed over.
        rest = TrimLow(from(rest, i + s.size() + 1));
        if (num.size() > r.ItemLength)
            return false;
    }
    return rest.size() <= r.Zlength;
}

bool IsNumHeading(QStringView line, const HeadingRules &r)
{
    const QStringView t = TrimLow(line);
    if (t.isEmpty())
        return false;
    const QStringView suf = r.Zend;
    if (t.front() < u'0' || t.front() > u'9')
        return false;
    qsizetype k = 0;
    while (k < t.size() && t[k] >= u'0' && t[k] <= u'9')
        ++k;
    const QStringView rest = t.sliced(k);
    // The suffix must follow the digits directly and is compared case-insensitively.
    if (!suf.isEmpty() && !rest.startsWith(suf, Qt::CaseInsensitive))
        return false;
    // "12章 Start" with Zend 章 leaves rest "章 Start": 7 characters minus 1 gives 6, compared with
    // Zlength.
    return TrimLow(rest).size() - suf.size() <= r.Zlength;
}

bool IsLineMarker(QStringView line, const HeadingRules &r)
{
    if (line.isEmpty() || r.Text.isEmpty())
        return false;
    return TrimLow(line) == QStringView(r.Text);
}

bool IsVolumeLine(QStringView line, const HeadingRules &r)
{
    const QStringView t = TrimLow(line);
    if (t.isEmpty() || !r.Enadble)
        return false;
    if (r.Jone.isEmpty() || r.Jend.isEmpty())
        return false;
    if (FindWord(t, r.joneWords, true).isEmpty())
        return false;
    const QStringView s = FindWord(t, r.jendWords, false);
    if (s.isEmpty())
        return false;
    // The title starts one character past the first occurrence of the suffix word.
    const QStringView title = TrimLow(from(t, position(t, s) + s.size() + 1));
    if (title.size() > r.Jlength)
        return false;
    // The number's length is counted from the second character to the suffix. In "第三卷 风起", k = 1.
    const QStringView afterFirst = t.sliced(1);
    const qsizetype k = afterFirst.indexOf(s);
    const qsizetype numLength = k >= 0 ? k : 0;
    return numLength <= r.ItemLength;
}

QString VolumeNameOf(QStringView title, const HeadingRules &r)
{
    if (!IsVolumeLine(title, r) || r.Zone.isEmpty())
        return {};
    // When the volume and chapter prefixes are equal, the search starts at 1 so the leading prefix
    // is skipped: "第一卷第三章" gives at = 3 and the name "第一卷". The whole Zone string is searched, not
    // its words.
    const qsizetype at = title.indexOf(r.Zone, r.Jone == r.Zone ? 1 : 0);
    if (at < 0)
        return {};
    return TrimLow(title.first(at)).toString();
}

QString ArabicTitle(const QString &title, const HeadingRules &r)
{
    if (!r.CH)
        return title;
    const QStringView p = FindWord(title, r.zoneWords, true);
    const QStringView s = FindWord(title, r.zendWords, false);
    if (p.isEmpty() || s.isEmpty())
        return title;
    const QStringView rest = TrimLow(QStringView(title).sliced(p.size()));
    const qsizetype at = rest.indexOf(s);
    if (at < 0)
        return title;
    const QStringView num = TrimLow(rest.first(at));
    if (num.isEmpty() || !IsChnNum(num))
        return title;
    // The blank between number and title is passed over; any other character
    // after the suffix word already belongs to the title.
    qsizetype tailAt = at + s.size();
    if (tailAt < rest.size() && (rest[tailAt] == u' ' || rest[tailAt] == u'\u3000'))
        ++tailAt;
    const QStringView tail = TrimLow(rest.sliced(tailAt));
    // "第十二章 开端" becomes "第12章 开端". Exactly one blank is always placed before the title, so
    // "第十二章开端" also becomes "第12章 开端".
    return p.toString() + QString::number(ChnToInt(num)) + s.toString() + QLatin1Char(' ') + tail.toString();
}

