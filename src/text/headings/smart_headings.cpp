#include "text/headings/smart_headings.h"

#include "text/headings/heading_chains.h"
#include "text/headings/heading_pass.h"
#include "text/headings/heading_score.h"
#include "text/headings/heading_trace.h"
#include "text/headings/heading_shapes.h"
#include "text/headings.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace {

bool blankBetween(const QStringList &lines, int from, int to)
{
    for (int i = from + 1; i < to; ++i)
        if (!CleanLine(lines[i]).isEmpty())
            return false;
    return true;
}

bool lessByLine(const HeadingCandidate &a, const HeadingCandidate &b)
{
    if (a.line != b.line)
        return a.line < b.line;
    return a.offset != b.offset ? a.offset < b.offset : a.row < b.row;
}

struct Choice {
    QString family;
    QList<int> chain;   // indexes into the candidates
    double score = 0;
    bool rare = false;  // a shape that rarely occurs by chance (第N章)
    int members = 0;    // lines of the family's shape
    int skipped = 0;    // numbers skipped along the chain
};

// Candidates followed, with only blank lines between, by the next number of
// the same family, three or more in a row: entries of a table of contents.
// They take no part in choosing the family, wherever the table stands.
QList<bool> listedEntries(const QStringList &lines, const QList<HeadingCandidate> &all)
{
    QList<bool> links(all.size(), false);
    for (qsizetype k = 0; k + 1 < all.size(); ++k) {
        qsizetype next = k + 1;
        while (next < all.size() && all[next].line == all[k].line)
            ++next;
        if (next == all.size())
            break;
        const HeadingCandidate &a = all[k], &b = all[next];
        // A heading that opens its paragraph on the same line lists nothing.
        links[k] = a.offset == 0 && a.rest.isEmpty() && !a.family.isEmpty() && a.family == b.family &&
                   b.number == a.number + 1 && blankBetween(lines, a.line, b.line);
    }
    QList<bool> listed(all.size(), false);
    for (qsizetype k = 0; k < all.size();) {
        qsizetype e = k;
        int count = 0;
        while (e < all.size() && (links[e] || (e > k && all[e].line == all[e - 1].line))) {
            count += links[e] ? 1 : 0;
            ++e;
        }
        if (count >= 2)
            for (qsizetype m = k; m < e; ++m)
                listed[m] = links[m];
        k = e > k ? e : k + 1;
    }
    return listed;
}

// Where a table of contents whose first entry stands at `first` begins: the
// heading lines right above it (目录, 引子 listed above 第一章) belong to it.
int contentsStart(const HeadingPass &pass, int first)
{
    const auto isCandidate = [&pass](int line) {
        const auto it = std::lower_bound(pass.all.cbegin(), pass.all.cend(), line,
                                         [](const HeadingCandidate &c, int l) { return c.line < l; });
        return it != pass.all.cend() && it->line == line;
    };
    for (int i = first - 1; i >= 0; --i) {
        if (CleanLine(pass.lines[i]).isEmpty())
            continue;
        if (!isCandidate(i))
            break;
        first = i;
    }
    return first;
}

// Each run of two or more listed entries is a table of contents: its lines
// (and the heading lines right above it, 目录 and 引子) give no heading.
void markListedRuns(HeadingPass &pass, const QList<bool> &listed)
{
    const QList<HeadingCandidate> &all = pass.all;
    if (!listed.contains(true))
        return;
    for (qsizetype k = 0; k < all.size();) {
        if (!listed[k]) {
            ++k;
            continue;
        }
        qsizetype last = k;
        int count = 0;
        for (qsizetype m = k; m < all.size() && (listed[m] || all[m].line == all[last].line); ++m) {
            if (listed[m]) {
                last = m;
                ++count;
            }
        }
        qsizetype next = last + 1;
        while (next < all.size() && all[next].line == all[last].line)
            ++next;
        if (count >= 2 && next < all.size())
            pass.otherContents.append({contentsStart(pass, all[k].line), all[next].line});
        k = next;
    }
}

bool isRare(ShapeStyle style)
{
    return style == ShapeStyle::Di || style == ShapeStyle::JuanDot;
}

// The rising chain of one family's candidates (indexes into all), listed
// entries left out.
Choice chainOf(const QList<HeadingCandidate> &all, const QList<int> &members, const QList<bool> &listed)
{
    Choice c;
    QList<int> live, numbers;
    for (int k : members)
        if (!listed[k]) {
            live.append(k);
            numbers.append(all[k].number);
        }
    if (live.isEmpty())
        return c;
    const ShapeStyle style = all[live.front()].style;
    c.family = all[live.front()].family;
    c.rare = isRare(style);
    c.members = int(live.size());
    const QList<int> positions = c.rare ? RisingChain(numbers, style == ShapeStyle::JuanDot) : ConsecutiveChain(numbers);
    for (int p : positions)
        c.chain.append(live[p]);
    c.skipped = SkippedNumbers(numbers, positions);
    c.score = ChainScore(ChainFacts{int(c.chain.size()), c.skipped, 0, c.members - int(c.chain.size())});
    return c;
}

int spanOf(const QList<HeadingCandidate> &all, const QList<int> &chain)
{
    return chain.isEmpty() ? 0 : all[chain.back()].line - all[chain.front()].line;
}

void traceFamily(HeadingTrace *trace, const Choice &c, const QString &verdict)
{
    if (trace)
        trace->families.append(TraceFamily{c.family, c.members, int(c.chain.size()), c.score, verdict});
}

