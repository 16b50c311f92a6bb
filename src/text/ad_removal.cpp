#include "text/ad_removal.h"

#include "jobs/jobs.h"
#include "model/book_files.h"
#include "model/book_state.h"
#include "model/file_io.h"
#include "model/parameters.h"
#include "model/settings.h"
#include "text/ad_rules.h"
#include "text/headings.h"
#include "text/html_residue.h"
#include "text/junk/junk_text.h"
#include "text/junk/page_marks.h"
#include "text/analysis.h"
#include "text/text_loading.h"

#include <QHash>
#include <QStringEncoder>

#include <vector>

namespace {

bool hasUpperAscii(const QString &s)
{
    for (QChar c : s)
        if (c >= u'A' && c <= u'Z')
            return true;
    return false;
}

// The log is written beside and renamed over BOOK.adlog.txt: a symbolic
// link standing at that name is replaced itself, never written through.
bool writeLog(const QString &path, const QStringList &log)
{
    // A file people read: UTF-8 with a byte-order mark, which every editor
    // opens in the right encoding.
    QString text;
    for (const QString &line : log)
        text += line + QStringLiteral("\r\n");
    return WriteFileReplacing(path, QByteArrayLiteral("\xEF\xBB\xBF") + text.toUtf8());
}

} // namespace

namespace {

char16_t lowerAscii(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
}

// Marks in found (indexed as words) each word that some line holds, the
// lines' ASCII letters lowered (the words have no upper-case ASCII letter).
// One pass over the text. A word may begin only where its first two code
// units stand, so bit tables of first units and of pairs (hashed) say where to look, and
// only there are the words beginning with that unit compared; a word of one
// unit has a table of its own. A table of first units alone lets through
// every 一 and 小 of the story, which start the words of a rule list as they
// start half its sentences. Searching the lines once per word instead costs
// a pass per word, and a rule list names dozens of sites that a book mostly
// lacks.
inline quint32 pairSlot(char16_t a, char16_t b)
{
    return (quint32(a) * 40503u ^ quint32(b)) & 0xFFFFu;
}

void findWordsInLines(const QStringList &lines, const QList<QStringView> &words, QList<bool> &found)
{
    std::vector<quint64> firsts(65536 / 64, 0), pairs(65536 / 64, 0), singles(65536 / 64, 0);
    QHash<char16_t, QList<qsizetype>> byFirst;
    qsizetype left = 0;
    for (qsizetype k = 0; k < words.size(); ++k) {
        if (words[k].isEmpty() || found[k])
            continue;
        const char16_t c = words[k][0].unicode();
        firsts[c >> 6] |= quint64(1) << (c & 63);
        if (words[k].size() == 1) {
            singles[c >> 6] |= quint64(1) << (c & 63);
        } else {
            const quint32 slot = pairSlot(c, words[k][1].unicode());
            pairs[slot >> 6] |= quint64(1) << (slot & 63);
        }
        byFirst[c].append(k);
        ++left;
    }
    for (const QString &line : lines) {
        const char16_t *d = reinterpret_cast<const char16_t *>(line.utf16());
        const qsizetype n = line.size();
        for (qsizetype i = 0; i < n; ++i) {
            const char16_t c = lowerAscii(d[i]);
            if (!((firsts[c >> 6] >> (c & 63)) & 1))
                continue;
            const quint32 slot = pairSlot(c, i + 1 < n ? lowerAscii(d[i + 1]) : 0);
            if (!((pairs[slot >> 6] >> (slot & 63)) & 1) && !((singles[c >> 6] >> (c & 63)) & 1))
                continue;
            const auto at = byFirst.constFind(c);
            if (at == byFirst.cend())
                continue;
            for (qsizetype k : *at) {
                const QStringView word = words[k];
                if (found[k] || word.size() > n - i)
                    continue;
                qsizetype j = 1;
                while (j < word.size() && lowerAscii(d[i + j]) == word[j].unicode())
                    ++j;
                if (j == word.size()) {
                    found[k] = true;
                    if (--left == 0)
                        return;
                }
            }
        }
    }
}

} // namespace

