#include "text/book_import.h"

#include "jobs/jobs.h"
#include "model/outline.h"
#include "text/ad_removal.h"
#include "text/analysis.h"
#include "text/headings.h"
#include "text/text_loading.h"

#include <QFileInfo>

namespace {

void onUi(const std::function<void()> &step)
{
    if (step)
        RunOnUi(step);
}

} // namespace

QString BookNameOf(const QString &path)
{
    return TrimLow(QFileInfo(path).completeBaseName());
}

ImportOutcome ImportBook(LoadMode mode, const ImportHooks &hooks, bool alwaysLogAds)
{
    ImportOutcome out;
    MainBox_set(false, false);
    MainBox_Show(QStringLiteral("正在加载文件"));
    try {
        CurParm.BookPram.BookName = BookNameOf(CurParm.BookPram.BookPath);
        onUi(hooks.started);

        if (mode == LoadMode::Auto) {
            out.enc = LoadTxtAuto();
            if (hooks.detected)
                RunOnUi([&] { hooks.detected(out.enc); });
            if (out.enc == LoadMode::None) {
                out.error = QStringLiteral("无法识别TXT编码");
                out.failed = true;
            }
        } else {
            LoadTxtAs(mode);
        }

        if (!out.failed && BookLines.size() < 10) {
            out.error = QStringLiteral("解析失败,文本的行数低于10行");
            out.failed = true;
        }

        if (!out.failed) {
            // A notice, not a failure: shown with the OK button at the end
            // unless a later failure replaces it.
            out.adSummary = AutoKillAD(alwaysLogAds);
            out.error = out.adSummary;
            MainBox_Show(QStringLiteral("正在解析卷章"));
            AnalyseBook();
            if (TocList.isEmpty()) {
                out.error = QStringLiteral("分析卷章失败，卷为0");
                out.failed = true;
            } else if (TocList.size() == 1 && TocList.front().list.isEmpty()) {
                out.error = QStringLiteral("分析卷章失败，章为0");
                out.failed = true;
            }
        }

        if (!out.failed) {
            MainBox_Show(QStringLiteral("正在格式列表"));
            onUi(hooks.analysed);
        }
    } catch (...) {
        // Not a success: the outline may be half built.
        out.error = UnexpectedFailureText();
        out.failed = true;
    }

    if (!out.error.isEmpty()) {
        MainBox_Show(out.error);
        MainBox_set(true, false);
    } else {
        MainBox_Close();
    }
    if (hooks.finished)
        RunOnUi([&] { hooks.finished(out.failed); });
    return out;
}