// Of every numbering style, the chain that best reads as the book's chapters.
Choice bestFamily(const QList<HeadingCandidate> &all, const QList<bool> &listed, int n, HeadingTrace *trace)
{
    QHash<QString, QList<int>> families;
    QStringList order;
    for (int k = 0; k < all.size(); ++k) {
        if (all[k].family.isEmpty())
            continue;
        QList<int> &members = families[all[k].family];
        if (members.isEmpty())
            order << all[k].family;
        members.append(k);
    }
    Choice best;
    QList<Choice> rareOnes;
    for (const QString &family : order) {
        const QList<int> &members = families[family];
        if (all[members.front()].style == ShapeStyle::Loose)
            continue;   // fills gaps only
        Choice c = chainOf(all, members, listed);
        if (c.chain.isEmpty())
            continue;
        // Plain numbers are everywhere in text (lists, dates): they count only
        // as a rising run of at least three spread through the book; a long
        // run of well-spaced headings may cover only one book of several.
        const int span = spanOf(all, c.chain);
        const bool spread = n < 60 || span >= n / 3 ||
                            (c.chain.size() >= 10 && span >= n / 6 && span >= 20 * int(c.chain.size() - 1));
        if (!c.rare && (c.chain.size() < 3 || !spread)) {
            traceFamily(trace, c, QStringLiteral("not spread through the book"));
            continue;
        }
        if (c.chain.size() < 2) {
            traceFamily(trace, c, QStringLiteral("a single heading"));
            continue;
        }
        traceFamily(trace, c, QString());
        if (c.rare)
            rareOnes.append(c);
        if (c.score > best.score)
            best = c;
    }
    // A run of 第N回 headings from the first number on, none skipped, through
    // most of the book, is the book's chapters even where plain numbers
    // (sections, lists) outnumber it: those are found between its headings.
    if (!best.rare) {
        const Choice *structure = nullptr;
        for (const Choice &r : rareOnes) {
            const bool wholeRun = r.chain.size() >= 3 && r.skipped == 0 && all[r.chain.front()].number <= 1 &&
                                  spanOf(all, r.chain) * 5 >= n * 3 && r.chain.size() * 2 >= r.members;
            if (wholeRun && (!structure || r.score > structure->score))
                structure = &r;
        }
        if (structure) {
            if (trace)
                trace->decide(QStringLiteral("%1 runs through the book from its first number: it leads, not the %2 lines of %3")
                                  .arg(structure->family)
                                  .arg(best.chain.size())
                                  .arg(best.family));
            best = *structure;
        }
    }
    if (trace)
        for (TraceFamily &f : trace->families)
            if (f.verdict.isEmpty())
                f.verdict = f.family == best.family ? QStringLiteral("chosen") : QStringLiteral("lost");
    return best;
}

// A line that may be a title without a number: short, of Chinese words,
// without the marks of a sentence or of speech.
bool mayBeBareTitle(QStringView t)
{
    if (t.size() < 2 || t.size() > 15)
        return false;
    int han = 0;
    for (QChar c : t) {
        if (QStringView(u"，。！？；：、…“”‘’「」『』\"'（）()《》—～~!?,.;:").contains(c))
            return false;
        if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF)
            ++han;
    }
    return han >= 2 && han * 5 >= int(t.size()) * 3;
}

// A name pushed to the right above a line that opens with a year
// (一九八○年十月下旬, 2003年5月) signs a preface or a letter; it is no title.
// A title above a date flush or centred opens a diary's day.
bool pushedRight(const QString &line)
{
    int blanks = 0;
    for (QChar c : line) {
        if (c != u' ' && c != u'\t' && c != u'\u3000')
            break;
        blanks += c == u'\u3000' || c == u'\t' ? 2 : 1;
    }
    return blanks >= 24;
}

bool isDateLine(QStringView t)
{
    int digits = 0;
    while (digits < t.size() && digits < 5 &&
           (t[digits].isDigit() || QStringView(u"〇○零一二三四五六七八九").contains(t[digits])))
        ++digits;
    return digits >= 2 && digits < t.size() && t[digits] == u'年';
}

// The book's titles without numbers (风过林梢, 长夜将尽 …): short lines
// standing between paragraphs of prose, through the whole book at steady
// distances, nearly all different. Empty when the book has no such run.
QList<HeadingCandidate> bareTitles(const QStringList &lines, const QSet<int> &otherHeadings)
{
    using score_weights::kBareTitles;
    const int n = int(lines.size());
    // Prose: a long line, or one that ends as a sentence or holds a comma.
    const auto prose = [](QStringView t) {
        return t.size() >= 15 || (!t.isEmpty() && (QStringView(u"。！？”」…").contains(t.back()) || t.contains(u'，')));
    };
    QList<int> at;
    bool previousProse = true;  // the top of the book counts as prose
    bool seenProse = false;
    for (int i = 0; i < n; ++i) {
        const QStringView t = CleanLine(lines[i]);
        if (t.isEmpty())
            continue;
        // A title may follow a volume line as it follows prose.
        if (otherHeadings.contains(i)) {
            previousProse = true;
            continue;
        }
        // Before the first prose line stand the book's own title lines.
        const bool before = previousProse || !seenProse;
        previousProse = prose(t);
        seenProse = seenProse || previousProse;
        if (previousProse || !mayBeBareTitle(t) || !before)
            continue;
        // Prose must stand right before (other than blank lines) and after
        // it: short lines in a row are verse, lists or talk.
        int next = i + 1;
        while (next < n && CleanLine(lines[next]).isEmpty())
            ++next;
        if (next < n && prose(CleanLine(lines[next])) && !(pushedRight(lines[i]) && isDateLine(CleanLine(lines[next]))))
            at.append(i);
    }
    if (at.size() < kBareTitles)
        return {};
    QSet<QString> seen;
    for (int i : at)
        seen.insert(CleanLine(lines[i]).toString());
    QList<int> gaps;
    for (qsizetype k = 1; k < at.size(); ++k)
        gaps.append(at[k] - at[k - 1]);
    QList<int> sorted = gaps;
    std::sort(sorted.begin(), sorted.end());
    const int usual = sorted[sorted.size() / 2];
    const auto close = std::count_if(gaps.cbegin(), gaps.cend(), [usual](int g) { return g * 5 < usual; });
    const bool steady = usual >= 10 && close * 5 <= gaps.size() && (at.back() - at.front()) * 5 >= n * 3;
    if (!steady || seen.size() * 10 < at.size() * 9)
        return {};
    QList<HeadingCandidate> out;
    for (qsizetype k = 0; k < at.size(); ++k) {
        HeadingCandidate c;
        c.line = at[k];
        c.row = -1;
        c.kind = ShapeKind::Chapter;
        c.family = QStringLiteral("标题");
        c.number = int(k + 1);
        c.title = c.arabic = CleanLine(lines[at[k]]).toString();
        out.append(std::move(c));
    }
    return out;
}

