/*
 * Finds the stretches of a line that a site added rather than the story: site words and names
 * around an address, whole clauses made of site words, watermarks split by marks, and site names
 * in brackets. Matching runs on a Skeleton, which is the folded line without decoration, and every
 * result is mapped back to positions in the line through Skeleton::src. WidenOverSiteWords grows
 * an anchor one step at a time until no step changes it. FindSiteWordJunk judges clauses with
 * scoreClause and siteClause. LearnGluedSiteNames counts candidate names over a whole book first,
 * so that FindGluedSiteNames can then find them in each line.
 */
#include "text/junk/site_words.h"

using namespace Qt::StringLiterals;

namespace junk {

namespace {

// The folded line without its decoration (◇欢◇迎 reads 欢迎), each unit
// remembering where it stood.
struct Skeleton {
    // Folded units that were kept, in line order.
    QString text;
    // src[k] is the line index of text[k]; it is strictly ascending and as long as text, which is
    // what lets at() use a binary search.
    QList<qsizetype> src;

    Skeleton(QStringView line)
    {
        text.reserve(line.size());
        src.reserve(line.size());
        for (qsizetype i = 0; i < line.size(); ++i) {
            const char16_t c = line[i].unicode();
            // '/', '-' and '_' stay in the skeleton even when they count as decoration.
            if (IsDecoration(c) && c != u'/' && c != u'-' && c != u'_')
                continue;
            text += QChar(Fold(c));
            src.append(i);
        }
    }
    // The first skeleton unit at or after source position i.
    qsizetype at(qsizetype i) const
    {
        // Gives src.size() when i lies past every kept unit. For example, with src {0, 2, 3}, i =
        // 1 gives 1 and i = 4 gives 3.
        return std::lower_bound(src.cbegin(), src.cend(), i) - src.cbegin();
    }
};

bool skippable(char16_t c)
{
    return IsBlank(c) || IsDecoration(c);
}

// On true, len covers the match starting at p. A filler counts only when the run of fillers that
// starts there is followed by a non-filler site word, a site name or an open bracket, and len then
// covers the fillers alone, so the following word is taken on the next step.
bool wordAt(QStringView sk, qsizetype p, int &len, WordWeight &weight)
{
    len = SiteWordAt(sk, p, &weight);
    if (len == 0)
        return false;
    if (weight != WordWeight::Filler)
        return true;
    // Fillers only between site words: 于 in 下载于【某某网】
    qsizetype q = p + len;
    int more = 0;
    WordWeight w;
    while ((more = SiteWordAt(sk, q, &w)) > 0 && w == WordWeight::Filler)
        q += more;
    // more == 0 means the loop stopped at no word at all; more > 0 means a non-filler word
    // follows, which is accepted.
    if (more == 0 && SiteNameAt(sk, q) == 0 && !(q < sk.size() && IsOpenBracket(sk[q].unicode())))
        return false;
    len = int(q - p);
    return true;
}

// The leftward mirror of wordAt, with end as an exclusive end; a filler here needs a site word or
// name before it, and an open bracket does not count.
bool wordBefore(QStringView sk, qsizetype end, int &len, WordWeight &weight)
{
    len = SiteWordEndingAt(sk, end, &weight);
    if (len == 0)
        return false;
    if (weight != WordWeight::Filler)
        return true;
    qsizetype q = end - len;
    int more = 0;
    WordWeight w;
    while ((more = SiteWordEndingAt(sk, q, &w)) > 0 && w == WordWeight::Filler)
        q -= more;
    if (more == 0 && SiteNameEndingAt(sk, q) == 0)
        return false;
    len = int(end - q);
    return true;
}

} // namespace

// Works in skeleton positions, where to is exclusive. Each pass tries one step rightwards, one
// step leftwards and one enclosing bracket pair, and the loop stops after a pass that changed
// nothing. Blanks are crossed only when something is taken beyond them.
Widened WidenOverSiteWords(QStringView line, Span anchor)
{
    const Skeleton s(line);
    const QStringView sk = s.text;
    const qsizetype n = sk.size();
    // The anchor's end maps to the first kept unit at or after it, so it stays exclusive.
    qsizetype from = s.at(anchor.from);
    qsizetype to = s.at(anchor.to);
    Widened out;
    bool changed = true;
    while (changed) {
        changed = false;
        // Rightwards.
        qsizetype q = to;
        while (q < n && IsBlank(sk[q].unicode()))
            ++q;
        int len = 0;
        WordWeight weight = WordWeight::None;
        if (q < n) {
            if (wordAt(sk, q, len, weight)) {
                to = q + len;
                // Only strong words are counted; weak ones and fillers still widen the span.
                out.strongWords += weight == WordWeight::Strong;
                changed = true;
            } else if ((len = SiteNameAt(sk, q)) > 0) {
                to = q + len;
                changed = true;
            } else if (IsClauseMark(sk[q].unicode())) {
                qsizetype r = q + 1;
                while (r < n && IsBlank(sk[r].unicode()))
                    ++r;
                if (r < n && wordAt(sk, r, len, weight) && weight != WordWeight::Filler) {
                    to = r + len;
                    out.strongWords += weight == WordWeight::Strong;
                    changed = true;
                }
            }
        }
        // Leftwards.
        q = from;
        while (q > 0 && IsBlank(sk[q - 1].unicode()))
            --q;
        if (q > 0) {
            // A name first: 某某小说网 is one name, not 小说网 after two strangers.
            if ((len = SiteNameEndingAt(sk, q)) > 0) {
                from = q - len;
                changed = true;
            } else if (wordBefore(sk, q, len, weight)) {
                from = q - len;
                out.strongWords += weight == WordWeight::Strong;
                changed = true;
            } else if (IsClauseMark(sk[q - 1].unicode())) {
                qsizetype r = q - 1;
                while (r > 0 && IsBlank(sk[r - 1].unicode()))
                    --r;
                if (r > 0 && wordBefore(sk, r, len, weight) && weight != WordWeight::Filler) {
                    from = r - len;
                    out.strongWords += weight == WordWeight::Strong;
                    changed = true;
                }
            }
        }
        // A bracket pair around it: 【…】 (…)
        qsizetype a = from, b = to;
        while (a > 0 && IsBlank(sk[a - 1].unicode()))
            --a;
        while (b < n && IsBlank(sk[b].unicode()))
            ++b;
        // The two ends must form a real pair: the unit after the span must be the closing bracket
        // of the unit before it.
        if (a > 0 && b < n && IsOpenBracket(sk[a - 1].unicode()) && ClosingOf(sk[a - 1].unicode()) == sk[b].unicode()) {
            from = a - 1;
            to = b + 1;
            out.bracketed = true;
            changed = true;
        }
    }
    // Maps back to the line: from == n means no kept unit lies at or after the anchor, and to == 0
    // means none before its end. The min and max on the next two lines then restore the anchor's
    // own bounds, so the result never shrinks below the anchor.
    Span span{from < n ? s.src[from] : line.size(), to > 0 ? s.src[to - 1] + 1 : 0};
    span.from = std::min(span.from, anchor.from);
    span.to = std::max(span.to, anchor.to);
    // Decoration right around it belongs to the watermark: ◇BOOK.ABCD.COM◇
    while (span.from > 0 && IsDecoration(line[span.from - 1].unicode()) && line[span.from - 1] != u'—')
        --span.from;
    while (span.to < line.size() && IsDecoration(line[span.to].unicode()))
        ++span.to;
    out.span = span;
    return out;
}

// The span begins a sentence when it starts the line or follows a blank, a sentence end, a closing
// bracket or a clause mark; only then does it swallow the marks and tildes after it.
Span WithTrailingMarks(QStringView line, Span span)
{
    const qsizetype n = line.size();
    const bool opensSentence = span.from == 0 || IsBlank(line[span.from - 1].unicode()) ||
                               IsSentenceEnd(line[span.from - 1].unicode()) ||
                               IsCloseBracket(line[span.from - 1].unicode()) ||
                               IsClauseMark(line[span.from - 1].unicode());
    if (opensSentence) {
        qsizetype e = span.to;
        while (e < n && (IsSentenceEnd(line[e].unicode()) || IsClauseMark(line[e].unicode()) ||
                         line[e] == u'~' || line[e] == u'～'))
            ++e;
        span.to = e;
    }
    // A span that ends the line takes the blanks before it; one that opens
    // it, the blanks after it.
    qsizetype e = span.to;
    while (e < n && IsBlank(line[e].unicode()))
        ++e;
    // Only blanks are left after the span, so it runs to the line's end.
    if (e == n) {
        span.to = n;
        while (span.from > 0 && IsBlank(line[span.from - 1].unicode()))
            --span.from;
    }
    return span;
}

namespace {

// Counts for one clause: strong and weak site words or names, units covered by them, units matched
// by nothing, and whether story text was seen.
struct ClauseScore {
    int strong = 0, weak = 0, covered = 0, unknown = 0;
    int leading = 0;   // unknown characters before the first word
    // Set at the first quote mark or story pronoun; scoring stops there, so the other counts are
    // partial.
    bool story = false;
};

// With names false, site names are not matched, so only site words and ASCII runs cover units; the
// split-watermark search uses it that way.
ClauseScore scoreClause(QStringView sk, bool names = true)
{
    ClauseScore c;
    qsizetype p = 0;
    const qsizetype n = sk.size();
    while (p < n) {
        const char16_t ch = sk[p].unicode();
        if (IsQuoteMark(ch) || IsStoryPronoun(ch)) {
            c.story = true;
            return c;
        }
        // A book's title in a slogan (《某书》最新章节由某某网首发) is no story.
        if (ch == u'《') {
            const qsizetype close = sk.indexOf(u'》', p);
            // Only the title's inside counts as covered, and only when its 》 lies within 20 units
            // of the 《.
            if (close > p && close - p <= 20) {
                c.covered += close - p - 1;
                p = close + 1;
                continue;
            }
        }
        if (skippable(ch) || IsSentenceEnd(ch) || IsClauseMark(ch) || IsOpenBracket(ch) || IsCloseBracket(ch)) {
            ++p;
            continue;
        }
        int len = 0;
        WordWeight weight = WordWeight::None;
        if (wordAt(sk, p, len, weight)) {
            c.covered += len;
            c.strong += weight == WordWeight::Strong;
            c.weak += weight == WordWeight::Weak;
            p += len;
        } else if (names && (len = SiteNameAt(sk, p)) > 0) {
            c.covered += len;
            (SiteNameIsStrong(sk, p, len) ? c.strong : c.weak) += 1;
            p += len;
        } else if (IsAsciiAlnum(ch)) {
            // A run of ASCII letters, digits and dots, such as an address or txt, counts as
            // covered but adds to neither strong nor weak.
            while (p < n && (IsAsciiAlnum(sk[p].unicode()) || sk[p] == u'.'))
                ++p, ++c.covered;
        } else {
            // leading grows only while nothing has been covered yet.
            c.leading += c.covered == 0;
            ++c.unknown;
            ++p;
        }
    }
    return c;
}

// Three tiers. Two strong words with at most two unknown units, covered at least three times the
// unknown (strong 2, unknown 2, covered 6 passes). A longer notice with three strong words. A
// clause with no unknown unit at all, at least four covered and two words, one of them strong.
bool siteClause(const ClauseScore &c)
{
    if (c.story)
        return false;
    if (c.strong >= 2 && c.unknown <= 2 && c.covered >= 3 * c.unknown)
        return true;
    // A notice of rights is long and holds words of its own (其, 之, 商业用途),
    // but never opens with a title: 旱尸(严禁…) keeps 旱尸.
    if (c.strong >= 3 && c.unknown <= 8 && c.covered >= 2 * c.unknown && c.leading <= 1)
        return true;
    return c.strong >= 1 && c.unknown == 0 && c.covered >= 4 && c.strong + c.weak >= 2;
}

// An em dash never splits a watermark; other decoration, dots and commas do.
bool splitMark(char16_t c)
{
    return (IsDecoration(c) && c != u'—') || c == u'.' || c == u'。' || c == u'，' || c == u',' || c == u'、';
}

// 小.说。t。xt-天/堂: one or two characters between marks, three marks or
// more; story before the first mark stays.
void findSplitWatermarks(QStringView line, QList<Span> &out)
{
    // From each content unit, collects pieces of one or two content units, each followed by a
    // split mark. A third content unit in a row ends the run without its piece. At least four
    // pieces are needed, and the start moves right one piece at a time until the joined pieces,
    // without marks, score as site words with nothing unknown.
    const qsizetype n = line.size();
    qsizetype i = 0;
    while (i < n) {
        if (!IsContent(line[i].unicode())) {
            ++i;
            continue;
        }
        QList<Span> units;
        qsizetype p = i;
        while (p < n) {
            qsizetype q = p;
            while (q < n && q - p < 2 && IsContent(line[q].unicode()))
                ++q;
            if (q == p || (q < n && IsContent(line[q].unicode())))
                break;
            units.append({p, q});
            if (q < n && splitMark(line[q].unicode()))
                p = q + 1;
            else
                break;
        }
        bool found = false;
        for (qsizetype s = 0; !found && units.size() - s >= 4; ++s) {
            QString skeleton;
            for (qsizetype k = s; k < units.size(); ++k)
                skeleton += line.mid(units[k].from, units[k].to - units[k].from);
            const ClauseScore c = scoreClause(Folded(skeleton), false);
            if (!c.story && c.unknown == 0 && (c.strong >= 1 || c.weak >= 2)) {
                out.append({units[s].from, units.back().to});
                found = true;
            }
        }
        // Resumes after the last piece tried, and always at least one unit on.
        i = units.isEmpty() ? i + 1 : std::max(units.back().to, i + 1);
    }
}

} // namespace

// Widens the cut over the sentence just before it and over the one just after it, each taken only
// when it passes the slogan test below. That test asks for one strong word, two words in all and
// coverage no smaller than the unknown, less than siteClause asks.
Span WithSloganBeside(QStringView line, Span cut)
{
    const qsizetype n = line.size();
    const auto slogan = [&](qsizetype from, qsizetype to) {
        if (to <= from || InsideQuotes(line, from, to))
            return false;
        const QStringView piece = line.mid(from, to - from);
        if (!HasContent(piece))
            return false;
        bool strong = false;
        for (QChar c : piece)
            strong = strong || MayBeginStrongWord(Fold(c.unicode()));
        if (!strong)
            return false;
        const ClauseScore c = scoreClause(Skeleton(piece).text);
        return !c.story && c.strong >= 1 && c.strong + c.weak >= 2 && c.covered >= c.unknown;
    };
    // The sentence before: back over blanks to a sentence's end, then to
    // the end of the sentence before it (or a blank run, or the line's start).
    qsizetype e = cut.from;
    while (e > 0 && IsBlank(line[e - 1].unicode()))
        --e;
    // The sentence before is tried only when a sentence end stands right before the cut, apart
    // from blanks; the piece includes that run of sentence ends.
    if (e > 0 && IsSentenceEnd(line[e - 1].unicode())) {
        qsizetype b = e;
        while (b > 0 && IsSentenceEnd(line[b - 1].unicode()))
            --b;
        while (b > 0 && !IsSentenceEnd(line[b - 1].unicode()) && !IsBlank(line[b - 1].unicode()))
            --b;
        if (slogan(b, e))
            cut.from = b;
    }
    // The sentence after.
    qsizetype a = cut.to;
    while (a < n && IsBlank(line[a].unicode()))
        ++a;
    qsizetype t = a;
    // The sentence after runs to the first sentence end or blank and takes the run of ends that
    // follows; it need not end in a mark.
    while (t < n && !IsSentenceEnd(line[t].unicode()) && !IsBlank(line[t].unicode()))
        ++t;
    while (t < n && IsSentenceEnd(line[t].unicode()))
        ++t;
    if (t > a && slogan(a, t))
        cut.to = t;
    return cut;
}

namespace {

// 旱尸(严禁未经本站允许私自转载，违者本站保留追究其法律责任之权利): a
// bracket whose inside is a slogan from end to end.
void findBracketedSlogans(QStringView line, QList<Span> &out)
{
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char16_t open = line[i].unicode();
        if (!IsOpenBracket(open) || open == u'《' || open == u'<' || open == u'〈')
            continue;
        const qsizetype close = line.indexOf(QChar(ClosingOf(open)), i + 1);
        if (close < 0 || close - i > 120)
            continue;
        const QStringView inside = line.mid(i + 1, close - i - 1);
        bool strong = false;
        for (QChar c : inside)
            strong = strong || MayBeginStrongWord(Fold(c.unicode()));
        if (strong && !InsideQuotes(line, i, close + 1) && siteClause(scoreClause(Skeleton(inside).text)))
            out.append(WithTrailingMarks(line, {i, close + 1}));
        i = close;
    }
}

// （眼快看书 ）: a bracket that holds a site's name and nothing else.
void findBracketedNames(QStringView line, QList<Span> &out)
{
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char16_t open = line[i].unicode();
        if (!IsOpenBracket(open) || open == u'《' || open == u'<' || open == u'〈')
            continue;
        const qsizetype close = line.indexOf(QChar(ClosingOf(open)), i + 1);
        // A name bracket is short: its close must be within 16 units.
        if (close < 0 || close - i > 16)
            continue;
        qsizetype a = i + 1, b = close;
        while (a < b && IsBlank(line[a].unicode()))
            ++a;
        while (b > a && IsBlank(line[b - 1].unicode()))
            --b;
        const QString f = Folded(line.mid(a, b - a));
        const int name = SiteNameAt(f, 0);
        // The trimmed, folded inside must be one strong site name of at least four units and
        // nothing else.
        if (name >= 4 && name == f.size() && SiteNameIsStrong(f, 0, name))
            out.append({i, close + 1});
    }
}

} // namespace

