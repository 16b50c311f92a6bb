#include "text/analysis.h"

#include "jobs/jobs.h"
#include "model/book_state.h"
#include "model/settings.h"
#include "text/headings.h"
#include "text/headings/heading_chains.h"
#include "text/headings/heading_shapes.h"
#include "text/opening_line.h"
#include "text/headings/heading_trace.h"
#include "text/headings/smart_headings.h"
#include "text/text_loading.h"

#include <QMultiHash>
#include <QSet>

#include <algorithm>
#include <optional>

namespace {

struct Entry {
    int line;
    QString text;
};

struct Record {   // sParm
    QString txt;
    int line;
};

// Shows "<label><percentage>% " for each examined line; the text is only
// built when the percentage changes.
// Where the next pass's share of the analysis's bar starts. How many passes
// a book takes is known only as they run, so each takes half of what is
// left: the bar never goes back.
thread_local int t_nextPassShare = 0;

struct PassShare {
    int from, to;
};

PassShare takePassShare()
{
    const PassShare share{t_nextPassShare, t_nextPassShare + (1000 - t_nextPassShare) / 2};
    t_nextPassShare = share.to;
    return share;
}

class LinePassProgress {
public:
    LinePassProgress(QString label, int lineCount)
        : LinePassProgress(std::move(label), lineCount, takePassShare())
    {
    }
    void at(int index)
    {
        const int pct = PercentHalfEven(index + 1, last_);
        if (pct == shown_)
            return;
        shown_ = pct;
        MainBox_Show(label_ + QString::number(pct) + QStringLiteral("% "));
        StepProgress(pct, 100);
    }

private:
    LinePassProgress(QString label, int lineCount, PassShare share)
        : label_(std::move(label)), last_(lineCount - 1), part_(share.from, share.to)
    {
    }

    QString label_;
    int last_;
    int shown_ = -1;
    ProgressPart part_;
};

std::optional<Entry> nextTitleEntry(const QStringList &lines, int index)
{
    for (int j = index + 1; j < lines.size(); ++j) {
        const QStringView t = CleanLine(lines[j]);
        if (!t.isEmpty())
            return Entry{j, t.toString()};
    }
    return std::nullopt;
}

bool blankRange(const QStringList &lines, int start, int end)
{
    for (int k = start + 1; k < end; ++k)
        if (!CleanLine(lines[k]).isEmpty())
            return false;
    return true;
}

// Chapters whose text is empty, walking back so each is measured up to the
// next one that is kept.
QList<Entry> withoutBlankChapters(const QStringList &lines, QList<Entry> chapters)
{
    int end = int(lines.size());
    QList<Entry> kept;
    for (qsizetype k = chapters.size() - 1; k >= 0; --k) {
        if (blankRange(lines, chapters[k].line, end))
            continue;
        end = chapters[k].line;
        kept.append(std::move(chapters[k]));
    }
    std::reverse(kept.begin(), kept.end());
    return kept;
}

// Short sections (synopsis, prologue) standing before the first chapter.
void addTopSections(const QStringList &lines, const QString &topkeys, QList<Entry> &chapters)
{
    const int f = chapters.front().line;
    if (f == 0)
        return;
    QStringList keys;
    for (const QString &w : SplitWords(topkeys)) {
        const QString word = TrimLow(w);
        if (word.isEmpty())
            continue;
        keys << word << word + QStringLiteral("：");
    }
    if (keys.isEmpty())
        return;
    for (int k = f - 1; k >= 0; --k) {
        const QStringView t = CleanLine(lines[k]);
        if (t.isEmpty())
            continue;
        for (const QString &key : keys) {
            if (t.compare(key, Qt::CaseInsensitive) == 0) {
                chapters.prepend(Entry{k, t.toString()});
                break;
            }
        }
    }
}

} // namespace

