/*
 * Finds and learns the page furniture a scraper copied into a book's lines. FindPageMarks works on
 * one line: it takes the whole line when it is a frame, a line of script or an HTML comment;
 * otherwise it looks for any unit the marks are made of, takes a line of paging help whole, and
 * else gathers spans from four finders and merges them. LearnPageContinuations and
 * LearnFramedBanners read the whole book and return the texts of lines to drop, each trimmed by
 * trimmedLine, so a caller must compare them with trimmed lines. IsRuleLine puts the rule test to
 * the same trimming.
 */
#include "text/junk/page_marks.h"

namespace junk {

namespace {

struct NavWord {
    const char16_t *text;
    bool alone;   // enough on a line of its own
};
// Words marked true are enough for findNavigation to take a line of their own; the others count
// only beside a second navigation word.
const NavWord kNav[] = {
    {u"上一页", true},   {u"下一页", true},   {u"前一页", true},   {u"后一页", true},   {u"後一页", true},
    {u"上一頁", true},   {u"下一頁", true},   {u"前一頁", true},   {u"後一頁", true},   {u"后一頁", true},
    {u"回目录", true},   {u"回目錄", true},   {u"返回目录", true}, {u"返回目錄", true}, {u"加入书签", true},
    {u"加入書簽", true}, {u"返回书页", true}, {u"返回書頁", true}, {u"上一章", true},   {u"下一章", true},
    {u"上一節", true},   {u"下一節", true},   {u"上一节", true},   {u"下一节", true},   {u"回到顶部", true},
    {u"返回顶部", true}, {u"返回首页", true}, {u"返回书架", true}, {u"加入书架", true}, {u"投推荐票", true},
    {u"章节目录", false}, {u"目录", false},   {u"目　录", false}, {u"目 录", false},   {u"目錄", false},   {u"书签", false},   {u"書簽", false},
    {u"首页", false},   {u"尾页", false},   {u"推荐本书", false}, {u"返回", false},
};

// Tries every word at this position and keeps the longest; at "返回目录" both 返回 (2) and 返回目录 (4)
// match, so 4 is returned with alone set to true. When nothing matches it returns 0 and leaves
// *alone as it was.
int navAt(QStringView line, qsizetype at, bool *alone)
{
    int best = 0;
    for (const NavWord &w : kNav) {
        const QStringView t(w.text);
        if (t.size() > best && line.mid(at).startsWith(t)) {
            best = int(t.size());
            *alone = w.alone;
        }
    }
    return best;
}

bool navSeparator(char16_t c)
{
    return IsBlank(c) || IsDecoration(c) || IsOpenBracket(c) || IsCloseBracket(c) || IsClauseMark(c) ||
           c == u'»' || c == u'«' || c == u'>' || c == u'<' || c == u'｜';
}

// Runs of navigation words with only separators between them.
void findNavigation(QStringView line, QList<Span> &out)
{
    const qsizetype n = line.size();
    qsizetype i = 0;
    qsizetype runFrom = -1, runTo = -1;
    int words = 0;
    bool alone = false;
    // Called where a run ends. The run grows over the separators on both sides; it is taken when
    // it then fills the whole line and has an alone word or two words, or when it touches one end
    // with an alone word and at least two words. On a side that reaches the line's end the span
    // goes to that end; on the other side it keeps the run's own bounds. Example: "他说完了。上一页 下一页":
    // 。 is no separator, so the run stops after it, reaches the right end, and the span covers
    // both nav words through the end.
    const auto close = [&] {
        if (runFrom < 0)
            return;
        qsizetype a = runFrom, b = runTo;
        while (a > 0 && navSeparator(line[a - 1].unicode()))
            --a;
        while (b < n && navSeparator(line[b].unicode()))
            ++b;
        const bool whole = a == 0 && b == n;
        const bool atEdge = a == 0 || b == n;
        if ((whole && (alone || words >= 2)) || (atEdge && alone && words >= 2))
            out.append({whole ? 0 : (a == 0 ? 0 : runFrom), whole ? n : (b == n ? n : runTo)});
        runFrom = -1;
        words = 0;
        alone = false;
    };
    while (i < n) {
        bool a = false;
        const int len = navAt(line, i, &a);
        if (len > 0) {
            if (runFrom < 0)
                runFrom = i;
            runTo = i + len;
            ++words;
            alone = alone || a;
            i += len;
            continue;
        }
        // Separators neither end a run nor extend runTo; any other unit ends it.
        if (!navSeparator(line[i].unicode()))
            close();
        ++i;
    }
    close();
}

bool isDigit(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'０' && c <= u'９');
}

// 分节阅读 12
void findSectionMarks(QStringView line, QList<Span> &out)
{
    static const char16_t *const marks[] = {u"分节阅读", u"分節閱讀", u"分节閱讀", u"分節阅读"};
    for (const char16_t *m : marks) {
        qsizetype at = 0;
        while ((at = line.indexOf(QStringView(m), at)) >= 0) {
            // Each of the four marks is four units long; the mark is taken only with at least one
            // digit after it, and the search goes on from past what was read.
            qsizetype e = at + 4;
            while (e < line.size() && IsBlank(line[e].unicode()))
                ++e;
            const qsizetype digits = e;
            while (e < line.size() && isDigit(line[e].unicode()))
                ++e;
            if (e > digits)
                out.append({at, e});
            at = e;
        }
    }
}

bool hasSentenceEnd(QStringView text)
{
    for (QChar c : text)
        if (IsSentenceEnd(c.unicode()))
            return true;
    return false;
}

// 某人-->某书-->第一回 title
void findBreadcrumbs(QStringView line, QList<Span> &out)
{
    static const char16_t *const arrows[] = {u"-->", u"->", u"—>", u">>", u"»", u"＞＞", u"→", u"－－>", u"－>"};
    QList<Span> found;
    // At one position the first matching arrow in list order wins, which is why "-->" comes before
    // "->" and "－－>" before "－>"; the index then skips the whole arrow.
    for (qsizetype i = 0; i < line.size(); ++i) {
        for (const char16_t *a : arrows) {
            const QStringView t(a);
            if (line.mid(i).startsWith(t)) {
                found.append({i, i + t.size()});
                i += t.size() - 1;
                break;
            }
        }
    }
    if (found.isEmpty())
        return;
    // Everything before the last arrow must be short and hold no sentence end, which keeps
    // narration that happens to hold an arrow.
    const QStringView head = line.first(found.back().from);
    if (hasSentenceEnd(head) || head.size() > 60)
        return;
    const QStringView last = line.mid(found.back().to);
    // With a heading after the last arrow, the span runs from the line's first non-blank unit
    // through the blanks after the arrow, so "某人-->某书-->第一回 title" loses "某人-->某书-->" and keeps
    // "第一回 title".
    if (LooksLikeHeading(last)) {
        qsizetype e = found.back().to;
        while (e < line.size() && IsBlank(line[e].unicode()))
            ++e;
        qsizetype s = 0;
        while (s < line.size() && IsBlank(line[s].unicode()))
            ++s;
        out.append({s, e});
    } else if (found.size() >= 2 && last.size() <= 40 && !hasSentenceEnd(last)) {
        out.append({0, line.size()});
    }
}

// ------章节内容开始-------, 本章完, and bracketed (本章完) (未完待续…)
void findContentMarks(QStringView line, QList<Span> &out)
{
    static const char16_t *const whole[] = {u"章节内容开始", u"章节内容结束", u"正文开始", u"正文结束", u"本章完",
                                            u"本章结束", u"本章完结", u"内容开始", u"内容结束", u"本章未完",
                                            u"章节内容加载中", u"正文内容开始", u"本章節內容開始", u"本章内容开始"};
    // The line without blanks, decoration, brackets and sentence ends must equal a mark exactly,
    // so the mark inside a longer sentence is not taken whole here.
    QString bare;
    for (QChar c : line)
        if (!IsBlank(c.unicode()) && !IsDecoration(c.unicode()) && !IsOpenBracket(c.unicode()) &&
            !IsCloseBracket(c.unicode()) && !IsSentenceEnd(c.unicode()))
            bare += c;
    for (const char16_t *w : whole)
        if (bare == QStringView(w)) {
            out.append({0, line.size()});
            return;
        }
    static const char16_t *const opens[] = {u"本章完", u"未完待续", u"未完待續", u"本章结束", u"本章未完"};
    // A bracketed mark opens with any opening bracket but 《 or <, then optional blanks and one of
    // the opening words; the span ends at the matching closer, or at the line's end when none
    // follows, and the scan resumes there.
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char16_t c = line[i].unicode();
        if (!IsOpenBracket(c) || c == u'《' || c == u'<')
            continue;
        qsizetype p = i + 1;
        while (p < line.size() && IsBlank(line[p].unicode()))
            ++p;
        bool hit = false;
        for (const char16_t *o : opens)
            hit = hit || line.mid(p).startsWith(QStringView(o));
        if (!hit)
            continue;
        const qsizetype close = line.indexOf(QChar(ClosingOf(c)), p);
        out.append({i, close < 0 ? line.size() : close + 1});
        i = close < 0 ? line.size() : close;
    }
}