// Split watermarks and bracketed names are looked for in every line. The clause tests run only
// when some unit may begin a strong word and the line does not look like a heading. All findings,
// which may overlap, go through Merged.
QList<Span> FindSiteWordJunk(QStringView line)
{
    QList<Span> out;
    const qsizetype n = line.size();
    findSplitWatermarks(line, out);
    findBracketedNames(line, out);
    bool any = false;
    for (qsizetype i = 0; i < n && !any; ++i)
        any = MayBeginStrongWord(Fold(line[i].unicode()));
    if (!any)
        return Merged(out);
    if (LooksLikeHeading(line))
        return Merged(out);
    // A slogan in brackets goes alone: the title before it (归途（严禁转载）)
    // is judged without it.
    QList<Span> bracketed;
    findBracketedSlogans(line, bracketed);
    if (!bracketed.isEmpty()) {
        out += bracketed;
        // The rest is the line without the bracketed slogans; if it also passes siteClause, the
        // whole line goes.
        const QString rest = WithoutSpans(line, Merged(bracketed));
        if (HasContent(rest) && siteClause(scoreClause(Skeleton(rest).text)))
            out.append({0, n});
        return Merged(out);
    }
    if (siteClause(scoreClause(Skeleton(line).text))) {
        out.append({0, n});
        return Merged(out);
    }
    // Clauses end at sentence marks and blanks; then whole sentences, which
    // hold blanks between a slogan's words (百度搜索 某某小说网 即可找到本书最新章节.).
    for (const bool blanksEnd : {true, false}) {
        qsizetype from = 0;
        while (from < n) {
            while (from < n && IsBlank(line[from].unicode()))
                ++from;
            qsizetype to = from;
            while (to < n && !(blanksEnd && IsBlank(line[to].unicode())) && !IsSentenceEnd(line[to].unicode()))
                ++to;
            // A clause keeps the sentence marks that close it.
            while (to < n && IsSentenceEnd(line[to].unicode()))
                ++to;
            if (to > from && (blanksEnd || line.mid(from, to - from).contains(QChar(u' ')) ||
                              line.mid(from, to - from).contains(QChar(0x3000)))) {
                const QStringView clause = line.mid(from, to - from);
                bool strong = false;
                for (QChar c : clause)
                    strong = strong || MayBeginStrongWord(Fold(c.unicode()));
                if (strong && !InsideQuotes(line, from, to) && siteClause(scoreClause(Skeleton(clause).text)))
                    out.append(WithTrailingMarks(line, {from, to}));
            }
            from = to;
        }
    }
    return Merged(out);
}