int PercentHalfEven(qint64 index, qint64 count)
{
    if (count <= 0)
        return 0;
    const qint64 num = index * 100;
    qint64 q = num / count;
    const qint64 twice = (num % count) * 2;
    if (twice > count || (twice == count && q % 2 != 0))
        ++q;
    return int(q);
}

namespace {
TocDocument outlineFromEntries(const QStringList &lines, QList<Entry> chapters, QList<Entry> volumes,
                               const TTXTPram &rules, const HeadingRules &r);
TocDocument outlineOfLastResort(const QStringList &lines, const QList<Entry> &volumeLines, const TTXTPram &rules,
                                const HeadingRules &r, HeadingTrace *trace);
} // namespace

TocDocument AnalyseLines(const QStringList &lines, const TTXTPram &rules, bool autoChangItem, QStringList *smartLines,
                         HeadingTrace *trace)
{
    TocDocument toc;
    const int n = int(lines.size());
    if (n == 0)
        return toc;
    const HeadingRules r = HeadingRules::From(rules);
    t_nextPassShare = 0;

    QList<Entry> chapters, volumes;
    const bool smart = r.Types == ZMode::isSmart || (autoChangItem && r.Types == ZMode::isStr);
    // Lines the heading pass will read, found on the way (the last line too).
    QList<int> maybe;
    const bool collect = smartLines && smart;

    {
        LinePassProgress progress(QStringLiteral("正在分析章 "), n);
        for (int i = 0; i <= n - 2; ++i) {
            progress.at(i);
            const QStringView c = CleanLine(lines[i]);
            if (collect && MayHoldHeading(c))
                maybe.append(i);
            if (IsChapterLine(c, r)) {
                if (r.Types == ZMode::isLine) {
                    if (auto e = nextTitleEntry(lines, i))
                        chapters.append(*e);
                } else {
                    chapters.append(Entry{i, c.toString()});
                }
            }
            if (IsVolumeLine(c, r))
                volumes.append(Entry{i, c.toString()});
        }
    }

    // Chapters the closing-line fallback found are kept as the rules give them.
    const bool byTextRule = !chapters.isEmpty();
    if (autoChangItem && r.Types == ZMode::isStr) {
        if (chapters.isEmpty()) {
            LinePassProgress progress(QStringLiteral("再次分析章(数字开头) "), n);
            for (int i = 0; i <= n - 2; ++i) {
                progress.at(i);
                const QStringView t = CleanLine(lines[i]);
                if (IsNumHeading(t, r))
                    chapters.append(Entry{i, t.toString()});
            }
        }
        if (chapters.isEmpty()) {
            LinePassProgress progress(QStringLiteral("最后尝试分析章(尾行相同) "), n);
            for (int i = 0; i <= n - 2; ++i) {
                progress.at(i);
                if (IsLineMarker(CleanLine(lines[i]), r))
                    if (auto e = nextTitleEntry(lines, i))
                        chapters.append(*e);
            }
        }
    }
    // The heading pass for untidy books: the method isSmart, or the text
    // rule's last fallback when the rules find nothing. With the rules as the
    // panel first shows them it is the default way to read a book: both
    // explanations are weighed and the better one is kept, so stray 第N章
    // lines no longer hide a book's real headings. Rules the user edited
    // always win over the pass when they find anything.
    if (collect) {
        if (MayHoldHeading(CleanLine(lines[n - 1])))
            maybe.append(n - 1);
        const bool weigh = r.Types == ZMode::isStr && byTextRule && UsesDefaultHeadingRules(rules);
        std::optional<double> rulesQuality;
        if (!chapters.isEmpty() && r.Types == ZMode::isStr) {
            if (!weigh) {
                if (trace)
                    trace->decide(QStringLiteral("the rules were edited and find %1 chapters: they stand").arg(chapters.size()));
                return outlineFromEntries(lines, std::move(chapters), std::move(volumes), rules, r);
            }
        }
        MainBox_Show(QStringLiteral("正在智能识别章节"));
        SmartHeadings found = FindSmartHeadings(lines, &maybe, trace);
        if (!chapters.isEmpty() && r.Types == ZMode::isStr) {
            // The tables of contents the pass found hold no chapter of the
            // rules' reading either.
            const auto listed = [&found](const Entry &e) {
                return std::any_of(found.contents.cbegin(), found.contents.cend(),
                                   [&e](const std::pair<int, int> &c) { return e.line >= c.first && e.line < c.second; });
            };
            chapters.removeIf(listed);
            chapters = withoutBlankChapters(lines, std::move(chapters));
            QList<int> numbers;
            QStringList titles;
            for (const Entry &e : chapters) {
                numbers.append(DiHeadingNumber(e.text));
                titles.append(e.text);
            }
            rulesQuality = SequenceQuality(numbers, titles);
        }
        if (trace)
            trace->decide(rulesQuality ? QStringLiteral("the rules find %1 chapters, score %2; the shapes %3, score %4: %5")
                                             .arg(chapters.size())
                                             .arg(*rulesQuality, 0, 'f', 1)
                                             .arg(found.chapters.size())
                                             .arg(found.quality, 0, 'f', 1)
                                             .arg(!found.chapters.isEmpty() && found.quality >= *rulesQuality
                                                      ? QStringLiteral("the shapes win")
                                                      : QStringLiteral("the rules win"))
                                       : QStringLiteral("the rules find no chapter; the shapes %1").arg(found.chapters.size()));
        if (!found.chapters.isEmpty() && (!rulesQuality || found.quality >= *rulesQuality)) {
            // The pass knows each heading's number, so it writes the Arabic
            // titles itself; the rules' rewrite would miss some (a 节 inside a title).
            QList<Entry> smartChapters, smartVolumes;
            for (const SmartEntry &e : found.chapters)
                smartChapters.append(Entry{e.line, rules.zhang.CH ? e.arabic : e.text});
            if (r.Enadble)
                for (const SmartEntry &e : found.volumes)
                    smartVolumes.append(Entry{e.line, e.text});
            *smartLines = std::move(found.lines);
            TTXTPram asFound = rules;
            asFound.zhang.CH = false;
            return outlineFromEntries(*smartLines, std::move(smartChapters), std::move(smartVolumes), asFound, r);
        }
        // Many headings of which most are off any rising sequence (第一章 on
        // every other line) explain the book worse than none.
        if (!rulesQuality || (*rulesQuality < 0 && chapters.size() > 20)) {
            if (rulesQuality && trace)
                trace->decide(QStringLiteral("the rules' chapters mostly repeat or stray: they do not stand"));
            return outlineOfLastResort(lines, volumes, rules, r, trace);
        }
        toc = outlineFromEntries(lines, std::move(chapters), volumes, rules, r);
        return toc.isEmpty() ? outlineOfLastResort(lines, volumes, rules, r, trace) : toc;
    }
    return outlineFromEntries(lines, std::move(chapters), std::move(volumes), rules, r);
}

