#include "jobs/jobs.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

class SilentSink final : public ProgressSink {
public:
    bool IsShown() const override { return shown_; }
    void SetButtons(bool, bool) override { shown_ = true; }
    void SetText(const QString &) override {}
    void Hide() override { shown_ = false; }

private:
    std::atomic<bool> shown_{false};
};

SilentSink g_silent;
std::atomic<ProgressSink *> g_sink{&g_silent};
std::atomic<bool> g_uiInstalled{false};

std::mutex g_textLock;
QString g_textOnShow = QStringLiteral("准备");

std::mutex g_jobsLock;
std::condition_variable g_jobsDone;
int g_running = 0;

ProgressSink &sink()
{
    return *g_sink.load();
}

void setText(const QString &text)
{
    {
        std::lock_guard lock(g_textLock);
        if (g_textOnShow == text)
            return;
        g_textOnShow = text;
    }
    RunOnUi([&text] { sink().SetText(text); });
}

void jobStarted()
{
    std::lock_guard lock(g_jobsLock);
    ++g_running;
}

void jobEnded()
{
    std::lock_guard lock(g_jobsLock);
    --g_running;
    g_jobsDone.notify_all();
}

} // namespace

void SetProgressSink(ProgressSink *s)
{
    g_sink.store(s ? s : &g_silent);
    std::lock_guard lock(g_textLock);
    g_textOnShow.clear();
}

void InstallUiThread()
{
    g_uiInstalled = true;
}

void RunOnUi(const std::function<void()> &step)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!g_uiInstalled || !app || QThread::currentThread() == app->thread()) {
        step();
        return;
    }
    QMetaObject::invokeMethod(app, step, Qt::BlockingQueuedConnection);
}

void StartJob(std::function<void()> job)
{
    jobStarted();
    std::thread([job = std::move(job)] {
        try {
            job();
        } catch (...) {
            // A job that breaks off must not leave the overlay up without its
            // OK button.
            try {
                if (sink().IsShown()) {
                    MainBox_Show(UnexpectedFailureText());
                    MainBox_set(true, false);
                }
            } catch (...) {
            }
        }
        jobEnded();
    }).detach();
}

void WaitForJobs()
{
    QCoreApplication *app = QCoreApplication::instance();
    const bool onUi = g_uiInstalled && app && QThread::currentThread() == app->thread();
    std::unique_lock lock(g_jobsLock);
    if (!onUi) {
        g_jobsDone.wait(lock, [] { return g_running == 0; });
        return;
    }
    // A job may be inside RunOnUi, waiting for this very thread: keep handing
    // its steps over while waiting. User input stays queued, so nothing new
    // starts meanwhile.
    while (g_running > 0) {
        lock.unlock();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        lock.lock();
        g_jobsDone.wait_for(lock, std::chrono::milliseconds(5), [] { return g_running == 0; });
    }
}

int RunningJobs()
{
    std::lock_guard lock(g_jobsLock);
    return g_running;
}

void MainBox_set(bool but, bool mmo)
{
    RunOnUi([=] { sink().SetButtons(but, mmo); });
    const auto pause = sink().FadeTime();
    if (pause.count() > 0)
        std::this_thread::sleep_for(pause);
}

void MainBox_Show(const QString &s)
{
    setText(s);
}

void MainBox_Close()
{
    if (!sink().IsShown())
        return;
    auto close = [] {
        RunOnUi([] { sink().BeginClose(); });
        const auto pause = sink().FadeTime();
        if (pause.count() > 0)
            std::this_thread::sleep_for(pause);
        RunOnUi([] { sink().Hide(); });
        setText(QStringLiteral("准备。。。"));
    };
    if (sink().FadeTime().count() == 0) {
        close();
        return;
    }
    StartJob(close);
}

void MainBox_Memo(const QString &line)
{
    RunOnUi([&line] { sink().AppendMemo(line); });
}

void MainBox_SetMemo(const QString &text)
{
    RunOnUi([&text] { sink().SetMemoText(text); });
}

QString UnexpectedFailureText()
{
    return QStringLiteral("处理中断：发生了意外错误");
}