QStringView trimmedLine(QStringView line)
{
    qsizetype a = 0, b = line.size();
    while (a < b && IsBlank(line[a].unicode()))
        ++a;
    while (b > a && IsBlank(line[b - 1].unicode()))
        --b;
    return line.mid(a, b - a);
}

bool boxDrawing(char16_t c)
{
    return c >= 0x2500 && c <= 0x257F;
}

// ┌──────┐ and ├──┤: a frame a site drew around its notice.
bool frameLine(QStringView line)
{
    bool box = false;
    for (QChar c : line) {
        if (boxDrawing(c.unicode()))
            box = true;
        else if (!IsBlank(c.unicode()))
            return false;
    }
    return box;
}

// A line of the page's script: var x = …; $("div#…").hide(); });  }
bool codeLine(QStringView line)
{
    qsizetype a = 0, b = line.size();
    while (a < b && IsBlank(line[a].unicode()))
        ++a;
    while (b > a && IsBlank(line[b - 1].unicode()))
        --b;
    const QStringView t = line.mid(a, b - a);
    if (t.isEmpty())
        return false;
    // A comment of the script, whatever its words: //导航切换事件
    if (t.startsWith(u"//") && t.size() > 2 && t[2] != u'/')
        return true;
    // Han characters only inside the script's strings.
    bool inString = false;
    QChar quote;
    // Han, sentence ends and ， outside a quoted string mean prose, so $("div#导航").hide(); stays
    // code while a sentence holding = does not.
    for (QChar c : t) {
        if (inString) {
            if (c == quote)
                inString = false;
        } else if (c == u'"' || c == u'\'') {
            inString = true;
            quote = c;
        } else if (IsHan(c.unicode()) || IsSentenceEnd(c.unicode()) || c == u'，') {
            return false;
        }
    }
    if (t == u"}" || t == u"{" || t == u"});" || t == u"};" || t == u")};" || t == u"})" || t.startsWith(u"//") ||
        t.startsWith(u"/*"))
        return true;
    const bool codeEnd = t.endsWith(u';') || t.endsWith(u'{') || t.endsWith(u'}');
    const bool codeWords = t.contains(u"$(") || t.contains(u"function") || t.startsWith(u"var ") ||
                           t.startsWith(u"var&nbsp;") || t.startsWith(u"if(") || t.startsWith(u"if (") ||
                           t.contains(u"document.") || t.contains(u"window.") || t.contains(u").") ||
                           t.contains(u"=") || t.startsWith(u"}");
    // A call: setCookie("userReadSet",1,30);
    qsizetype k = 0;
    // The call test: an identifier of at least three ASCII-like units (folded, so full-width
    // letters count too, though the first unit must be ASCII), then "(" and a line ending ");".
    // For setCookie("userReadSet",1,30); k stops at 9, on the "(".
    while (k < t.size() && (IsAsciiAlnum(Fold(t[k].unicode())) || t[k] == u'_' || t[k] == u'$' || t[k] == u'.'))
        ++k;
    const bool call = k >= 3 && k < t.size() && t[k] == u'(' && t.endsWith(u");") && t[0].unicode() < 0x80;
    return (codeEnd && codeWords) || call;
}

