#include "jobs/jobs.h"
#include "model/parameters.h"
#include "text/book_import.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <stdexcept>
#include <utility>
#include <vector>

namespace {

class CountingSink final : public ProgressSink {
public:
    explicit CountingSink(std::chrono::milliseconds fade = std::chrono::milliseconds(0)) : fade_(fade)
    {
        SetProgressSink(this);
    }
    ~CountingSink() override { SetProgressSink(nullptr); }
    bool IsShown() const override { return shown; }
    void SetButtons(bool ok, bool memo) override
    {
        shown = true;
        okButton = ok;
        memoShown = memo;
        uiThreadOnly = uiThreadOnly && QThread::currentThread() == qApp->thread();
    }
    void SetText(const QString &t) override
    {
        ++textCalls;
        text = t;
        uiThreadOnly = uiThreadOnly && QThread::currentThread() == qApp->thread();
    }
    void BeginClose() override { ++closesBegun; }
    void Hide() override { shown = false; }
    std::chrono::milliseconds FadeTime() const override { return fade_; }

    std::atomic<bool> shown{false};
    std::atomic<bool> okButton{false}, memoShown{false}, uiThreadOnly{true};
    std::atomic<int> textCalls{0}, closesBegun{0};
    QString text;

private:
    std::chrono::milliseconds fade_;
};

// Runs the UI thread's event loop until every job has ended.
void pumpUntilJobsEnd()
{
    QElapsedTimer t;
    t.start();
    while (RunningJobs() > 0 && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(RunningJobs(), 0);
}

} // namespace

TEST(Jobs, RepeatedTextsCostNothingAndCloseResetsTheText)
{
    CountingSink sink;
    MainBox_Close();   // hidden: nothing happens
    EXPECT_EQ(sink.closesBegun, 0);
    MainBox_set(false, false);
    for (int i = 0; i < 200000; ++i)
        MainBox_Show(QStringLiteral("正在分析章 %1% ").arg(i / 2000));
    EXPECT_EQ(sink.textCalls, 100);
    MainBox_Show(QStringLiteral("正在分析章 99% "));
    EXPECT_EQ(sink.textCalls, 100);

    MainBox_set(true, false);
    EXPECT_TRUE(sink.okButton);
    MainBox_Close();
    EXPECT_FALSE(sink.shown);
    EXPECT_EQ(sink.text, QStringLiteral("准备。。。"));
    MainBox_Show(QStringLiteral("x"));   // a hidden overlay changes its text only
    EXPECT_FALSE(sink.shown);
    EXPECT_EQ(sink.text, QStringLiteral("x"));
}

TEST(Jobs, WorkersReachTheUiThroughRunOnUi)
{
    InstallUiThread();
    CountingSink sink(std::chrono::milliseconds(20));
    std::atomic<bool> ranOnUi{false};
    StartJob([&] {
        MainBox_set(false, false);
        MainBox_Show(QStringLiteral("正在加载文件"));
        RunOnUi([&] { ranOnUi = QThread::currentThread() == qApp->thread(); });
        MainBox_Close();
    });
    pumpUntilJobsEnd();
    EXPECT_TRUE(ranOnUi);
    EXPECT_TRUE(sink.uiThreadOnly);
    EXPECT_EQ(sink.closesBegun, 1);
    EXPECT_FALSE(sink.shown);
    EXPECT_EQ(sink.text, QStringLiteral("准备。。。"));
}

TEST(Jobs, AStepThatThrowsOnTheUiThreadFailsItsJobNotTheWindow)
{
    // The UI thread goes on; the exception goes back to the job that handed
    // the step over, which ends as any failing job does.
    InstallUiThread();
    CountingSink sink;
    std::atomic<bool> carriedOn{false};
    StartJob([&] {
        MainBox_set(false, false);
        RunOnUi([] { throw std::runtime_error("step"); });
        carriedOn = true;
    });
    pumpUntilJobsEnd();
    EXPECT_FALSE(carriedOn);
    EXPECT_TRUE(sink.okButton);
    EXPECT_EQ(sink.text, UnexpectedFailureText());
}

TEST(Jobs, AJobThatThrowsEndsWithTheOkButton)
{
    CountingSink sink;
    StartJob([] {
        MainBox_set(false, false);
        MainBox_Show(QStringLiteral("正在解析卷章"));
        throw std::runtime_error("boom");
    });
    pumpUntilJobsEnd();
    EXPECT_TRUE(sink.shown);
    EXPECT_TRUE(sink.okButton);
    EXPECT_EQ(sink.text, UnexpectedFailureText());
}

TEST(Jobs, WaitingOnTheUiThreadForAJobInsideRunOnUi)
{
    // The shape that once hung the window on close: the UI thread waits for a
    // job while the job waits for the UI thread.
    InstallUiThread();
    std::atomic<bool> inside{false}, handedOver{false};
    StartJob([&] {
        inside = true;
        RunOnUi([&] { handedOver = true; });
    });
    while (!inside)
        QThread::msleep(1);
    QThread::msleep(20);   // the job is now blocked in RunOnUi
    WaitForJobs();
    EXPECT_TRUE(handedOver);
    EXPECT_EQ(RunningJobs(), 0);
}

namespace {

// Keeps the numbers a sink is given, in order.
class ProgressRecorder final : public ProgressSink {
public:
    bool IsShown() const override { return false; }
    void SetButtons(bool, bool) override {}
    void SetText(const QString &) override {}
    void Hide() override {}
    void SetProgress(qint64 done, qint64 total) override { steps.emplace_back(done, total); }
    std::vector<std::pair<qint64, qint64>> steps;
};

} // namespace

TEST(Jobs, EveryListenerGetsTheSameNumbersFromARealImport)
{
    SettingsFolder settings;
    ProgressRecorder overlay, taskbar;
    SetProgressSink(&overlay);
    AddProgressListener(&taskbar);
    ImportRequest request;
    request.path = QStringLiteral(KAVOR_SAMPLES_DIR "/qingshixiang_gbk.txt");
    request.rules = PanelDefaultRules();
    const ImportOutcome outcome = ImportBook(request);
    RemoveProgressListener(&taskbar);
    SetProgressSink(nullptr);

    ASSERT_FALSE(outcome.failed) << outcome.error.toStdString();
    // The loader, the ad pass and the analysis each move the bar on their
    // way, not only at their ends.
    ASSERT_GE(overlay.steps.size(), 50u);
    EXPECT_EQ(overlay.steps, taskbar.steps);
    EXPECT_EQ(overlay.steps.front().first, 0);
    EXPECT_EQ(overlay.steps.back().first, overlay.steps.back().second);
    for (size_t i = 1; i < overlay.steps.size(); ++i)
        EXPECT_GE(overlay.steps[i].first * overlay.steps[i - 1].second,
                  overlay.steps[i - 1].first * overlay.steps[i].second);   // never goes back

    // A removed listener hears nothing more.
    MainBox_Progress(1, 7);
    EXPECT_EQ(taskbar.steps.size(), overlay.steps.size());
}

TEST(Jobs, TheUiThreadNeverSleepsThroughAFade)
{
    InstallUiThread();
    CountingSink sink(std::chrono::seconds(5));
    QElapsedTimer t;
    t.start();
    MainBox_set(false, false);   // on the UI thread: the fade runs on its own
    EXPECT_LT(t.elapsed(), 2000);
    EXPECT_TRUE(sink.shown);
}

// A job with a sink of its own reports there, on its own thread, and the
// overlay neither shows nor hears of it; another job meanwhile still reaches
// the overlay.
TEST(Jobs, AThreadSinkTakesItsJobsReportsAndNothingElse)
{
    InstallUiThread();
    CountingSink overlay;
    struct OwnSink final : ProgressSink {
        bool IsShown() const override { return shown; }
        void SetButtons(bool, bool) override { shown = true; }
        void SetText(const QString &t) override
        {
            texts << t;
            onWorker = onWorker && QThread::currentThread() != qApp->thread();
        }
        void Hide() override { shown = false; }
        void SetProgress(qint64 done, qint64 total) override { progress << qMakePair(done, total); }
        bool shown = false;
        bool onWorker = true;
        QStringList texts;
        QList<QPair<qint64, qint64>> progress;
    } own;
    StartJob([&own] {
        const ThreadProgressSink scope(&own);
        MainBox_set(false, false);
        MainBox_Show(QStringLiteral("正在生成页面文件 1/2"));
        MainBox_Show(QStringLiteral("正在生成页面文件 1/2"));
        for (int i = 0; i <= 4; ++i)
            MainBox_Progress(i, 4);   // every report: the sink keeps its own pace
        MainBox_Close();
    });
    pumpUntilJobsEnd();
    EXPECT_FALSE(overlay.shown);
    EXPECT_EQ(overlay.textCalls, 0);
    EXPECT_TRUE(own.onWorker);
    EXPECT_FALSE(own.shown);
    EXPECT_EQ(own.texts.size(), 2);
    EXPECT_EQ(own.progress.size(), 5);

    // Outside the scope the same thread's calls reach the overlay again.
    StartJob([&own] {
        { const ThreadProgressSink scope(&own); }
        MainBox_set(true, false);
        MainBox_Show(QStringLiteral("转换完成"));
    });
    pumpUntilJobsEnd();
    EXPECT_TRUE(overlay.shown);
    EXPECT_EQ(overlay.text, QStringLiteral("转换完成"));
}

TEST(Cancel, AFlagBelongsToTheThreadOfItsScopeAndScopesNest)
{
    EXPECT_FALSE(JobCancelled());
    const CancelFlag outer = MakeCancelFlag(), inner = MakeCancelFlag();
    {
        const CancelScope a(outer);
        outer->store(true);
        EXPECT_TRUE(JobCancelled());
        {
            const CancelScope b(inner);
            EXPECT_FALSE(JobCancelled());   // the innermost scope's flag
        }
        EXPECT_TRUE(JobCancelled());
        bool seenOnWorker = true;
        StartJob([&seenOnWorker] { seenOnWorker = JobCancelled(); });
        WaitForJobs();
        EXPECT_FALSE(seenOnWorker);   // another thread has no scope
    }
    EXPECT_FALSE(JobCancelled());
}

TEST(Cancel, AnImportStoppedBeforeItStartsEndsCancelledWithoutABook)
{
    QTemporaryDir dir;
    QString text;
    for (int i = 1; i <= 20; ++i)
        text += QStringLiteral("第%1章 雨\n他说了一句话。\n").arg(i);
    writeBytes(dir.filePath("b.txt"), text.toUtf8());
    ImportRequest request;
    request.path = dir.filePath("b.txt");
    const CancelFlag flag = MakeCancelFlag();
    flag->store(true);
    const CancelScope scope(flag);
    const ImportOutcome out = ImportBook(request);
    EXPECT_TRUE(out.cancelled);
    EXPECT_TRUE(out.failed);
    EXPECT_FALSE(out.analysed);
    EXPECT_EQ(out.error, CancelledText());
}