QList<RuleSet> ApplyingRuleSets(const QStringList &lines, const RuleListDocument &document)
{
    QList<RuleSet> applying;
    const QList<RuleSet> sets = RuleSetsOf(document);
    if (sets.isEmpty())
        return applying;
    // The book is searched as one text, its lines each followed by CR LF and
    // its ASCII letters lowered. A word without a line break lies within one
    // line, so the lines are searched one by one for those; the whole text
    // is put together only for a word that holds a break.
    QList<bool> found(sets.size(), false);
    QList<qsizetype> byLine;
    bool needText = false;
    for (qsizetype k = 0; k < sets.size(); ++k) {
        const QString &key = sets[k].keyID;
        if (key.isEmpty() || hasUpperAscii(key))
            continue;
        if (key.contains(u'\r') || key.contains(u'\n'))
            needText = true;
        else
            byLine << k;
    }
    if (!byLine.isEmpty()) {
        QList<QStringView> words(sets.size());
        for (qsizetype k : byLine)
            words[k] = sets[k].keyID;
        findWordsInLines(lines, words, found);
    }
    if (needText) {
        QString text;
        qsizetype size = 0;
        for (const QString &l : lines)
            size += l.size() + 2;
        text.reserve(size);
        for (const QString &l : lines) {
            text += l;
            text += QStringLiteral("\r\n");
        }
        char16_t *d = reinterpret_cast<char16_t *>(text.data());
        for (qsizetype i = 0; i < text.size(); ++i)
            if (d[i] >= u'A' && d[i] <= u'Z')
                d[i] = char16_t(d[i] + 32);
        for (qsizetype k = 0; k < sets.size(); ++k) {
            const QString &key = sets[k].keyID;
            if (!key.isEmpty() && !hasUpperAscii(key) && (key.contains(u'\r') || key.contains(u'\n')))
                found[k] = text.contains(key);
        }
    }
    for (qsizetype k = 0; k < sets.size(); ++k)
        if (found[k])
            applying << sets[k];
    return applying;
}

QStringList CollectAdRules(const QStringList &lines, const RuleListDocument &document)
{
    QStringList rules;
    for (const RuleSet &set : ApplyingRuleSets(lines, document))
        rules += set.rules;
    return rules;
}

QString HtmlResidueSetName()
{
    return QStringLiteral("网页残留");
}

QString AdLogPath(const AdPassOptions &options)
{
    QString folder = WithTrailingSeparator(options.workDir);
    // Its own name: BOOK.txt may be the book itself or another file of the
    // user's.
    return folder + SafeBookFileName(options.bookName) + QStringLiteral(".adlog.txt");
}

