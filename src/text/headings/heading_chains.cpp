#include "text/headings/heading_chains.h"

#include "text/headings/heading_score.h"
#include "text/headings/heading_shapes.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace {

struct Link {
    int length = 0;
    int previous = -1;   // position before this one in its chain
};

QList<int> unwind(const QList<Link> &links, int last)
{
    QList<int> chain;
    for (int at = last; at >= 0; at = links[at].previous)
        chain.prepend(at);
    return chain;
}

} // namespace

// Numbered shapes that also occur in plain text (lists, dates, "part 2"):
// the longest chain, in line order, whose numbers rise by one to four (a
// few chapters in another shape or missing) and never start again.
// Positions into numbers.
QList<int> ConsecutiveChain(const QList<int> &numbers)
{
    QHash<int, int> bestEnding;   // number -> position ending the best chain so far
    QList<Link> links(numbers.size());
    int overall = -1;
    for (int p = 0; p < numbers.size(); ++p) {
        const int k = numbers[p];
        if (k < 0)
            continue;
        Link link{1, -1};
        for (int before : {k - 1, k - 2, k - 3, k - 4}) {
            const auto it = bestEnding.constFind(before);
            if (it != bestEnding.cend() && links[*it].length + 1 > link.length)
                link = Link{links[*it].length + 1, *it};
        }
        links[p] = link;
        const auto it = bestEnding.constFind(k);
        if (it == bestEnding.cend() || links[*it].length <= link.length)
            bestEnding.insert(k, p);   // ties go to the later line
        if (overall < 0 || links[overall].length <= link.length)
            overall = p;
    }
    return overall < 0 ? QList<int>() : unwind(links, overall);
}

// Shapes that rarely occur by chance (第N章): the longest chain whose numbers
// rise, by any step, and may start again at 1 after any heading (volumes that
// count their chapters afresh); repeats allows the same number again
// (卷一‧a, 卷一‧b). A prefix maximum over the numbers keeps it n log n.
QList<int> RisingChain(const QList<int> &numbers, bool repeats)
{
    QList<int> sorted;
    for (int k : numbers)
        if (k >= 0)
            sorted.append(k);
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    const int m = int(sorted.size());
    // Fenwick tree of (length, position) for the best chain ending at each number.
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
    QList<Link> links(numbers.size());
    std::pair<int, int> overall{0, -1};
    for (int p = 0; p < numbers.size(); ++p) {
        const int k = numbers[p];
        if (k < 0)
            continue;
        const int rank = int(std::lower_bound(sorted.begin(), sorted.end(), k) - sorted.begin());
        std::pair<int, int> from = bestBelow(repeats ? rank + 1 : rank);
        if (k <= 1 && overall.first > from.first)
            from = overall;
        const Link link{from.first + 1, from.second};
        links[p] = link;
        record(rank, {link.length, p});
        if (link.length >= overall.first)
            overall = {link.length, p};
    }
    return overall.second < 0 ? QList<int>() : unwind(links, overall.second);
}

// Numbers skipped along a chain; a fresh start at 1 skips nothing.
int SkippedNumbers(const QList<int> &numbers, const QList<int> &chain)
{
    int gaps = 0;
    for (qsizetype c = 1; c < chain.size(); ++c) {
        const int step = numbers[chain[c]] - numbers[chain[c - 1]];
        if (step > 1 && numbers[chain[c]] > 1)
            gaps += std::min(step - 1, 3);
    }
    return gaps;
}

double SequenceQuality(QList<int> numbers, const QStringList &titles)
{
    // A title seen before is a repeat (a table of contents read as chapters):
    // off the chain whatever its number.
    QSet<size_t> seen;   // hashes of the titles: a rare collision costs one heading
    seen.reserve(titles.size());
    for (qsizetype k = 0; k < numbers.size() && k < titles.size(); ++k) {
        QStringView key = titles[k];
        while (!key.isEmpty() && IsBlankChar(key.front()))
            key = key.sliced(1);
        while (!key.isEmpty() && IsBlankChar(key.back()))
            key.chop(1);
        const size_t h = qHash(key);
        if (seen.contains(h))
            numbers[k] = -1;
        else
            seen.insert(h);
    }
    // Parts of one number ((上), (下)) neither count nor cost.
    const QList<int> chain = RisingChain(numbers, true);
    int parts = 0;
    for (qsizetype c = 1; c < chain.size(); ++c)
        parts += numbers[chain[c]] == numbers[chain[c - 1]] ? 1 : 0;
    return ChainScore(ChainFacts{int(chain.size()) - parts, SkippedNumbers(numbers, chain), int(numbers.size() - chain.size()), 0});
}

