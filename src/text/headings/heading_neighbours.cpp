#include "text/headings/heading_pass.h"

#include "text/headings.h"
#include "text/headings/heading_titles.h"

#include <QHash>

#include <algorithm>

void HeadingPass::take(const HeadingCandidate &c)
{
    all.append(c);
    taken.append(int(all.size()) - 1);
}

void HeadingPass::addHeading(int line, const QString &title)
{
    if (headingLines.contains(line) || listed(line))
        return;
    HeadingCandidate c;
    c.line = line;
    c.row = -1;
    c.title = c.arabic = title;
    take(c);
    headingLines.insert(line);
}

void AddPartLines(HeadingPass &pass)
{
    // The non-blank line above line i, or -1.
    const auto above = [&pass](int i) {
        --i;
        while (i >= 0 && CleanLine(pass.lines[i]).isEmpty())
            --i;
        return i;
    };
    // The line right above each chapter heading, when it is short, holds a
    // part word and reads as no sentence.
    QList<std::pair<int, QString>> parts;
    for (int k : std::as_const(pass.taken)) {
        const HeadingCandidate &c = pass.all[k];
        if (c.offset > 0 || c.kind == ShapeKind::Volume || c.kind == ShapeKind::VolumeAndChapter)
            continue;
        const int p = above(c.line);
        if (p < 0 || pass.headingLines.contains(p) || pass.listed(p))
            continue;
        const QStringView t = BlanksTrimmed(CleanLine(pass.lines[p]));
        if (t.size() < 2 || t.size() > 20 || TitleReadsAsSentence(t) || t.contains(u'，') || t.contains(u'。'))
            continue;
        const bool partWord = t.endsWith(u'篇') || t.contains(u"之卷") ||
                              (t.contains(u'卷') && std::any_of(t.cbegin(), t.cend(), [](QChar ch) { return ch.isDigit(); }));
        if (!partWord)
            continue;
        // Under a volume line already taken it names that volume (贰, then 某甲篇).
        if (const int v = above(p); v >= 0 && pass.headingLines.contains(v))
            continue;
        parts.append({p, t.toString()});
    }
    if (parts.size() < 2)
        return;
    for (const auto &[line, text] : parts) {
        HeadingCandidate v;
        v.line = line;
        v.row = -1;
        v.kind = ShapeKind::Volume;
        v.volume = text;
        v.volumeNumber = -1;
        pass.take(v);
        pass.headingLines.insert(line);
    }
}

namespace {

// What stands next to at least four in five chapter headings and hardly
// anywhere else: before them (side -1), a line of one repeated mark (a row
// of dashes); after them (side +1), the same opening of four characters (a
// site's 更新时间 line). Empty when there is none.
QString commonNeighbour(const HeadingPass &pass, int side)
{
    const QStringList &lines = pass.lines;
    const QList<HeadingCandidate> &all = pass.all;
    const QList<int> &taken = pass.taken;
    const int n = int(lines.size());
    QHash<QStringView, int> seen;   // views into the book's lines
    int chapters = 0;
    for (int k : taken) {
        if (all[k].kind == ShapeKind::Volume || all[k].offset > 0)
            continue;
        ++chapters;
        for (int i = all[k].line + side; i >= 0 && i < n; i += side) {
            const QStringView t = CleanLine(lines[i]);
            if (t.isEmpty())
                continue;
            if (side < 0 && t.size() >= 4 && t.count(t.front()) == t.size() && !t.front().isLetterOrNumber())
                ++seen[t];
            else if (side > 0 && t.size() > 4)
                ++seen[t.first(4)];
            break;
        }
    }
    QStringView bestView;
    for (auto it = seen.cbegin(); it != seen.cend(); ++it)
        if (it.value() * 5 >= chapters * 4 && chapters >= 3 && (bestView.isEmpty() || it.value() > seen.value(bestView)))
            bestView = it.key();
    const QString best = bestView.toString();
    if (best.isEmpty())
        return best;
    int count = 0;
    for (const QString &line : lines) {
        const QStringView t = CleanLine(line);
        count += (side < 0 ? t == best : t.startsWith(best)) ? 1 : 0;
    }
    // A few more than the headings found: the headings missed.
    return count <= chapters + chapters / 4 + 2 ? best : QString();
}

// The mark that introduces nearly every glued heading that has one (a
// scraper's "###" before each chapter's heading at the end of the previous
// one's text), or empty. Only marks: no letters, digits or blanks.
QString gluedMark(const HeadingPass &pass)
{
    const QStringList &lines = pass.lines;
    const QList<HeadingCandidate> &all = pass.all;
    const QList<int> &taken = pass.taken;
    QHash<QString, int> seen;
    int glued = 0;
    for (int k : taken) {
        const HeadingCandidate &c = all[k];
        if (c.offset <= 0)
            continue;
        const QString &line = lines[c.line];
        const qsizetype head = line.indexOf(c.headingLine, c.offset);
        if (head < 0)
            continue;
        // (Headings after blanks alone, mid-paragraph, have no mark to share.)
        const QString mark = TrimBlanks(QStringView(line).sliced(c.offset, head - c.offset));
        if (mark.isEmpty())
            continue;
        ++glued;
        if (std::none_of(mark.cbegin(), mark.cend(), [](QChar m) { return m.isLetterOrNumber(); }))
            ++seen[mark];
    }
    for (auto it = seen.cbegin(); it != seen.cend(); ++it)
        if (glued >= 3 && it.value() * 5 >= glued * 4)
            return it.key();
    return QString();
}

} // namespace