AdPassReport RunAdPass(QStringList &lines, const RuleListDocument &document, const AdPassOptions &options)
{
    AdPassReport report;
    if (!options.autoDelAd || lines.size() < 5)
        return report;

    // The rules of the applying sets, each remembered with its set; a rule
    // that would take story text from every line is refused, not run.
    QStringList rules;
    QList<qsizetype> setOf;
    QStringList setNames{HtmlResidueSetName()};
    for (const RuleSet &set : ApplyingRuleSets(lines, document)) {
        // The author's pleas stay when the user keeps the author's notes.
        if (set.authorNotes && options.junk.keepAuthorNotes)
            continue;
        setNames << (set.name.isEmpty() ? set.keyID : set.name);
        for (const QString &rule : set.rules) {
            const QString problem = AdRuleProblem(rule);
            if (!problem.isEmpty()) {
                report.refused << QStringLiteral("%1（规则组 %2）").arg(problem, setNames.back());
                continue;
            }
            rules << rule;
            setOf << setNames.size() - 1;
        }
    }
    const AdRuleList matcher(rules);
    QList<int> perSet(setNames.size(), 0);

    // The detectors that find junk by its shape come after the rules, each
    // counted and logged under its own name.
    const JunkCleaner junk(lines, options.junk);
    QHash<QString, qsizetype> detectorSet;
    for (const JunkDetectorInfo &d : JunkDetectors()) {
        detectorSet.insert(d.id, setNames.size());
        setNames << JunkDetectorLabel(d.id);
    }
    perSet.resize(setNames.size());

    QStringList log;
    for (const QString &refused : report.refused)
        log << QStringLiteral("==拒绝：") + refused;
    QList<bool> inComment(lines.size(), false);
    for (qsizetype i : HtmlCommentLines(lines))
        inComment[i] = true;

    int shown = -1;
    const int count = int(lines.size());
    QList<qsizetype> hit;
    QList<JunkCut> cuts;
    QList<qsizetype> emptied;   // lines taken whole
    for (int i = 0; i < count; ++i) {
        const int pct = PercentHalfEven(i, count);
        if (pct != shown) {
            shown = pct;
            MainBox_Show(QStringLiteral("正在检索并处理AD%1%  ").arg(pct));
        }
        StepProgress(i, count);
        // Web-page residue first, so that the rules see the text a reader
        // would see.
        QString residue;
        QString line = inComment[i] ? QString() : CleanHtmlResidue(lines[i], &residue);
        if (inComment[i] && !TrimLow(QStringView(lines[i])).isEmpty())
            residue = QLatin1Char('\t') + lines[i];
        hit.clear();
        const ADParm r = matcher.Match(line, &hit);
        QString after = r.OKEY ? r.NewStr : line;
        cuts.clear();
        QString cleaned;
        if (junk.Clean(after, &cleaned, &cuts))
            after = cleaned;
        if (residue.isEmpty() && !r.OKEY && cuts.isEmpty())
            continue;
        QList<bool> counted(setNames.size(), false);
        if (!residue.isEmpty())
            counted[0] = true;
        for (qsizetype k : hit)
            counted[setOf[k]] = true;
        for (const JunkCut &cut : cuts)
            counted[detectorSet.value(cut.detector)] = true;
        const QString shapes = JunkCutsText(cuts);
        for (qsizetype k = 0; k < counted.size(); ++k)
            perSet[k] += counted[k];
        if (options.saveAD)
            log << QStringLiteral("==行号：%1").arg(i + 1) << QStringLiteral("==原文：") + lines[i]
                << QStringLiteral("==Del：") + residue + r.ADstr + shapes;
        if (TrimLow(QStringView(after)).isEmpty() && junk::HasContent(lines[i]))
            emptied << i;
        lines[i] = after;
        ++report.changed;
    }
    // The rules framing a line taken whole (=====, 广告, =====) go with it.
    if (options.junk.IsOn(QStringLiteral("page-marks"))) {
        const QString id = QStringLiteral("page-marks");
        QSet<qsizetype> ruled;
        const auto ruleAt = [&](qsizetype i, int step) -> qsizetype {
            qsizetype k = i + step;
            if (k >= 0 && k < lines.size() && TrimLow(QStringView(lines[k])).isEmpty())
                k += step;
            return k >= 0 && k < lines.size() && junk::IsRuleLine(lines[k]) ? k : -1;
        };
        for (qsizetype i : std::as_const(emptied)) {
            // A rule on one side only is the story's own (------ before a
            // chapter); one above and one below frame the junk.
            if (ruleAt(i, -1) < 0 || ruleAt(i, 1) < 0)
                continue;
            for (const int step : {-1, 1}) {
                const qsizetype k = ruleAt(i, step);
                if (ruled.contains(k))
                    continue;
                ruled.insert(k);
                if (options.saveAD)
                    log << QStringLiteral("==行号：%1").arg(k + 1) << QStringLiteral("==原文：") + lines[k]
                        << QStringLiteral("==Del：") + JunkCutsText({{id, lines[k]}});
                lines[k].clear();
                ++perSet[detectorSet.value(id)];
                ++report.changed;
            }
        }
    }
    for (qsizetype k = 0; k < setNames.size(); ++k) {
        if (perSet[k] == 0)
            continue;
        report.perSet << qMakePair(setNames[k], perSet[k]);
        log << QStringLiteral("==规则组：%1 处理%2行").arg(setNames[k]).arg(perSet[k]);
    }
    // Which detectors ran, how to switch one off, and the slogans learned.
    if (options.junk.enabled && report.changed > 0) {
        QStringList on, off;
        for (const JunkDetectorInfo &d : JunkDetectors())
            (options.junk.IsOn(d.id) ? on : off) << d.id;
        log << QStringLiteral("==检测器：开 %1；关 %2（关闭：Kavor.ini [system] JunkOff=名称，或 --junk-off 名称；"
                              "保留作者的话：KeepAuthorNotes=1 或 --keep-author-notes）")
                   .arg(on.join(QLatin1Char(',')), off.isEmpty() ? QStringLiteral("无") : off.join(QLatin1Char(',')));
        for (auto it = junk.Slogans().cbegin(); it != junk.Slogans().cend(); ++it)
            log << QStringLiteral("==重复口号：%1（%2次）").arg(it.key()).arg(it.value());
        for (auto it = junk.GluedNames().cbegin(); it != junk.GluedNames().cend(); ++it)
            log << QStringLiteral("==夹在正文里的网站名：%1（%2次）").arg(it.key()).arg(it.value());
    }
    if (options.saveAD && !writeLog(AdLogPath(options), log)) {
        report.logError = QStringLiteral("广告记录无法写入：%1").arg(AdLogPath(options));
        report.summary = report.logError;
        return report;
    }
    if (report.changed > 0)
        report.summary = QStringLiteral("已经处理广告行数量：%1").arg(report.changed);
    return report;
}

QString AutoKillAD(QStringList &lines, const RuleListDocument &document, const AdPassOptions &options)
{
    return RunAdPass(lines, document, options).summary;
}

QString AdPassOneLine(const AdPassReport &report)
{
    if (report.changed == 0)
        return {};
    QStringList sets;
    for (const auto &[name, lines] : report.perSet)
        sets << QStringLiteral("%1 %2").arg(name).arg(lines);
    return QStringLiteral("removed %1 lines of %2 sets: %3").arg(report.changed).arg(report.perSet.size()).arg(sets.join(QStringLiteral(", ")));
}

QString AutoKillAD(bool alwaysLog)
{
    AdPassOptions options;
    options.saveAD = alwaysLog || IniFile(SettingsPath()).ReadBool(u"system", u"saveAD", false);
    options.autoDelAd = CurParm.TXTPram.zhang.AutoDelAd;
    options.workDir = CurParm.BookPram.WorkDir;
    options.bookName = CurParm.BookPram.BookName;
    options.sourcePath = CurParm.BookPram.BookPath;
    return AutoKillAD(BookLines, ADList(), options);
}
