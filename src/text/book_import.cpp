/*
 * Turns a book file into its lines and outline in three stages: load, ad pass and heading
 * analysis. Between stages it checks for cancellation, and it reports status on the overlay
 * through the MainBox_* operations. ImportRequestFromCurParm builds the request from CurParm and
 * the settings file. ImportBook fills an ImportOutcome whose failed, loaded and analysed flags
 * record how far it got, and AdoptImport moves a complete result into BookLines, TocList and
 * CurParm. Each hook given to ImportBook is passed to RunOnUi: at the start, after Auto detection,
 * when the outline is ready, and once at the end.
 */
#include "text/book_import.h"

#include "jobs/jobs.h"
#include "model/settings.h"
#include "text/ad_removal.h"
#include "text/analysis.h"
#include "text/headings.h"
#include "text/rule_list.h"
#include "text/text_loading.h"

#include <QFileInfo>

// Gives an empty string for a zero count, so a caller can drop it from a joined list, as
// ImportBook does with removeAll(QString()).
QString NulNotice(qsizetype dropped)
{
    return dropped > 0 ? QStringLiteral("已删除空字符（NUL）%1个").arg(dropped) : QString();
}

namespace {

// A scraped novel may come as a few lines of thousands of characters, its
// headings glued in: that is a book, whatever its count of lines.
bool longText(const QStringList &lines)
{
    // Sums characters over all lines. For example, three lines of 8 000 characters give 24 000 and
    // pass, though they are far fewer than ten lines.
    qsizetype size = 0;
    for (const QString &line : lines)
        size += line.size();
    return size >= 20000;
}

} // namespace

QString BookNameOf(const QString &path)
{
    return TrimLow(QFileInfo(path).completeBaseName());
}

ImportRequest ImportRequestFromCurParm(LoadMode mode, bool alwaysLogAds)
{
    // The settings file is read on each call; absent keys fall back to true, true and false for
    // the two heading switches and saveAD.
    const IniFile ini(SettingsPath());
    ImportRequest r;
    r.path = CurParm.BookPram.BookPath;
    r.mode = mode;
    r.rules = CurParm.TXTPram;
    r.autoChangItem = ini.ReadBool(u"system", u"AutoChangItem", true);
    r.smartHeadings = ini.ReadBool(u"system", u"SmartHeadings", true);
    // Before the start-up job has loaded a list, the shipped one serves.
    r.ads = ADList() ? ADList() : ShippedRuleList();
    r.logAds = alwaysLogAds || ini.ReadBool(u"system", u"saveAD", false);
    r.workDir = CurParm.BookPram.WorkDir;
    r.junk = JunkOptionsFromSettings();
    return r;
}