int medianGap(const QList<HeadingCandidate> &all, const QList<int> &chain, qsizetype from, qsizetype to)
{
    QList<int> gaps;
    for (qsizetype c = from + 1; c < to; ++c)
        gaps.append(all[chain[c]].line - all[chain[c - 1]].line);
    if (gaps.isEmpty())
        return 0;
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
    return gaps[gaps.size() / 2];
}

// Stretches of the book the chain leaves without headings (before its first,
// after its last, or a gap far longer than its usual one) read as books or
// parts of another shape when a family of their own forms a long, regular
// run there: a compilation's sub-books, each with its own wrapper and
// numbering, or a book that changes shape midway. Each such run joins the
// chain as a segment.
struct Segment {
    QString family;
    int from = 0, to = 0;   // lines of its first and last heading
};

QList<Segment> addSegments(const QList<HeadingCandidate> &all, const QList<bool> &listed, int n, QList<int> &chain,
                           HeadingTrace *trace)
{
    using score_weights::kSegmentHeadings;
    QList<Segment> segments;
    for (int round = 0; round < 16 && chain.size() >= 2; ++round) {
        const int usual = std::max(1, medianGap(all, chain, 0, chain.size()));
        const int wide = std::max(8 * usual, 100);
        // The stretches, as line ranges (lo, hi) exclusive.
        QList<std::pair<int, int>> stretches;
        if (all[chain.front()].line > wide / 2)
            stretches.append({-1, all[chain.front()].line});
        for (qsizetype c = 1; c < chain.size(); ++c)
            if (all[chain[c]].line - all[chain[c - 1]].line > wide)
                stretches.append({all[chain[c - 1]].line, all[chain[c]].line});
        if (n - all[chain.back()].line > wide)
            stretches.append({all[chain.back()].line, n});
        const QSet<int> inChain(chain.cbegin(), chain.cend());
        Choice best;
        std::pair<int, int> where;
        // Each candidate into the stretch that holds it, in one walk (the
        // stretches are in line order and do not overlap).
        QList<QHash<QString, QList<int>>> byStretch(stretches.size());
        for (int k = 0; k < all.size(); ++k) {
            const HeadingCandidate &c = all[k];
            if (c.family.isEmpty() || c.style == ShapeStyle::Loose || c.kind != ShapeKind::Chapter || inChain.contains(k))
                continue;
            const auto it = std::upper_bound(stretches.cbegin(), stretches.cend(), c.line,
                                             [](int line, const std::pair<int, int> &st) { return line < st.second; });
            if (it != stretches.cend() && c.line > it->first && c.line < it->second)
                byStretch[it - stretches.cbegin()][c.family].append(k);
        }
        for (qsizetype st = 0; st < stretches.size(); ++st) {
            const auto [lo, hi] = stretches[st];
            const QHash<QString, QList<int>> &families = byStretch[st];
            for (auto it = families.cbegin(); it != families.cend(); ++it) {
                Choice c = chainOf(all, it.value(), listed);
                if (c.chain.size() < kSegmentHeadings)
                    continue;
                // Long and regular enough: through most of the stretch, in
                // steps like the chain's own, not a dense list.
                const int step = medianGap(all, c.chain, 0, c.chain.size());
                const int length = hi - std::max(lo, 0);
                const bool through = spanOf(all, c.chain) * 2 >= length - 2 * step;
                const bool regular = step * 4 >= usual && step <= 8 * usual + 50;
                if (!through || !regular || c.skipped * 4 > int(c.chain.size()))
                    continue;
                if (c.score > best.score) {
                    best = c;
                    where = {lo, hi};
                }
            }
        }
        if (best.chain.isEmpty())
            break;
        segments.append(Segment{best.family, all[best.chain.front()].line, all[best.chain.back()].line});
        if (trace) {
            traceFamily(trace, best, QStringLiteral("segment of lines %1–%2").arg(where.first + 2).arg(where.second));
            trace->decide(QStringLiteral("segment: %1 headings of %2 between lines %3 and %4")
                              .arg(best.chain.size())
                              .arg(best.family)
                              .arg(where.first + 2)
                              .arg(where.second));
        }
        chain.append(best.chain);
        std::sort(chain.begin(), chain.end(), [&all](int a, int b) { return lessByLine(all[a], all[b]); });
    }
    return segments;
}