namespace {

// Where a glued name may end: 书网 小说网 中文网 书屋 (and their traditional
// forms); the name's own characters stand before.
int gluedNameEnd(QStringView line, qsizetype at)
{
    const char16_t c = line[at].unicode();
    if (c != u'网' && c != u'網' && c != u'屋')
        return 0;
    if (at == 0)
        return 0;
    const char16_t b = line[at - 1].unicode();
    if (c == u'屋')
        return b == u'书' || b == u'書' ? 2 : 0;
    return b == u'书' || b == u'書' || b == u'说' || b == u'說' || b == u'文' ? 2 : 0;
}

// A name's units are Han characters other than story pronouns.
bool gluedNameUnit(char16_t c)
{
    return IsHan(c) && !IsStoryPronoun(c);
}

} // namespace

// First counts every candidate over all lines. Then it keeps those seen at least six times whose
// preceding unit varies, and finally drops a kept name when a longer kept name ends with it.
QHash<QString, int> LearnGluedSiteNames(const QStringList &lines)
{
    // Every way of reading each occurrence: its end word with one, two …
    // five characters before it.
    constexpr int kLongest = 6;
    QHash<QString, int> counts;
    for (const QString &line : lines) {
        const char16_t *d = reinterpret_cast<const char16_t *>(line.utf16());
        // Three searches for the closing units (fast over a line that holds
        // none, as nearly every line does).
        for (const char16_t unit : {u'网', u'網', u'屋'}) {
            // The search starts at 1 because the unit at 0 has nothing before it; indexOf's -1
            // ends the loop.
            for (qsizetype at = line.indexOf(QChar(unit), 1); at > 0; at = line.indexOf(QChar(unit), at + 1)) {
                const int end = gluedNameEnd(line, at);
                if (end == 0)
                    continue;
                const qsizetype last = at + 1;
                // Candidates run from three to six units including the two-unit ending, and stop
                // at the first unit that cannot be part of a name. One 严世蕃藏书网 thus adds one each
                // to 藏书网, 蕃藏书网, 世蕃藏书网 and 严世蕃藏书网.
                for (int k = end + 1; k <= kLongest && last - k >= 0; ++k) {
                    if (!gluedNameUnit(d[last - k]))
                        break;
                    ++counts[line.mid(last - k, k)];
                }
            }
        }
    }
    QHash<QString, int> names;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const QString &name = it.key();
        const int c = it.value();
        if (c < 6 || name.size() < 3)
            continue;
        // The name is where the characters before it stop repeating: one
        // character more splits it among many (严世蕃藏书网, 胡部藏书网堂).
        int longer = 0, kinds = 0;
        for (auto jt = counts.cbegin(); jt != counts.cend(); ++jt) {
            if (jt.key().size() == name.size() + 1 && jt.key().endsWith(name)) {
                longer = std::max(longer, jt.value());
                ++kinds;
            }
        }
        // A word of sites is no site's name (在小说网上 …).
        static const QStringList generic{u"小说网"_s, u"小說網"_s, u"中文网"_s, u"文学网"_s, u"书网"_s, u"看书网"_s,
                                         u"读书网"_s, u"阅读网"_s, u"电子书网"_s, u"网"_s};
        // Dropped when one longer form holds 70% or more, since the name then goes on further,
        // when fewer than three different units precede it, or when it is a generic word. A
        // longest candidate has no longer form, so kinds is 0 and it is dropped.
        if (double(longer) >= 0.7 * c || kinds < 3 || generic.contains(name))
            continue;
        names.insert(name, c);
    }
    // Of a name and a longer one holding it, the longer when it is the name.
    for (auto it = names.begin(); it != names.end();) {
        bool inLonger = false;
        for (auto jt = names.cbegin(); jt != names.cend(); ++jt)
            if (jt.key().size() > it.key().size() && jt.key().endsWith(it.key()))
                inLonger = true;
        // erase returns the next iterator, which keeps the walk valid while entries are removed.
        it = inLonger ? names.erase(it) : std::next(it);
    }
    return names;
}

// For each name, the search resumes after a match, so one name's hits never overlap; overlaps
// between different names are left to Merged.
QList<Span> FindGluedSiteNames(QStringView line, const QHash<QString, int> &names)
{
    QList<Span> out;
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        for (qsizetype at = line.indexOf(it.key()); at >= 0; at = line.indexOf(it.key(), at + it.key().size()))
            out.append({at, at + it.key().size()});
    return Merged(out);
}

} // namespace junk