void AddPrefixedLines(HeadingPass &pass, const QString &usual)
{
    const QStringList &lines = pass.lines;
    // A numbered line whose number the chain already holds is a page or an
    // echo of that chapter, which the chain's own steps judged.
    QSet<QString> held;
    for (int k : pass.taken)
        if (!pass.all[k].family.isEmpty())
            held.insert(pass.all[k].family + QString::number(pass.all[k].number));
    QHash<int, QString> numbered;
    for (const HeadingCandidate &c : pass.all)
        if (!c.family.isEmpty() && c.offset == 0)
            numbered.insert(c.line, c.family + QString::number(c.number));
    for (int i = 0; i < pass.n; ++i) {
        const QStringView t = CleanLine(lines[i]);
        if (!t.startsWith(usual))
            continue;
        if (const auto it = numbered.constFind(i); it != numbered.cend() && held.contains(*it))
            continue;
        const QString title = TrimBlanks(t.sliced(usual.size()));
        if (!title.isEmpty() && title.size() <= 30 && !title.contains(u'。'))
            pass.addHeading(i, title);
    }
}

void AddLinesAfterMarker(HeadingPass &pass)
{
    const QStringList &lines = pass.lines;
    const int n = pass.n;
    const QString marker = commonNeighbour(pass, -1);
    if (marker.isEmpty())
        return;
    for (int i = 0; i < n; ++i) {
        if (CleanLine(lines[i]) != marker)
            continue;
        int j = i + 1;
        while (j < n && CleanLine(lines[j]).isEmpty())
            ++j;
        const QString title = j < n ? TrimBlanks(CleanLine(lines[j])) : QString();
        if (!title.isEmpty() && title.size() <= 40 && !title.contains(u'。'))
            pass.addHeading(j, title);
    }
}

void AddLinesBeforeFollower(HeadingPass &pass)
{
    const QStringList &lines = pass.lines;
    const QString follower = commonNeighbour(pass, +1);
    if (follower.isEmpty())
        return;
    for (int i = 1; i < pass.n; ++i) {
        if (!CleanLine(lines[i]).startsWith(follower))
            continue;
        int j = i - 1;
        while (j > 0 && CleanLine(lines[j]).isEmpty())
            --j;
        const QString title = TrimBlanks(CleanLine(lines[j]));
        if (!title.isEmpty() && title.size() <= 40 && !title.contains(u'。'))
            pass.addHeading(j, title);
    }
}

void AddMarkedGluedNotices(HeadingPass &pass)
{
    const QStringList &lines = pass.lines;
    const QString mark = gluedMark(pass);
    if (mark.isEmpty())
        return;
    QSet<qint64> gluedAt;   // line and offset of the glued headings taken
    for (int k : pass.taken)
        if (pass.all[k].offset > 0)
            gluedAt.insert(qint64(pass.all[k].line) << 32 | pass.all[k].offset);
    for (int i = 0; i < pass.n; ++i) {
        const QString &line = lines[i];
        const qsizetype at = line.lastIndexOf(mark);
        if (at <= 0)
            continue;
        qsizetype start = at;
        while (start > 0 && (IsBlankChar(line[start - 1]) || mark.contains(line[start - 1])))
            --start;
        const QString title = TrimBlanks(QStringView(line).sliced(at + mark.size()));
        if (start == 0 || gluedAt.contains(qint64(i) << 32 | start) || title.isEmpty() || title.size() > 30 ||
            title.contains(u'。') || (line.size() - at) * 2 > line.size())
            continue;
        HeadingCandidate c;
        c.line = i;
        c.row = -1;
        c.title = c.arabic = c.headingLine = title;
        c.offset = int(start);
        pass.take(c);
    }
}

// A volume numbering that skips (第壹卷 … 第陆卷) may hold its missing volumes
// as bare numerals on a line of their own (贰 above a named part 朱棣篇):
// such a line, whose number fits the gap and which stands above a short
// line, is a volume. Only the lines inside such gaps are read.
void FillVolumeGaps(HeadingPass &pass)
{
    const QStringList &lines = pass.lines;
    QList<HeadingCandidate> &all = pass.all;
    QList<std::pair<int, int>> volumes;   // line, number
    for (int k : pass.taken)
        if (!all[k].volume.isEmpty() && all[k].volumeNumber >= 0)
            volumes.append({all[k].line, all[k].volumeNumber});
    std::sort(volumes.begin(), volumes.end());
    const int n = int(lines.size());
    for (qsizetype v = 1; v < volumes.size(); ++v) {
        const auto [fromLine, fromNumber] = volumes[v - 1];
        const auto [toLine, toNumber] = volumes[v];
        int last = fromNumber;
        for (int i = fromLine + 1; i < toLine && toNumber - last > 1; ++i) {
            const QStringView t = CleanLine(lines[i]);
            const int number = BareNumeral(t);
            if (number <= last || number >= toNumber || pass.headingLines.contains(i))
                continue;
            int j = i + 1;
            while (j < n && CleanLine(lines[j]).isEmpty())
                ++j;
            if (j >= n || CleanLine(lines[j]).size() > 20)
                continue;
            HeadingCandidate c;
            c.line = i;
            c.row = -1;
            c.kind = ShapeKind::Volume;
            c.volume = t.toString();
            c.number = c.volumeNumber = number;
            pass.take(c);
            pass.headingLines.insert(i);
            last = number;
        }
    }
}
