#include "text/smart_headings.h"

#include "text/chinese_numerals.h"
#include "text/headings.h"

#include <QHash>
#include <QSet>
#include <QRegularExpression>

#include <algorithm>
#include <array>

namespace {

// Numerals as books write them: Arabic (half and full width) and Chinese,
// with the variants 两 and ○ that the strict rules do not know.
#define NUM "[0-9０-９零〇○一二两三四五六七八九十百千万]{1,9}"
#define BLANK "[\\s\\x{3000}]"

enum class Kind { Chapter, Volume, VolumeAndChapter, Matter };

// How a shape numbers its headings; chapters of one style form one sequence.
enum class Style { None, Di, JuanDot, Digits, Latin };

struct Row {
    const char *what;     // what the row recognises, as a reader would say it
    Kind kind;
    Style style;
    const char *pattern;  // groups: prefix, vol, head, num, suf, title (each optional)
};

// The heading shapes, most specific first; a line takes the first row it fits.
const Row kRows[] = {
    {"volume and chapter on one line: 第一季 第一卷 七星鲁王 第一章 血尸, 第十一册第八十二章海洋之心",
     Kind::VolumeAndChapter, Style::Di,
     "^(?<prefix>[^第]{0,16}?)" BLANK "*(?<vol>第" NUM "[卷部册季篇集](?:" BLANK "*第" NUM "[卷部册季篇集])?[^第]{0,20}?)" BLANK
     "*(?<head>第(?<num>" NUM ")(?<suf>[章回节话]))(?<title>.{0,40})$"},
    {"第N章/回/节/话 with an optional prefix: 正文 第一回, 《》目录 第一回, the book's name before it",
     Kind::Chapter, Style::Di,
     "^(?<prefix>[^第]{0,16}?)" BLANK "*(?<head>第(?<num>" NUM ")(?<suf>[章回节话]))(?<title>.{0,40})$"},
    {"a volume of its own: 第一卷 xx, 第二部, 第三册, 第一季, 上篇 as 第N篇, 第N集",
     Kind::Volume, Style::None,
     "^(?<prefix>[^第]{0,16}?)" BLANK "*(?<vol>第(?<num>" NUM ")(?<suf>[卷部册季篇集]).{0,25})$"},
    {"卷一‧周鄭交質: the volume and the piece's title on one line",
     Kind::VolumeAndChapter, Style::JuanDot,
     "^(?<prefix>[^卷]{0,12}?)(?<vol>卷(?<num>" NUM "))[‧·．.、](?<title>.{1,40})$"},
    {"a number with a period or a blank: 2．寂静的春天, 1. , 27 伊文斯 (never 1、物理学 or 1989.03.21)",
     Kind::Chapter, Style::Digits,
     "^(?<head>(?<num>[0-9０-９]{1,4}))(?:" BLANK "*[.．]" BLANK "*|" BLANK "+)(?<title>[^0-9０-９\\s].{0,30})?$"},
    {"a Latin word and a number: part1 被抛弃了, Chapter 12, part 6 跟班微微",
     Kind::Chapter, Style::Latin,
     "^(?<head>(?i:part|chapter|chap)" BLANK "*(?<num>[0-9]{1,4}))(?<title>(?:[\\s\\x{3000}:：.．].{0,30})?)$"},
    {"front and back matter: 序, 楔子, 引子, 尾声, 后记, 番外, 附录",
     Kind::Matter, Style::None,
     "^(?<prefix>[^第]{0,16}?)" BLANK "*(?<head>序章|序言|序|楔子|引子|尾声|后记|番外篇|番外(?:" NUM ")?|附录(?:" NUM
     ")?)(?<title>(?:[\\s\\x{3000}:：].{0,30})?)$"},
};
constexpr int kRowCount = int(std::size(kRows));

// Lines longer than this are paragraphs; only a glued heading is looked for.
constexpr int kLongestHeading = 60;

const QRegularExpression &rowExpression(int row)
{
    static const std::array<QRegularExpression, kRowCount> compiled = [] {
        std::array<QRegularExpression, kRowCount> out;
        for (int k = 0; k < kRowCount; ++k) {
            out[k] = QRegularExpression(QString::fromUtf8(kRows[k].pattern));
            out[k].optimize();
        }
        return out;
    }();
    return compiled[row];
}

// A watermark left after a title: a bracket holding an address or "尽在".
const QRegularExpression &watermark()
{
    static const QRegularExpression re(QStringLiteral("[\\[【(（][^\\]】)）]*(?:www|尽在|\\.com|\\.net)[^\\]】)）]*[\\]】)）]?"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

bool isBlank(QChar c)
{
    return c.unicode() <= 0x20 || c == u'\u3000';
}

QString trimAll(QStringView s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && isBlank(s[b]))
        ++b;
    while (e > b && isBlank(s[e - 1]))
        --e;
    return s.sliced(b, e - b).toString();
}

bool isNumeralChar(QChar c)
{
    static const QString chars = QStringLiteral("0123456789０１２３４５６７８９零〇○一二两三四五六七八九十百千万");
    return chars.contains(c);
}

int numberOf(QStringView text)
{
    QString t;
    t.reserve(text.size());
    for (QChar c : text) {
        if (c.unicode() >= 0xFF10 && c.unicode() <= 0xFF19)
            t += QChar(u'0' + (c.unicode() - 0xFF10));
        else if (c == u'○')
            t += u'〇';
        else if (c == u'两')
            t += u'二';
        else
            t += c;
    }
    bool ok = false;
    const int v = t.toInt(&ok);
    return ok ? v : ChnToInt(t);
}

// A title that reads as a sentence is story text that happens to start like
// a heading (第三十八回林潇湘魁夺菊花诗薛蘅芜讽和螃蟹咏——).
bool readsAsSentence(const QString &title)
{
    if (title.contains(u'。'))
        return true;
    static const QStringList endings{QStringLiteral("——"), QStringLiteral("，"), QStringLiteral("、"),
                                     QStringLiteral("；"), QStringLiteral("："), QStringLiteral("…"),
                                     QStringLiteral("”"), QStringLiteral("」"), QStringLiteral("！"),
                                     QStringLiteral("？")};
    for (const QString &e : endings)
        if (title.endsWith(e))
            return true;
    return false;
}

struct Candidate {
    int line = 0;
    int row = 0;
    int number = 0;
    QString family;       // style and suffix: one sequence
    QString prefix;
    QString volume;       // a volume named on the same line
    QString title;        // the clean heading text
    QString arabic;       // the same with the number in Arabic digits
    int offset = 0;       // > 0: the heading starts inside the line, here
    QString rest;         // glued headings: paragraph text after the title
    QString headingLine;  // glued headings: the heading as it stood in the line
};

QString cleanTitle(QString head, const QString &title)
{
    head.replace(u'○', u'〇');
    QString t = trimAll(title);
    while (!t.isEmpty() && (t.front() == u':' || t.front() == u'：' || t.front() == u'.' || t.front() == u'．'))
        t = trimAll(QStringView(t).sliced(1));
    t = trimAll(QString(t).remove(watermark()));
    return t.isEmpty() ? head : head + QLatin1Char(' ') + t;
}

bool fromMatch(const QRegularExpressionMatch &m, int row, int line, Candidate &c)
{
    const Row &r = kRows[row];
    c.line = line;
    c.row = row;
    c.prefix = trimAll(m.captured(u"prefix"));
    const QString rawTitle = m.captured(u"title");
    if (r.kind == Kind::Volume) {
        const QString vol = trimAll(QString(m.captured(u"vol")).remove(watermark()));
        if (readsAsSentence(vol))
            return false;
        c.volume = vol;
        c.number = numberOf(m.captured(u"num"));
        return true;
    }
    if (readsAsSentence(trimAll(rawTitle)))
        return false;
    const QString head = trimAll(m.captured(u"head"));
    c.number = numberOf(m.captured(u"num"));
    c.volume = trimAll(m.captured(u"vol"));
    switch (r.style) {
    case Style::Di: c.family = QStringLiteral("第") + m.captured(u"suf"); break;
    case Style::JuanDot: c.family = QStringLiteral("卷‧"); break;
    case Style::Digits: c.family = QStringLiteral("1."); break;
    case Style::Latin: c.family = QStringLiteral("part"); break;
    case Style::None: break;
    }
    if (r.style == Style::JuanDot)
        c.title = trimAll(rawTitle);
    else
        c.title = cleanTitle(head, rawTitle);
    c.arabic = r.style == Style::Di ? cleanTitle(QStringLiteral("第%1%2").arg(c.number).arg(m.captured(u"suf")), rawTitle)
                                    : c.title;
    return !c.title.isEmpty();
}

// A heading glued inside a paragraph: "…别。    第一章    看着眼前…",
// "…始了。###第四章  通天（1）". It follows a run of blanks or a "#" and is
// itself followed by a blank or the end of the line.
bool gluedHeading(const QString &line, int index, Candidate &c)
{
    for (qsizetype k = line.indexOf(u'第', 1); k > 0; k = line.indexOf(u'第', k + 1)) {
        const QChar before = line[k - 1];
        const bool afterBlanks = k >= 2 && isBlank(before) && isBlank(line[k - 2]);
        if (!afterBlanks && before != u'#' && !(before == u'\u3000'))
            continue;
        qsizetype e = k + 1;
        while (e < line.size() && e - k <= 9 && isNumeralChar(line[e]))
            ++e;
        if (e == k + 1 || e >= line.size() || !QStringLiteral("章回节").contains(line[e]))
            continue;
        const qsizetype afterHead = e + 1;
        if (afterHead < line.size() && !isBlank(line[afterHead]))
            continue;
        // Text before the heading must be more than blanks and marks.
        qsizetype start = k;
        while (start > 0 && (isBlank(line[start - 1]) || line[start - 1] == u'#'))
            --start;
        if (start == 0)
            continue;
        const QString head = line.mid(k, afterHead - k);
        qsizetype afterStart = afterHead;
        while (afterStart < line.size() && isBlank(line[afterStart]))
            ++afterStart;
        const QString after = trimAll(QStringView(line).sliced(afterHead));
        QString title, rest;
        qsizetype headingEnd = line.size();
        if (after.size() <= 30) {
            title = after;
        } else {
            // A short title ends at a run of two blanks; the paragraph follows.
            qsizetype gap = -1;
            for (qsizetype i = 0; i + 1 < qMin<qsizetype>(after.size(), 31); ++i)
                if (isBlank(after[i]) && isBlank(after[i + 1])) {
                    gap = i;
                    break;
                }
            if (gap > 0)
                title = after.left(gap);
            rest = trimAll(QStringView(after).sliced(gap > 0 ? gap : 0));
            headingEnd = gap > 0 ? afterStart + gap : afterHead;
        }
        if (readsAsSentence(trimAll(title)))
            continue;
        c.line = index;
        c.row = 1;
        c.number = numberOf(QStringView(line).sliced(k + 1, e - k - 1));
        c.family = QStringLiteral("第") + line[e];
        c.title = cleanTitle(head, title);
        c.arabic = cleanTitle(QStringLiteral("第%1%2").arg(c.number).arg(line[e]), title);
        c.offset = int(start);
        c.rest = rest;
        c.headingLine = trimAll(QStringView(line).sliced(k, headingEnd - k));
        return true;
    }
    return false;
}

// Whether any row could fit: most lines of a book hold none of the marks,
// and this keeps the expressions off them.
bool mayBeHeading(QStringView t)
{
    const QChar first = t.front();
    if ((first >= u'0' && first <= u'9') || (first >= u'０' && first <= u'９'))
        return true;
    const QChar lower = first.toLower();
    if (lower == u'p' || lower == u'c')
        return true;
    static const QString marks = QStringLiteral("第卷序楔引尾后番附");
    for (QChar c : t)
        if (marks.contains(c))
            return true;
    return false;
}

struct Link {
    int length = 0;
    int previous = -1;   // candidate index before this one in its chain
};

QList<int> unwind(const QHash<int, Link> &links, int last)
{
    QList<int> chain;
    for (int at = last; at >= 0; at = links[at].previous)
        chain.prepend(at);
    return chain;
}

// Numbered shapes that also occur in plain text (lists, dates, "part 2"):
// the longest chain, in line order, whose numbers rise by one or two (a
// missing chapter) and never start again.
QList<int> consecutiveChain(const QList<Candidate> &all, const QList<int> &members)
{
    QHash<int, int> bestEnding;   // number -> candidate ending the best chain so far
    QHash<int, Link> links;
    int overall = -1;
    for (int index : members) {
        const int k = all[index].number;
        Link link{1, -1};
        for (int before : {k - 1, k - 2}) {
            const auto it = bestEnding.constFind(before);
            if (it != bestEnding.cend() && links[*it].length + 1 > link.length)
                link = Link{links[*it].length + 1, *it};
        }
        links.insert(index, link);
        const auto it = bestEnding.constFind(k);
        if (it == bestEnding.cend() || links[*it].length <= link.length)
            bestEnding.insert(k, index);   // ties go to the later line
        if (overall < 0 || links[overall].length <= link.length)
            overall = index;
    }
    return unwind(links, overall);
}

// Shapes that rarely occur by chance (第N章): the longest chain whose numbers
// rise, by any step, and may start again at 1 after any heading (volumes that
// count their chapters afresh); repeats allows the same number again
// (卷一‧a, 卷一‧b). A prefix maximum over the numbers keeps it n log n.
QList<int> risingChain(const QList<Candidate> &all, const QList<int> &members, bool repeats)
{
    QList<int> numbers;
    numbers.reserve(members.size());
    for (int index : members)
        numbers.append(all[index].number);
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    const int m = int(numbers.size());
    // Fenwick tree of (length, candidate) for the best chain ending at each number.
    QList<std::pair<int, int>> tree(m + 1, {0, -1});
    const auto bestBelow = [&](int rank) {   // best over ranks [0, rank)
        std::pair<int, int> best{0, -1};
        for (int i = rank; i > 0; i -= i & -i)
            if (tree[i].first >= best.first)
                best = tree[i];
        return best;
    };
    const auto record = [&](int rank, std::pair<int, int> value) {
        for (int i = rank + 1; i <= m; i += i & -i)
            if (value.first >= tree[i].first)
                tree[i] = value;
    };
    QHash<int, Link> links;
    std::pair<int, int> overall{0, -1};
    for (int index : members) {
        const int k = all[index].number;
        const int rank = int(std::lower_bound(numbers.begin(), numbers.end(), k) - numbers.begin());
        std::pair<int, int> from = bestBelow(repeats ? rank + 1 : rank);
        if (k <= 1 && overall.first > from.first)
            from = overall;
        const Link link{from.first + 1, from.second};
        links.insert(index, link);
        record(rank, {link.length, index});
        if (link.length >= overall.first)
            overall = {link.length, index};
    }
    return unwind(links, overall.second);
}

bool blankBetween(const QStringList &lines, int from, int to)
{
    for (int i = from + 1; i < to; ++i)
        if (!CleanLine(lines[i]).isEmpty())
            return false;
    return true;
}

} // namespace

SmartHeadings FindSmartHeadings(const QStringList &lines)
{
    SmartHeadings out;
    const int n = int(lines.size());

    QList<Candidate> all;
    for (int i = 0; i < n; ++i) {
        const QStringView t = CleanLine(lines[i]);
        if (t.isEmpty())
            continue;
        Candidate c;
        if (t.size() > kLongestHeading) {
            if (t.contains(u'第') && gluedHeading(lines[i], i, c))
                all.append(c);
            continue;
        }
        if (!mayBeHeading(t))
            continue;
        const QString line = t.toString();
        for (int row = 0; row < kRowCount; ++row) {
            const QRegularExpressionMatch m = rowExpression(row).match(line);
            if (!m.hasMatch())
                continue;
            if (fromMatch(m, row, i, c))
                all.append(c);
            break;
        }
        if (c.title.isEmpty() && c.volume.isEmpty() && t.contains(u'第') && gluedHeading(lines[i], i, c))
            all.append(c);
    }

    // The chapter sequence: of every numbering style, the longest chain.
    QHash<QString, QList<int>> families;
    QStringList order;
    for (int k = 0; k < all.size(); ++k) {
        if (all[k].family.isEmpty())
            continue;
        if (!families.contains(all[k].family))
            order << all[k].family;
        families[all[k].family].append(k);
    }
    QList<int> chain;
    QString chosen;
    for (const QString &family : order) {
        const QList<int> &members = families[family];
        const Style style = kRows[all[members.front()].row].style;
        const QList<int> c = style == Style::Di || style == Style::JuanDot
                                 ? risingChain(all, members, style == Style::JuanDot)
                                 : consecutiveChain(all, members);
        // Plain numbers are everywhere in text (lists, dates): they count only
        // as a rising run of at least three spread through the book.
        if (style == Style::Digits || style == Style::Latin) {
            const int span = c.isEmpty() ? 0 : all[c.back()].line - all[c.front()].line;
            if (c.size() < 3 || (n >= 60 && span < n / 3))
                continue;
        }
        if (c.size() > chain.size()) {
            chain = c;
            chosen = family;
        }
    }
    if (chain.size() < 2)
        return out;

    // The prefix most headings carry (正文, 《》目录, the book's name): matter
    // and volumes count only with it or with none.
    QHash<QString, int> prefixes;
    for (int k : chain)
        ++prefixes[all[k].prefix];
    QString usual;
    for (auto it = prefixes.cbegin(); it != prefixes.cend(); ++it)
        if (it.value() > prefixes.value(usual, 0) || (it.value() == prefixes.value(usual, 0) && it.key() < usual))
            usual = it.key();
    const auto prefixFits = [&usual](const Candidate &c) { return c.prefix.isEmpty() || c.prefix == usual; };

    QList<int> taken;
    for (int k : chain)
        if (prefixFits(all[k]))
            taken.append(k);
    // A heading repeated on the next non-blank line (第二章 火灶房, then 第二章):
    // one chapter, at the later line, which keeps the longer title.
    const QList<int> &members = families[chosen];
    QSet<int> inChain(taken.cbegin(), taken.cend());
    for (qsizetype m = 1; m < members.size(); ++m) {
        Candidate &later = all[members[m]];
        const Candidate &earlier = all[members[m - 1]];
        if (earlier.number != later.number || later.offset != 0 || !blankBetween(lines, earlier.line, later.line))
            continue;
        if (!inChain.contains(members[m]) && inChain.contains(members[m - 1])) {
            inChain.remove(members[m - 1]);
            inChain.insert(members[m]);
        }
        if (later.title.size() < earlier.title.size()) {
            later.title = earlier.title;
            later.arabic = earlier.arabic;
        }
    }
    taken.clear();
    for (int k : members)
        if (inChain.contains(k))
            taken.append(k);
    // Headings with nothing but blank lines before the next one are a table
    // of contents (or empty chapters): no chapter of their own.
    {
        QList<int> kept;
        for (qsizetype m = 0; m < taken.size(); ++m) {
            const int end = m + 1 < taken.size() ? all[taken[m + 1]].line : n;
            if (all[taken[m]].offset > 0 || !blankBetween(lines, all[taken[m]].line, end) ||
                (m + 1 < taken.size() && all[taken[m + 1]].line == all[taken[m]].line))
                kept.append(taken[m]);
        }
        taken = kept;
    }
    for (int k = 0; k < all.size(); ++k) {
        const Row &r = kRows[all[k].row];
        if ((r.kind == Kind::Matter || (r.kind == Kind::Volume && chosen != QStringLiteral("卷‧"))) &&
            all[k].offset == 0 && prefixFits(all[k]))
            taken.append(k);
    }
    std::sort(taken.begin(), taken.end(), [&all](int a, int b) {
        return all[a].line != all[b].line ? all[a].line < all[b].line : all[a].row < all[b].row;
    });

    // Glued headings get lines of their own; every later line moves down.
    QList<int> shift(n + 1, 0);
    QHash<int, const Candidate *> splits;
    for (int k : taken)
        if (all[k].offset > 0)
            splits.insert(all[k].line, &all[k]);
    out.lines.reserve(n + 2 * splits.size());
    for (int i = 0; i < n; ++i) {
        shift[i] = int(out.lines.size()) - i;
        const auto s = splits.constFind(i);
        if (s == splits.cend()) {
            out.lines.append(lines[i]);
            continue;
        }
        const Candidate &c = **s;
        out.lines.append(lines[i].left(c.offset));
        out.lines.append(c.headingLine);
        if (!c.rest.isEmpty())
            out.lines.append(c.rest);
    }

    QString lastVolume;
    for (int k : taken) {
        const Candidate &c = all[k];
        const int at = c.line + shift[c.line] + (c.offset > 0 ? 1 : 0);
        if (!c.volume.isEmpty() && c.volume != lastVolume) {
            out.volumes.append(SmartEntry{at, c.volume, c.volume});
            lastVolume = c.volume;
        }
        if (!c.title.isEmpty() && kRows[c.row].kind != Kind::Volume)
            out.chapters.append(SmartEntry{at, c.title, c.arabic.isEmpty() ? c.title : c.arabic});
    }
    return out;
}