ImportOutcome ImportBook(const ImportRequest &request, const ImportHooks &hooks)
{
    ImportOutcome out;
    out.rules = request.rules;
    MainBox_set(false, false);
    MainBox_Show(QStringLiteral("正在加载文件"));
    // The bar's shares: loading a quarter, the ad pass a quarter, the
    // analysis the rest.
    StepProgress(0, 1);
    // An exception from any stage lands in the catch-all below, which marks the outcome failed.
    // The overlay is still settled and finished still runs afterwards.
    try {
        out.bookName = BookNameOf(request.path);
        if (hooks.started)
            RunOnUi([&] { hooks.started(out.bookName); });

        LoadedText loaded = [&] {
            // Maps the loader's progress onto 0–250 of the bar's 1000; the part ends when the
            // lambda returns.
            const ProgressPart part(0, 250);
            return LoadBookText(request.path, request.mode);
        }();
        out.lines = std::move(loaded.lines);
        out.nulDropped = loaded.nulDropped;
        // Set before the checks below, so a file that fails them still counts as loaded;
        // AdoptImport also requires failed to be false.
        out.loaded = true;
        out.meta = DetectBookMeta(out.lines);
        if (request.mode == LoadMode::Auto) {
            out.enc = loaded.enc;
            if (hooks.detected)
                RunOnUi([&] { hooks.detected(out.enc); });
        }
        // On cancellation, marks the outcome both failed and cancelled. This makes the later
        // stages and AdoptImport skip it, and the overlay closes instead of showing the message.
        const auto stopHere = [&out] {
            if (!JobCancelled())
                return false;
            out.error = CancelledText();
            out.failed = out.cancelled = true;
            return true;
        };
        // Only the first check that holds sets the error, in this order: cancellation, read error,
        // empty file on disk, no encoding found, fewer than ten lines of short text. The empty
        // first branch only ends the chain.
        if (stopHere()) {
        } else if (!loaded.readError.isEmpty()) {
            out.error = loaded.readError;
            out.failed = true;
        } else if (QFileInfo(request.path).size() == 0) {
            out.error = QStringLiteral("文件为空");
            out.failed = true;
        } else if (loaded.enc == LoadMode::None) {
            out.error = QStringLiteral("无法识别TXT编码");
            out.failed = true;
        } else if (out.lines.size() < 10 && !longText(out.lines)) {
            out.error = QStringLiteral("解析失败,文本的行数低于10行");
            out.failed = true;
        }

        if (!out.failed) {
            AdPassOptions ads;
            ads.autoDelAd = request.rules.zhang.AutoDelAd;
            ads.saveAD = request.logAds;
            ads.workDir = request.workDir;
            ads.bookName = out.bookName;
            ads.sourcePath = request.path;
            ads.junk = request.junk;
            // A notice, not a failure: shown with the OK button at the end
            // unless a later failure replaces it.
            const AdPassReport report = [&] {
                const ProgressPart part(250, 500);
                return RunAdPass(out.lines, request.ads, ads);
            }();
            out.adSummary = report.summary;
            out.adOneLine = AdPassOneLine(report);
            out.adLogError = report.logError;
            out.adRefused = report.refused;
            // Empty notices are removed before joining, so error holds only the ad summary when no
            // NUL was dropped, or nothing when neither applies; failed stays false.
            QStringList notices{NulNotice(out.nulDropped), out.adSummary};
            notices.removeAll(QString());
            out.error = notices.join(QStringLiteral("；"));
        }
        if (!out.failed && !stopHere()) {
            MainBox_Show(QStringLiteral("正在解析卷章"));
            // The method isSmart asks for the heading pass whatever the switch.
            QStringList split;
            const bool smart = request.smartHeadings || request.rules.zhang.Types == ZMode::isSmart;
            {
                const ProgressPart part(500, 1000);
                // With smart off, no list is passed and the lines stay as loaded; otherwise a
                // non-empty split takes the place of out.lines.
                out.toc = AnalyseLines(out.lines, request.rules, request.autoChangItem, smart ? &split : nullptr, request.trace);
            }
            if (!split.isEmpty())
                out.lines = std::move(split);
            NormaliseAnalysedRules(out.rules);
            out.analysed = true;
            // No volume at all, or a single volume without chapters, counts as failure. The
            // outline stays in out with analysed true, but failed blocks adoption.
            if (stopHere()) {
            } else if (out.toc.isEmpty()) {
                out.error = QStringLiteral("分析卷章失败，卷为0");
                out.failed = true;
            } else if (out.toc.size() == 1 && out.toc.front().list.isEmpty()) {
                out.error = QStringLiteral("分析卷章失败，章为0");
                out.failed = true;
            }
        }

        if (!out.failed) {
            MainBox_Show(QStringLiteral("正在格式列表"));
            if (hooks.analysed)
                RunOnUi([&] { hooks.analysed(out); });
        }
    } catch (...) {
        // Not a success: the outline may be half built.
        out.error = UnexpectedFailureText();
        out.failed = true;
    }

    // A cancel, or a success whose notice the caller shows itself, closes the overlay. Otherwise
    // any message stays up after MainBox_set(true, false), and with nothing to say the overlay
    // closes. A failure with quietNotices still shows its error.
    if (out.cancelled || (!out.failed && request.quietNotices)) {
        MainBox_Close();   // asked for by the user, or a notice the caller shows
    } else if (!out.error.isEmpty()) {
        MainBox_Show(out.error);
        MainBox_set(true, false);
    } else {
        MainBox_Close();
    }
    // Runs on every path, the catch-all included, after the overlay is settled.
    if (hooks.finished)
        RunOnUi([&] { hooks.finished(out); });
    return out;
}

void AdoptImport(ImportOutcome &outcome, const QString &path)
{
    // The flags are cleared at the end, so a second call with the same outcome, whose lines and
    // outline have been moved out, does nothing.
    if (outcome.failed || !outcome.loaded || !outcome.analysed)
        return;
    CurParm.BookPram.BookPath = path;
    CurParm.BookPram.BookName = BookTitleFor(outcome.meta, outcome.bookName);
    CurParm.BookPram.ZZName = outcome.meta.author;
    BookLines = std::move(outcome.lines);
    TocList = std::move(outcome.toc);
    // Only J50 and CH2 of the analysed rules are copied back; every other field of CurParm.TXTPram
    // keeps its value.
    CurParm.TXTPram.juan.J50 = outcome.rules.juan.J50;
    CurParm.TXTPram.zhang.CH2 = outcome.rules.zhang.CH2;
    outcome.loaded = outcome.analysed = false;
}