// A run of the chain that the next run repeats number for number, standing
// many times closer together, is that run's table of contents (第 一 回 with
// its couplet on the next two lines, all 120 of them, before 第一回 itself):
// its headings leave the chain and its lines give no heading.
void dropRepeatedContents(HeadingPass &pass, QList<int> &chain, HeadingTrace *trace)
{
    const QList<HeadingCandidate> &all = pass.all;
    QList<qsizetype> starts{0};   // where each run of rising numbers starts
    for (qsizetype c = 1; c < chain.size(); ++c)
        if (all[chain[c]].number <= all[chain[c - 1]].number)
            starts.append(c);
    starts.append(chain.size());
    QList<std::pair<qsizetype, qsizetype>> contents;
    for (qsizetype r = 0; r + 2 < starts.size(); ++r) {
        const qsizetype a = starts[r], b = starts[r + 1], e = starts[r + 2];
        if (b - a < 3)
            continue;
        QSet<int> later;
        for (qsizetype c = b; c < e; ++c)
            later.insert(all[chain[c]].number);
        qsizetype repeated = 0;
        for (qsizetype c = a; c < b; ++c)
            repeated += later.contains(all[chain[c]].number) ? 1 : 0;
        const int listGap = medianGap(all, chain, a, b), bodyGap = medianGap(all, chain, b, e);
        if (repeated * 5 >= (b - a) * 4 && listGap * 4 <= bodyGap)
            contents.append({a, b});
    }
    for (auto it = contents.crbegin(); it != contents.crend(); ++it) {
        const auto [a, b] = *it;
        pass.otherContents.append({all[chain[a]].line, all[chain[b]].line});
        if (trace)
            trace->decide(QStringLiteral("lines %1–%2 list %3 headings that follow again further apart: a table of contents")
                              .arg(all[chain[a]].line + 1)
                              .arg(all[chain[b]].line)
                              .arg(b - a));
        chain.remove(a, b - a);
    }
}

// Headings whose numbers the chain lacks, standing where those numbers
// belong, fill the gap: in another numbered shape (a bare "22" among
// "part21" … "part25", 第三十九回章 among 第N章), or in the chain's own shape
// with a mistyped number when exactly one is missing.
void fillGaps(const QList<HeadingCandidate> &all, QList<int> &chain, const QString &family)
{
    if (chain.size() < 2)
        return;
    QList<int> filled;
    qsizetype next = 0;   // the chain member at or after the candidate
    int lastFilled = -1;  // number of the last heading put into the current gap
    for (int k = 0; k < all.size(); ++k) {
        const qsizetype before = next;
        while (next < chain.size() && lessByLine(all[chain[next]], all[k]))
            ++next;
        if (next != before)
            lastFilled = -1;
        if (next < chain.size() && chain[next] == k)
            continue;
        const HeadingCandidate &c = all[k];
        if (next == 0 || next >= chain.size() || c.family.isEmpty() || c.kind != ShapeKind::Chapter || c.offset > 0)
            continue;
        const HeadingCandidate &from = all[chain[next - 1]];
        const HeadingCandidate &to = all[chain[next]];
        if (c.line == from.line || c.line == to.line)
            continue;
        const bool fits = c.number > std::max(from.number, lastFilled) && c.number < to.number;
        const bool mistyped = c.family == family && to.number - from.number == 2 && lastFilled < 0;
        if (!fits && !mistyped)
            continue;
        filled.append(k);
        lastFilled = fits ? c.number : from.number + 1;
    }
    if (filled.isEmpty())
        return;
    chain.append(filled);
    std::sort(chain.begin(), chain.end(), [&all](int a, int b) { return lessByLine(all[a], all[b]); });
}

// Text before the first heading longer than a few pages, when the first
// heading's number is not the first one, hides the first headings in another
// shape (1. 出发 … 5. 终点, then 第六章 风起): the front is looked at again
// for headings of any numbered shape whose numbers rise up to the first
// one's, so the made-up 前言 does not swallow the opening chapters.
void fillFront(const QList<HeadingCandidate> &all, QList<int> &chain)
{
    if (chain.size() < 3)
        return;
    const HeadingCandidate &first = all[chain.front()];
    if (first.number <= 1)
        return;
    QList<int> gaps;
    for (qsizetype c = 1; c < chain.size(); ++c)
        gaps.append(all[chain[c]].line - all[chain[c - 1]].line);
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
    const int usual = gaps[gaps.size() / 2];
    if (first.line < 60 || first.line <= 3 * usual)
        return;
    QList<int> front;
    int last = 0;
    for (int k = 0; k < all.size() && all[k].line < first.line; ++k) {
        const HeadingCandidate &c = all[k];
        if (c.family.isEmpty() || c.kind != ShapeKind::Chapter || c.offset > 0 || c.number <= last ||
            c.number >= first.number)
            continue;
        front.append(k);
        last = c.number;
    }
    // The run must lead up to the first heading, not be a list somewhere before it.
    if (front.size() < 2 || last < first.number - 3)
        return;
    chain = front + chain;
}