// A line telling how to page the site: 温馨提示：按 回车键 返回书目，按 ←键 返回上一页，
// 按 →键 进入下一页。 Four navigation words or more, two of them enough on
// their own; no dialogue, no narration.
bool navigationHelp(QStringView line)
{
    int words = 0, alone = 0;
    for (qsizetype i = 0; i < line.size();) {
        const char16_t c = line[i].unicode();
        // A quote mark or narrative pronoun anywhere rejects the line before any words are
        // counted.
        if (IsQuoteMark(c) || IsStoryPronoun(c))
            return false;
        bool a = false;
        if (const int len = navAt(line, i, &a)) {
            ++words;
            alone += a;
            i += len;
        } else {
            ++i;
        }
    }
    return words >= 4 && alone >= 2;
}

} // namespace

QList<Span> FindPageMarks(QStringView line)
{
    QList<Span> out;
    const QStringView bare = trimmedLine(line);
    // <!--BookContent Start-->: a page's comment on a line of its own.
    if (frameLine(line) || codeLine(line) || (bare.startsWith(u"<!--") && bare.endsWith(u"-->"))) {
        out.append({0, line.size()});
        return out;
    }
    // Each shown mark holds one of these units, so a line with none returns empty without running
    // the finders; nav words such as 推荐本书 hold none of them.
    bool maybe = false;
    for (QChar ch : line) {
        switch (ch.unicode()) {
        case u'页': case u'頁': case u'录': case u'錄': case u'签': case u'簽': case u'章': case u'节': case u'節':
        case u'分': case u'>': case u'»': case u'→': case u'＞': case u'完': case u'续': case u'續': case u'开':
        case u'结': case u'顶': case u'架': case u'首': case u'票': case u'返': case u'內':
            maybe = true;
            break;
        default:
            break;
        }
        if (maybe)
            break;
    }
    if (!maybe)
        return out;
    if (navigationHelp(line)) {
        out.append({0, line.size()});
        return out;
    }
    findSectionMarks(line, out);
    findContentMarks(line, out);
    findBreadcrumbs(line, out);
    findNavigation(line, out);
    // The finders may cover the same units, so their spans are sorted and joined before returning.
    return Merged(out);
}

} // namespace junk