namespace {

// A line taken as a chapter is no volume. Keyed by line, so a book where
// every heading is both stays linear.
void dropVolumesThatAreChapters(const QList<Entry> &chapters, QList<Entry> &volumes)
{
    QMultiHash<int, QString> chapterTexts;
    chapterTexts.reserve(chapters.size());
    for (const Entry &e : chapters)
        chapterTexts.insert(e.line, e.text);
    const auto isChapter = [&chapterTexts](const Entry &v) {
        for (auto it = chapterTexts.constFind(v.line); it != chapterTexts.cend() && it.key() == v.line; ++it)
            if (it.value().compare(v.text, Qt::CaseInsensitive) == 0)
                return true;
        return false;
    };
    volumes.removeIf(isChapter);
}

// The sections before the first chapter: the rules' top keys, then the made
// 前言 for whatever text is still before the first heading.
void addFrontSections(const QStringList &lines, const TTXTPram &rules, const QList<Entry> &volumes,
                      QList<Entry> &chapters)
{
    MainBox_Show(QStringLiteral("正在分析额外章节"));
    if (rules.zhang.IsTop)
        addTopSections(lines, rules.zhang.Topkeystr, chapters);
    if (chapters.front().line > 0) {
        // The 前言 page begins after its heading line; where line 0 is story
        // text, it begins at line 0 itself.
        const bool story = OpeningLineIsStory(lines.front()) &&
                           std::none_of(volumes.cbegin(), volumes.cend(), [](const Entry &v) { return v.line == 0; });
        chapters.prepend(Entry{story ? -1 : 0, QStringLiteral("前言")});
    }
}

QList<Record> recordsOf(const QList<Entry> &entries)
{
    QList<Record> records;
    records.reserve(entries.size());
    for (const Entry &e : entries)
        records.append(Record{e.text, e.line});
    return records;
}

// A book without volume lines whose chapter titles begin with a volume name
// ("第一卷 第三章 …"): the names become the volumes, the titles lose them.
QList<Record> volumesFromChapterTitles(QList<Record> &chapters, const HeadingRules &r)
{
    MainBox_Show(QStringLiteral("无卷 正在解析卷"));
    QList<Record> volumes;
    QSet<QString> seen;   // names compared without case, as case-folded keys
    for (Record &rec : chapters) {
        const QString v = VolumeNameOf(rec.txt, r);
        if (v.isEmpty())
            continue;
        rec.txt = TrimLow(rec.txt.mid(v.size()));
        if (!seen.contains(v.toCaseFolded())) {
            seen.insert(v.toCaseFolded());
            volumes.append(Record{v, rec.line});
        }
    }
    return volumes;
}

// Each chapter into the volume whose span holds its line.
void placeChapters(TocDocument &toc, const QList<Record> &chapters, int lineCount)
{
    MainBox_Show(QStringLiteral("正在构建目录结构"));
    qsizetype cursor = 0;
    for (qsizetype v = 0; v < toc.size(); ++v) {
        const int limit = v + 1 < toc.size() ? toc[v + 1].Page : lineCount;
        for (; cursor < chapters.size() && chapters[cursor].line < limit; ++cursor)
            toc[v].list.append(TocChapter{EncodeName(chapters[cursor].txt), chapters[cursor].line, 0, 0});
    }
}

// One volume of the whole book cut into volumes of `per` chapters.
TocDocument cutIntoVolumes(const QList<TocChapter> &chapters, int per)
{
    TocDocument toc;
    auto addVolume = [&toc] {
        toc.append(TocVolume{EncodeName(QStringLiteral("第%1卷").arg(toc.size() + 1)), -2, 0, {}});
    };
    addVolume();
    int inVolume = 0;
    for (qsizetype k = 0; k < chapters.size(); ++k) {
        toc.back().list.append(chapters[k]);
        if (++inVolume == per && k + 1 < chapters.size()) {
            addVolume();
            inVolume = 0;
        }
    }
    return toc;
}

TocDocument outlineFromEntries(const QStringList &lines, QList<Entry> chapters, QList<Entry> volumes,
                               const TTXTPram &rules, const HeadingRules &r)
{
    TocDocument toc;
    const int n = int(lines.size());
    if (chapters.isEmpty())
        return toc;

    MainBox_Show(QStringLiteral("正在删除空白章"));
    chapters = withoutBlankChapters(lines, std::move(chapters));
    if (chapters.isEmpty())
        return toc;
    dropVolumesThatAreChapters(chapters, volumes);
    addFrontSections(lines, rules, volumes, chapters);

    MainBox_Show(QStringLiteral("正在格式章"));
    QList<Record> chapterRecords = recordsOf(chapters);
    MainBox_Show(QStringLiteral("正在格式卷"));
    QList<Record> volumeRecords = recordsOf(volumes);
    chapters.clear();
    volumes.clear();
    if (volumeRecords.isEmpty() && r.Enadble)
        volumeRecords = volumesFromChapterTitles(chapterRecords, r);
    if (volumeRecords.isEmpty())
        volumeRecords.append(Record{QStringLiteral("无卷"), -1});

    if (rules.zhang.CH && r.Types != ZMode::isNum) {
        MainBox_Show(QStringLiteral("正在阿拉伯章序号"));
        for (Record &rec : chapterRecords)
            rec.txt = ArabicTitle(rec.txt, r);
    }

    if (volumeRecords.front().line > 0)
        toc.append(TocVolume{EncodeName(QStringLiteral("卷首")), -1, 0, {}});
    for (const Record &rec : volumeRecords)
        toc.append(TocVolume{EncodeName(rec.txt), rec.line, 0, {}});
    placeChapters(toc, chapterRecords, n);

    if (r.Enadble && toc.size() == 1)
        toc = cutIntoVolumes(toc.front().list, rules.juan.J50 == 0 ? 50 : rules.juan.J50);

    MainBox_Show(QStringLiteral("去除空卷"));
    Renumber(toc, n);
    return toc;
}

// The name a volume line repeats over its sections: its first two words
// (第九卷 卷名 of 第九卷 卷名 小节名07).
QString volumeGroupName(const QString &text)
{
    qsizetype i = 0, words = 0;
    while (i < text.size()) {
        while (i < text.size() && IsBlankChar(text[i]))
            ++i;
        while (i < text.size() && !IsBlankChar(text[i]))
            ++i;
        if (++words == 2)
            break;
    }
    return TrimBlanks(QStringView(text).first(i));
}

// A book no reading finds a chapter in is still a book a person reads: its
// volume lines become its chapters (under the volume name they repeat, when
// each section line repeats one), else the whole text is one chapter.
TocDocument outlineOfLastResort(const QStringList &lines, const QList<Entry> &volumeLines, const TTXTPram &rules,
                                const HeadingRules &r, HeadingTrace *trace)
{
    // Text full of replacement characters was read in the wrong encoding:
    // that is no book to show whole.
    qint64 characters = 0, replaced = 0;
    for (const QString &line : lines) {
        characters += line.size();
        replaced += line.count(QChar::ReplacementCharacter);
    }
    if (replaced * 200 > characters) {
        if (trace)
            trace->decide(QStringLiteral("no chapter found, and the text does not read as text: no outline"));
        return TocDocument();
    }
    QList<Entry> chapters, volumes;
    if (volumeLines.size() >= 2) {
        QSet<QString> named;
        for (const Entry &e : volumeLines)
            named.insert(volumeGroupName(e.text));
        const bool grouped = named.size() < volumeLines.size();
        QString last;
        for (const Entry &e : volumeLines) {
            const QString name = volumeGroupName(e.text);
            if (grouped && name.size() < e.text.size()) {
                if (name != last)
                    volumes.append(Entry{e.line, name});
                last = name;
                chapters.append(Entry{e.line, TrimBlanks(QStringView(e.text).sliced(name.size()))});
            } else {
                chapters.append(e);
            }
        }
    }
    if (trace)
        trace->decide(chapters.isEmpty() ? QStringLiteral("no chapter found: the whole text is one chapter")
                                         : QStringLiteral("no chapter found: the %1 volume lines are the chapters").arg(chapters.size()));
    if (chapters.isEmpty())
        chapters.append(Entry{OpeningLineIsStory(lines.front()) ? -1 : 0, QStringLiteral("正文")});
    TTXTPram asFound = rules;
    asFound.zhang.CH = false;
    return outlineFromEntries(lines, std::move(chapters), std::move(volumes), asFound, r);
}

} // namespace

void NormaliseAnalysedRules(TTXTPram &rules)
{
    if (rules.zhang.CH && rules.zhang.Types != ZMode::isNum)
        rules.zhang.CH2 = false;
    if (rules.juan.J50 == 0)
        rules.juan.J50 = 50;
}