// A title without the page number a site appends: 分宝1 … 分宝4, 惊变(1)
// … 惊变(3) and 惊变⑵ are pages of one chapter. A part named in words
// (（上）, （下）) is a chapter of its own.
QStringView pageless(QStringView title)
{
    qsizetype e = title.size();
    while (e > 0 && IsBlankChar(title[e - 1]))
        --e;
    // (2), （1.2）: a bracketed page number.
    if (e >= 3 && (title[e - 1] == u')' || title[e - 1] == u'）')) {
        qsizetype b = e - 2;
        while (b > 0 && (title[b].isDigit() || title[b] == u'.'))
            --b;
        if (b < e - 2 && (title[b] == u'(' || title[b] == u'（'))
            e = b;
    } else if (e >= 1 && title[e - 1].unicode() >= 0x2460 && title[e - 1].unicode() <= 0x2487) {
        --e;   // ① … ⑳, ⑴ … ⒇
    }
    while (e > 0 && (title[e - 1].isDigit() || IsBlankChar(title[e - 1])))
        --e;
    return title.first(e);
}

// Two headings of one number name the same chapter when, page numbers
// aside, one title holds the other (第一章：庶女代嫁 echoing 第一章庶女代嫁 第二章中毒).
bool sameChapter(const HeadingCandidate &a, const HeadingCandidate &b)
{
    const auto words = [](const HeadingCandidate &c) {
        const qsizetype blank = c.arabic.indexOf(u' ');
        return blank < 0 ? QStringView() : pageless(QStringView(c.arabic).sliced(blank + 1));
    };
    const QStringView x = words(a), y = words(b);
    return x.isEmpty() || y.isEmpty() || x.contains(y) || y.contains(x);
}

// A scraped book's chapters may stand out of order (a site's pages fetched
// as they came, a chapter moved by the author): a heading of the chain's own
// rare shape off the chain is still a chapter where it reads as one: a title
// of its own that no chain heading has, the chain's prefix, not in a table
// of contents, and text of its own after it.
void takeOutOfOrder(const QStringList &lines, const QList<HeadingCandidate> &all, const QList<int> &members,
                    QSet<int> &inChain, const QList<bool> &listed, const QString &usual)
{
    // The title's words alone: an echo may bracket or punctuate them anew.
    // Most books have no member off the chain: nothing to look at.
    if (std::all_of(members.cbegin(), members.cend(), [&inChain](int k) { return inChain.contains(k); }))
        return;
    const auto key = [](const HeadingCandidate &c) {
        const qsizetype blank = c.arabic.indexOf(u' ');
        QString words;
        if (blank >= 0)
            for (QChar ch : pageless(QStringView(c.arabic).sliced(blank + 1)))
                if (ch.isLetterOrNumber())
                    words += ch;
        return words;
    };
    QSet<QString> titles;
    QHash<int, int> chainLineOf;   // number -> a chain heading's line
    for (int k : members)
        if (inChain.contains(k)) {
            titles.insert(key(all[k]));
            chainLineOf.insert(all[k].number, all[k].line);
        }
    QList<int> taken;
    for (qsizetype m = 0; m < members.size(); ++m) {
        const int k = members[m];
        const HeadingCandidate &c = all[k];
        if (inChain.contains(k) || !isRare(c.style) || c.offset > 0 || c.bare || listed[k] ||
            (!c.prefix.isEmpty() && c.prefix != usual))
            continue;
        const QString title = key(c);
        // An echo: the same title, or the same number close by; a title
        // with a comma off the chain is a sentence more often than not.
        const auto near = chainLineOf.constFind(c.number);
        if (title.isEmpty() || titles.contains(title) || c.title.contains(u'，') ||
            (near != chainLineOf.cend() && std::abs(*near - c.line) <= 20))
            continue;
        const int end = m + 1 < members.size() ? all[members[m + 1]].line : int(lines.size());
        int text = 0;
        for (int i = c.line + 1; i < end && text < 2; ++i)
            text += CleanLine(lines[i]).isEmpty() ? 0 : 1;
        if (text < 2)
            continue;
        titles.insert(title);
        taken.append(k);
    }
    // Many such headings are another book's numbering, not a few misplaced chapters.
    if (taken.size() * 2 <= inChain.size())
        for (int k : taken)
            inChain.insert(k);
}

// Text before a heading that reads as a sentence: the heading is quoted.
bool readsAsProse(const QString &prefix)
{
    for (QChar c : prefix)
        if (QStringLiteral("，。！？“”；").contains(c))
            return true;
    return false;
}

// Headings of the chain's style that repeat a chain heading's number:
// - echoed on the next non-blank line (第二章 火灶房, then 第二章): one
//   chapter at the later line, which keeps the titled form;
// - the same title again after text (a site's page repeats, 分宝1 … 分宝4, an
//   echo inside the chapter): one chapter at the first;
// - another title (（上）, （中）, （下）, (1), (2)): chapters of their own.
void keepOneOfEachRepeat(const QStringList &lines, QList<HeadingCandidate> &all, const QList<int> &members,
                         QSet<int> &inChain)
{
    for (qsizetype m = 1; m < members.size(); ++m) {
        HeadingCandidate &later = all[members[m]];
        const HeadingCandidate &earlier = all[members[m - 1]];
        if (earlier.number != later.number || later.offset != 0 || earlier.line == later.line ||
            !blankBetween(lines, earlier.line, later.line))
            continue;
        if (!inChain.contains(members[m]) && inChain.contains(members[m - 1])) {
            inChain.remove(members[m - 1]);
            inChain.insert(members[m]);
        }
        if (later.bare || (!earlier.bare && later.title.size() < earlier.title.size())) {
            later.title = earlier.title;
            later.arabic = earlier.arabic;
            later.bare = earlier.bare;
        }
    }
    for (qsizetype m = members.size() - 1; m > 0; --m) {
        const HeadingCandidate &later = all[members[m]];
        const HeadingCandidate &earlier = all[members[m - 1]];
        // (A chain may hold both: it starts afresh at 1.)
        if (inChain.contains(members[m]) && earlier.number == later.number && earlier.offset == 0 &&
            earlier.line != later.line && sameChapter(earlier, later) && !blankBetween(lines, earlier.line, later.line)) {
            inChain.remove(members[m]);
            inChain.insert(members[m - 1]);
        }
    }
    // Parts are looked for after the heading kept for their number, then
    // before it ((上) before a chain that took (下)).
    const auto keepParts = [&](auto begin, auto end) {
        int last = -1;   // the heading kept last in walking order
        for (auto it = begin; it != end; ++it) {
            const int k = *it;
            if (inChain.contains(k)) {
                last = k;
                continue;
            }
            const HeadingCandidate &c = all[k];
            if (last < 0 || c.number != all[last].number || c.offset != 0 || c.line == all[last].line ||
                sameChapter(c, all[last]) ||
                blankBetween(lines, std::min(c.line, all[last].line), std::max(c.line, all[last].line)))
                continue;
            inChain.insert(k);
            last = k;
        }
    };
    keepParts(members.cbegin(), members.cend());
    keepParts(members.crbegin(), members.crend());
}