namespace junk {

namespace {

// "P(N)" with N a page number of one to three digits: P and N, or N = 0.
int pageNumber(QStringView key, QStringView *prefix)
{
    // Reads up to three digits leftwards from the unit before the closing bracket, folding
    // full-width digits; scale grows by ten per digit and n stays 0 when none are read. Example
    // "边城一(3)": n = 3, i stops on "(", the prefix is "边城一" and 3 is returned. Four digits leave a
    // digit at key[i], so 0 is returned, as for "P(0)" or a prefix shorter than two units.
    if (key.size() < 5 || key.size() > 50)
        return 0;
    const char16_t close = key.back().unicode();
    if (close != u')' && close != u'）')
        return 0;
    qsizetype i = key.size() - 2;
    int n = 0, scale = 1;
    while (i >= 0 && key.size() - 2 - i < 3) {
        const char16_t c = Fold(key[i].unicode());
        if (c < u'0' || c > u'9')
            break;
        n += (c - u'0') * scale;
        scale *= 10;
        --i;
    }
    if (i < 0 || scale == 1 || (key[i] != u'(' && key[i] != u'（'))
        return 0;
    *prefix = trimmedLine(key.first(i));
    return prefix->size() >= 2 ? n : 0;
}

} // namespace

QSet<QString> LearnPageContinuations(const QStringList &lines)
{
    QSet<QString> found;
    // Most books have no such line: one cheap look at every line's end first.
    QSet<QString> prefixes;
    // Only prefixes that appear with a page of 2 or more are kept, so a book without continuations
    // ends after this pass.
    for (const QString &line : lines) {
        QStringView prefix;
        if (pageNumber(trimmedLine(line), &prefix) >= 2)
            prefixes.insert(prefix.toString());
    }
    if (prefixes.isEmpty())
        return found;
    // A prefix counts once the book has shown it as a page's first header
    // (P or P(1)) before the continuation.
    QSet<QString> opened;
    for (const QString &line : lines) {
        const QStringView key = trimmedLine(line);
        if (key.isEmpty() || key.size() > 50)
            continue;
        QStringView prefix;
        const int n = pageNumber(key, &prefix);
        // n of 0 stands for a key that is not "P(N)" at all, which is then tried whole as an
        // opener "P"; n of 1 is the opener "P(1)". A continuation is collected only after its
        // opener appears, and the opener lines themselves are never returned.
        if (n == 0 || n == 1) {
            const QString p = (n == 1 ? prefix : key).toString();
            if (prefixes.contains(p))
                opened.insert(p);
        } else if (opened.contains(prefix.toString())) {
            found.insert(key.toString());
        }
    }
    return found;
}

namespace {

bool frameMark(char16_t c)
{
    switch (c) {
    case u'*': case u'＊': case u'│': case u'┃': case u'║': case u'|': case u'｜': case u'#': case u'※':
    case u'☆': case u'★': case u'◆': case u'◇': case u'■': case u'□':
        return true;
    default:
        return false;
    }
}

// A rule of one repeated mark, or of box drawing: ******** ======== ┌────┐
bool ruleLine(QStringView key)
{
    // Every unit must be the first unit, box drawing or blank, and the first must be a frame mark,
    // =, -, ~ (in either width) or box drawing; five units at the least.
    if (key.size() < 5)
        return false;
    for (QChar ch : key) {
        const char16_t c = ch.unicode();
        if (!(c == key[0].unicode() || (c >= 0x2500 && c <= 0x257F) || IsBlank(c)))
            return false;
    }
    const char16_t c = key[0].unicode();
    return frameMark(c) || c == u'=' || c == u'＝' || c == u'-' || c == u'－' || c == u'~' || c == u'～' ||
           (c >= 0x2500 && c <= 0x257F);
}

// A line between two marks of a frame: *  text  *, │text│
// (or nothing but a wide blank: *                  *)
bool framedLine(QStringView key)
{
    // Both ends must be the same frame mark; any content inside is enough.
    if (key.size() < 3 || !frameMark(key.front().unicode()) || key.back() != key.front())
        return false;
    const QStringView inside = key.mid(1, key.size() - 2);
    if (HasContent(inside))
        return true;
    // Without content, the inside must be all blank and six units or more.
    int run = 0;
    for (QChar c : inside) {
        run = IsBlank(c.unicode()) ? run + 1 : 0;
        if (run >= 3)
            return inside.size() >= 6 && !ruleLine(inside.trimmed()) && inside.trimmed().isEmpty();
    }
    return false;
}

} // namespace

QSet<QString> LearnFramedBanners(const QStringList &lines)
{
    QSet<QString> found;
    const qsizetype n = lines.size();
    for (qsizetype i = 0; i < n;) {
        // Lines that are not framed are skipped one by one until a run starts.
        if (!framedLine(trimmedLine(lines[i]))) {
            ++i;
            continue;
        }
        // The run of framed lines (blank lines between them belong to it).
        qsizetype e = i, framed = 0;
        const char16_t mark = trimmedLine(lines[i]).front().unicode();
        qsizetype last = i;
        // Blank lines are passed over; the run stops at the first non-blank line that is not
        // framed or opens with another mark, and last keeps the last framed line, so trailing
        // blanks fall outside the run.
        for (qsizetype k = i; k < n; ++k) {
            const QStringView key = trimmedLine(lines[k]);
            if (key.isEmpty())
                continue;
            if (!framedLine(key) || key.front().unicode() != mark)
                break;
            ++framed;
            last = k;
        }
        e = last + 1;
        // Three framed lines are needed; fewer leave the lines to the story.
        if (framed >= 3) {
            // With the rules that close the frame above and below.
            qsizetype a = i, b = e;
            while (a > 0 && trimmedLine(lines[a - 1]).isEmpty())
                --a;
            // (only long ones: a short rule is a story's break between scenes)
            if (a > 0 && ruleLine(trimmedLine(lines[a - 1])) && trimmedLine(lines[a - 1]).size() >= 10)
                found.insert(trimmedLine(lines[a - 1]).toString());
            while (b < n && trimmedLine(lines[b]).isEmpty())
                ++b;
            if (b < n && ruleLine(trimmedLine(lines[b])) && trimmedLine(lines[b]).size() >= 10)
                found.insert(trimmedLine(lines[b]).toString());
            // Every non-blank line of the run is returned trimmed, the blank ones inside it are
            // not.
            for (qsizetype k = i; k < e; ++k)
                if (!trimmedLine(lines[k]).isEmpty())
                    found.insert(trimmedLine(lines[k]).toString());
        }
        // e is past at least the run's first line, so the loop always advances.
        i = e;
    }
    return found;
}

bool IsRuleLine(QStringView line)
{
    return ruleLine(trimmedLine(line));
}

} // namespace junk
