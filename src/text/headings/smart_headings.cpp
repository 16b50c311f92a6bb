#include "text/headings/smart_headings.h"

#include "text/headings/heading_chains.h"
#include "text/headings/heading_pass.h"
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
};

// Of every numbering style, the chain that best reads as the book's chapters.
Choice bestFamily(const QList<HeadingCandidate> &all, int n)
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
    for (const QString &family : order) {
        const QList<int> &members = families[family];
        QList<int> numbers;
        for (int k : members)
            numbers.append(all[k].number);
        const ShapeStyle style = all[members.front()].style;
        if (style == ShapeStyle::Loose)
            continue;   // fills gaps only
        const bool rare = style == ShapeStyle::Di || style == ShapeStyle::JuanDot;
        const QList<int> positions = rare ? RisingChain(numbers, style == ShapeStyle::JuanDot) : ConsecutiveChain(numbers);
        QList<int> chain;
        for (int p : positions)
            chain.append(members[p]);
        // Plain numbers are everywhere in text (lists, dates): they count only
        // as a rising run of at least three spread through the book; a long
        // run of well-spaced headings may cover only one book of several.
        const int span = chain.isEmpty() ? 0 : all[chain.back()].line - all[chain.front()].line;
        const bool spread = n < 60 || span >= n / 3 ||
                            (chain.size() >= 10 && span >= n / 6 && span >= 20 * int(chain.size() - 1));
        if (!rare && (chain.size() < 3 || !spread))
            continue;
        // Lines of the shape off the chain are mostly lists and dates; they
        // weigh little against a run of headings.
        const double score = double(chain.size()) - 0.5 * SkippedNumbers(numbers, positions) -
                             0.1 * double(members.size() - chain.size());
        if (chain.size() >= 2 && score > best.score)
            best = Choice{family, chain, score};
    }
    return best;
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

// A title without the page number a site appends (分宝1 … 分宝4 are pages
// of one chapter); a part in brackets ((1), （上）) is a chapter of its own.
QStringView pageless(QStringView title)
{
    qsizetype e = title.size();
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
        if (all[k].offset > 0 || !blankBetween(lines, all[k].line, end) || (!last && end == all[k].line)) {
            kept.append(k);
        } else if (!last) {
            if (pass.contentsFrom < 0)
                pass.contentsFrom = all[k].line;
            pass.contentsTo = end;
        }
    }
    pass.taken = kept;
    if (pass.contentsFrom < 0)
        return;
    QSet<int> candidateLines;
    for (const HeadingCandidate &c : all)
        candidateLines.insert(c.line);
    for (int i = pass.contentsFrom - 1; i >= 0; --i) {
        if (CleanLine(lines[i]).isEmpty())
            continue;
        if (!candidateLines.contains(i))
            break;
        pass.contentsFrom = i;
    }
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
        const bool prefixFits =
            c.prefix.isEmpty() || c.prefix == usual || (c.kind == ShapeKind::Volume && c.prefix.size() <= 3);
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
        if (all[k].offset > 0)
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

SmartHeadings FindSmartHeadings(const QStringList &lines, const QList<int> *maybe)
{
    SmartHeadings out;
    HeadingPass pass(lines);
    pass.all = readCandidates(lines, maybe);
    QList<HeadingCandidate> &all = pass.all;

    const Choice choice = bestFamily(all, pass.n);
    if (choice.chain.size() < 2)
        return out;
    QList<int> chain = choice.chain;
    fillGaps(all, chain, choice.family);
    fillFront(all, chain);
    const auto [usual, withUsual] = usualPrefix(all, chain);

    QSet<int> inChain(chain.cbegin(), chain.cend());
    QList<int> members;   // the chain's style, and what filled its gaps
    for (int k = 0; k < all.size(); ++k)
        if (all[k].family == choice.family || inChain.contains(k))
            members.append(k);
    const bool juanDot = choice.family == QStringLiteral("卷‧");
    // (卷一‧a, 卷一‧b share the number of their volume, not of a chapter.)
    if (!juanDot)
        keepOneOfEachRepeat(lines, all, members, inChain);
    dropEchoesOfJoinedHeadings(all, members, inChain);
    for (int k : members)
        if (inChain.contains(k) && !readsAsProse(all[k].prefix))
            pass.taken.append(k);
    dropContentsBlock(pass);
    out.quality = takenQuality(pass);

    for (int k : pass.taken)
        pass.headingLines.insert(all[k].line);
    takeMatterAndVolumes(pass, usual, juanDot);
    FillVolumeGaps(pass);
    if (!usual.isEmpty() && withUsual * 5 >= int(chain.size()) * 4)
        AddPrefixedLines(pass, usual);
    AddLinesAfterMarker(pass);
    AddLinesBeforeFollower(pass);
    AddMarkedGluedNotices(pass);
    std::sort(pass.taken.begin(), pass.taken.end(), [&all](int a, int b) { return lessByLine(all[a], all[b]); });

    const QList<int> at = splitGluedHeadings(pass, out.lines);
    const QSet<int> volumes = volumeSequence(all, pass.taken);
    for (int k : pass.taken) {
        const HeadingCandidate &c = all[k];
        if (volumes.contains(k))
            out.volumes.append(SmartEntry{at[k], c.volume, c.volume});
        if (!c.title.isEmpty() && c.kind != ShapeKind::Volume)
            out.chapters.append(SmartEntry{at[k], c.title, c.arabic.isEmpty() ? c.title : c.arabic});
    }
    return out;
}