// A heading that names two chapters (第一章庶女代嫁 第二章中毒) stands for
// both: the second one's heading met again inside its text, with that
// chapter's title, is an echo (the author's own 第二章：中毒 in the body).
void dropEchoesOfJoinedHeadings(QList<HeadingCandidate> &all, const QList<int> &members, QSet<int> &inChain)
{
    for (qsizetype a = 0; a < members.size(); ++a) {
        const HeadingCandidate &joined = all[members[a]];
        if (joined.through <= joined.number || !inChain.contains(members[a]))
            continue;
        for (qsizetype b = a + 1; b < members.size(); ++b) {
            const HeadingCandidate &c = all[members[b]];
            if (c.number > joined.through || c.number < joined.number)
                break;
            const qsizetype blank = c.arabic.indexOf(u' ');
            const QString title = blank < 0 ? QString() : c.arabic.mid(blank + 1);
            if (c.number > joined.number && !title.isEmpty() && joined.title.contains(title))
                inChain.remove(members[b]);
        }
    }
}

// The volumes among the taken headings: one per name and one per number
// where a volume is named again (第十一册 on its own line, then
// 第十一册第八十二章), and only
// those whose numbers rise (a mislabelled 第六册第六十章 inside 第八册 is no
// new volume); numbering may start again (a second book).
QSet<int> volumeSequence(const QList<HeadingCandidate> &all, const QList<int> &taken)
{
    QList<int> named, numbers;
    QSet<QString> seen;   // a name met again is never a new volume
    for (int k : taken) {
        const HeadingCandidate &c = all[k];
        if (c.volume.isEmpty())
            continue;
        if (seen.contains(c.volume))
            continue;
        seen.insert(c.volume);
        if (!named.isEmpty()) {
            const HeadingCandidate &last = all[named.back()];
            if (last.volume == c.volume || (c.volumeNumber >= 0 && last.volumeNumber == c.volumeNumber))
                continue;
        }
        named.append(k);
        numbers.append(c.volumeNumber);
    }
    QSet<int> kept;
    for (int p : RisingChain(numbers, false))
        kept.insert(named[p]);
    // Volumes without a number of their own stand where they are.
    for (qsizetype p = 0; p < named.size(); ++p)
        if (numbers[p] < 0)
            kept.insert(named[p]);
    return kept;
}

// Every candidate the lines give; maybe, when given, the only lines read.
QList<HeadingCandidate> readCandidates(const QStringList &lines, const QList<int> *maybe)
{
    QList<HeadingCandidate> all;
    all.reserve(maybe ? maybe->size() : 64);
    const auto read = [&](int i, QStringView t) {
        if (t.size() > kLongestHeading) {
            ReadGluedHeadings(lines[i], i, all);
            return;
        }
        HeadingCandidate c;
        if (ReadHeadingShape(t, lines[i], i, c))
            all.append(std::move(c));
    };
    if (maybe) {
        for (int i : *maybe)
            read(i, CleanLine(lines[i]));
    } else {
        for (int i = 0; i < int(lines.size()); ++i)
            if (const QStringView t = CleanLine(lines[i]); MayHoldHeading(t))
                read(i, t);
    }
    return all;
}

// The prefix most headings of the chain carry (正文, 《》目录, the book's
// name), and how many carry it.
std::pair<QString, int> usualPrefix(const QList<HeadingCandidate> &all, const QList<int> &chain)
{
    QHash<QString, int> prefixes;
    for (int k : chain)
        ++prefixes[all[k].prefix];
    QString usual;
    for (auto it = prefixes.cbegin(); it != prefixes.cend(); ++it)
        if (it.value() > prefixes.value(usual, 0) || (it.value() == prefixes.value(usual, 0) && it.key() < usual))
            usual = it.key();
    return {usual, prefixes.value(usual)};
}

// Headings with nothing but blank lines before the next one are a table of
// contents (or empty chapters): no chapter of their own. Volumes listed in
// that table go with it, and so do the table's own heading lines before its
// first chapter (目录, 引子 listed above 第一章).
void dropContentsBlock(HeadingPass &pass)
{
    const QStringList &lines = pass.lines;
    const QList<HeadingCandidate> &all = pass.all;
    QList<int> kept;
    for (qsizetype m = 0; m < pass.taken.size(); ++m) {
        const int k = pass.taken[m];
        const bool last = m + 1 == pass.taken.size();
        const int end = last ? pass.n : all[pass.taken[m + 1]].line;
        if (all[k].offset > 0 || !all[k].rest.isEmpty() || !blankBetween(lines, all[k].line, end) ||
            (!last && end == all[k].line)) {
            kept.append(k);
        } else if (!last) {
            if (pass.contentsFrom < 0)
                pass.contentsFrom = all[k].line;
            pass.contentsTo = end;
        }
    }
    pass.taken = kept;
    if (pass.contentsFrom >= 0)
        pass.contentsFrom = contentsStart(pass, pass.contentsFrom);
}

// SequenceQuality of the headings taken; a line naming two chapters counts
// as both.
double takenQuality(const HeadingPass &pass)
{
    QList<int> numbers;
    QStringList titles;
    for (int k : pass.taken) {
        const HeadingCandidate &c = pass.all[k];
        numbers.append(c.number);
        titles.append(c.title);
        if (c.through > c.number) {
            numbers.append(c.through);
            titles.append(c.title + QStringLiteral(" …"));
        }
    }
    return SequenceQuality(numbers, titles);
}

// Front and back matter and volumes, with the usual prefix or none (a
// volume also with a short word of its own: 正文 第一集 among bare
// chapters), outside the table of contents. Volumes of the 卷一‧ shape are
// the chain itself.
void takeMatterAndVolumes(HeadingPass &pass, const QString &usual, bool juanDot)
{
    for (int k = 0; k < pass.all.size(); ++k) {
        const HeadingCandidate &c = pass.all[k];
        // A volume may also carry a short word or the book's name in brackets
        // (【药老传奇】【第一辑 初露锋芒】).
        const bool bracketed = c.prefix.size() >= 3 && QStringView(u"【《[“「").contains(c.prefix.front()) &&
                               QStringView(u"】》]”」").contains(c.prefix.back());
        // Matter may name its book or series in brackets too (“某某作品集”新序, 《书》后记).
        const bool prefixFits = c.prefix.isEmpty() || c.prefix == usual || bracketed ||
                                (c.kind == ShapeKind::Volume && c.prefix.size() <= 3);
        if ((c.kind == ShapeKind::Matter || (c.kind == ShapeKind::Volume && !juanDot)) && c.offset == 0 &&
            prefixFits && !pass.listed(c.line) && !pass.headingLines.contains(c.line)) {
            pass.taken.append(k);
            pass.headingLines.insert(c.line);
        }
    }
}

// The book with each glued heading taken on a line of its own (every later
// line moves down), and where each taken heading now stands.
QList<int> splitGluedHeadings(const HeadingPass &pass, QStringList &out)
{
    const QList<HeadingCandidate> &all = pass.all;
    const int n = pass.n;
    QHash<int, QList<int>> splits;   // line -> its glued headings, left to right
    for (int k : pass.taken)
        if (all[k].offset > 0 || !all[k].rest.isEmpty())
            splits[all[k].line].append(k);
    QList<int> at(all.size(), -1);
    if (splits.isEmpty()) {
        out = pass.lines;
        for (int k : pass.taken)
            at[k] = all[k].line;
        return at;
    }
    QList<int> shift(n + 1, 0);
    out.reserve(n + 2 * splits.size());
    for (int i = 0; i < n; ++i) {
        shift[i] = int(out.size()) - i;
        const auto s = splits.constFind(i);
        if (s == splits.cend()) {
            out.append(pass.lines[i]);
            continue;
        }
        if (all[s->front()].offset > 0)
            out.append(pass.lines[i].left(all[s->front()].offset));
        for (int k : *s) {
            at[k] = int(out.size());
            out.append(all[k].headingLine);
            if (!all[k].rest.isEmpty())
                out.append(all[k].rest);
        }
    }
    for (int k : pass.taken)
        if (all[k].offset == 0)
            at[k] = all[k].line + shift[all[k].line];
    return at;
}

} // namespace

SmartHeadings FindSmartHeadings(const QStringList &lines, const QList<int> *maybe, HeadingTrace *trace)
{
    SmartHeadings out;
    HeadingPass pass(lines);
    pass.all = readCandidates(lines, maybe);
    QList<HeadingCandidate> &all = pass.all;
    // Which step took each heading, for the trace.
    QHash<int, QString> stepOf;
    const auto stepTook = [&](const QList<int> &taken, const char *step) {
        if (trace)
            for (int k : taken)
                if (!stepOf.contains(k))
                    stepOf.insert(k, QString::fromUtf8(step));
    };

    QList<bool> listed = listedEntries(lines, all);
    markListedRuns(pass, listed);
    Choice choice = bestFamily(all, listed, pass.n, trace);
    // Titles without numbers explain the book where no numbered family runs
    // through it and none explains it as well.
    const bool numberedThrough = choice.chain.size() >= score_weights::kBareTitles && spanOf(all, choice.chain) * 5 >= pass.n * 3;
    // A volume line (卷二) or a matter line (自序) among such titles keeps its own reading.
    QSet<int> otherLines;
    if (!numberedThrough)
        for (const HeadingCandidate &c : all)
            if (c.offset == 0 && c.kind != ShapeKind::Chapter)
                otherLines.insert(c.line);
    if (QList<HeadingCandidate> bare = numberedThrough ? QList<HeadingCandidate>() : bareTitles(lines, otherLines);
        !bare.isEmpty() && score_weights::kBareTitle * double(bare.size()) > choice.score) {
        QSet<int> bareLines;
        for (const HeadingCandidate &c : bare)
            bareLines.insert(c.line);
        if (trace) {
            trace->families.append(TraceFamily{QStringLiteral("标题"), int(bare.size()), int(bare.size()),
                                               score_weights::kBareTitle * double(bare.size()), QStringLiteral("chosen")});
            trace->decide(QStringLiteral("%1 short title lines without numbers stand through the book: they lead over %2")
                              .arg(bare.size())
                              .arg(choice.family.isEmpty() ? QStringLiteral("no family") : choice.family));
        }
        all.removeIf([&bareLines](const HeadingCandidate &c) { return c.offset == 0 && bareLines.contains(c.line); });
        all.append(bare);
        std::stable_sort(all.begin(), all.end(), lessByLine);
        choice = Choice{QStringLiteral("标题"), {}, score_weights::kBareTitle * double(bare.size())};
        for (int k = 0; k < all.size(); ++k)
            if (all[k].family == choice.family)
                choice.chain.append(k);
        listed = QList<bool>(all.size(), false);
    }
    if (choice.chain.size() < 2) {
        if (trace)
            trace->decide(QStringLiteral("no family forms a sequence of headings"));
        return out;
    }
    // Part 1 … Chapter 1 … Part 2: where the chapters are Chapter N, the
    // parts are their volumes.
    if (choice.family == QStringLiteral("chapter"))
        for (HeadingCandidate &c : all)
            if (c.family == QStringLiteral("part") && c.offset == 0) {
                c.kind = ShapeKind::Volume;
                c.volume = c.title;
                c.volumeNumber = c.number;
                c.family.clear();
            }
    QList<int> chain = choice.chain;
    stepTook(chain, "chain");
    const QList<Segment> segments = addSegments(all, listed, pass.n, chain, trace);
    stepTook(chain, "segment");
    dropRepeatedContents(pass, chain, trace);
    fillGaps(all, chain, choice.family);
    stepTook(chain, "gap in the numbers");
    fillFront(all, chain);
    stepTook(chain, "front read again");
    const auto [usual, withUsual] = usualPrefix(all, chain);

    QSet<int> inChain(chain.cbegin(), chain.cend());
    QList<int> members;   // the chain's style, and what filled its gaps
    const auto inSegment = [&segments](const HeadingCandidate &c) {
        return std::any_of(segments.cbegin(), segments.cend(),
                           [&c](const Segment &s) { return c.family == s.family && c.line >= s.from && c.line <= s.to; });
    };
    for (int k = 0; k < all.size(); ++k)
        if (all[k].family == choice.family || inChain.contains(k) || inSegment(all[k]))
            members.append(k);
    const bool juanDot = choice.family == QStringLiteral("卷‧");
    // (卷一‧a, 卷一‧b share the number of their volume, not of a chapter.)
    if (!juanDot)
        keepOneOfEachRepeat(lines, all, members, inChain);
    dropEchoesOfJoinedHeadings(all, members, inChain);
    if (choice.rare)
        takeOutOfOrder(lines, all, members, inChain, listed, usual);
    for (int k : members)
        if (inChain.contains(k) && !readsAsProse(all[k].prefix))
            pass.taken.append(k);
    dropContentsBlock(pass);
    out.quality = takenQuality(pass);
    if (pass.contentsFrom >= 0)
        out.contents.append({pass.contentsFrom, pass.contentsTo});
    out.contents.append(pass.otherContents);

    for (int k : pass.taken)
        pass.headingLines.insert(all[k].line);
    stepTook(pass.taken, "chain");
    takeMatterAndVolumes(pass, usual, juanDot);
    stepTook(pass.taken, "front/back matter or volume");
    FillVolumeGaps(pass);
    stepTook(pass.taken, "gap in the volume numbers");
    AddPartLines(pass);
    stepTook(pass.taken, "part line above a heading");
    if (!usual.isEmpty() && withUsual * 5 >= int(chain.size()) * 4)
        AddPrefixedLines(pass, usual);
    stepTook(pass.taken, "the usual prefix");
    AddLinesAfterMarker(pass);
    stepTook(pass.taken, "after the usual marker line");
    AddLinesBeforeFollower(pass);
    stepTook(pass.taken, "before the usual following line");
    AddMarkedGluedNotices(pass);
    stepTook(pass.taken, "notice after the glue mark");
    std::sort(pass.taken.begin(), pass.taken.end(), [&all](int a, int b) { return lessByLine(all[a], all[b]); });

    const QList<int> at = splitGluedHeadings(pass, out.lines);
    const QSet<int> volumes = volumeSequence(all, pass.taken);
    for (int k : pass.taken) {
        const HeadingCandidate &c = all[k];
        if (volumes.contains(k))
            out.volumes.append(SmartEntry{at[k], c.volume, c.volume});
        if (!c.title.isEmpty() && c.kind != ShapeKind::Volume)
            out.chapters.append(SmartEntry{at[k], c.title, c.arabic.isEmpty() ? c.title : c.arabic});
        if (trace) {
            const QString row = c.family == QStringLiteral("标题") ? QStringLiteral("a title without a number")
                                : c.row < 0 ? QStringLiteral("found by its neighbours")
                                : c.offset > 0 ? QStringLiteral("glued into a paragraph")
                                               : ShapeRowName(c.row);
            const QString text = volumes.contains(k) ? QStringLiteral("卷 ") + c.volume + (c.kind == ShapeKind::Volume ? QString() : QStringLiteral(" / ") + c.title) : c.title;
            trace->headings.append(TraceHeading{c.line, text, row, stepOf.value(k, QStringLiteral("dropped"))});
        }
    }
    return out;
}
