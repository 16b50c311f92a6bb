#include "jobs/jobs.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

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
thread_local ProgressSink *t_threadSink = nullptr;

std::mutex g_textLock;
QString g_textOnShow = QStringLiteral("准备");

std::mutex g_jobsLock;
std::condition_variable g_jobsDone;
int g_running = 0;

std::mutex g_listenersLock;
std::vector<ProgressSink *> g_listeners;

std::mutex g_progressLock;
qint64 g_progressTotal = -1;
qint64 g_progressStep = -1;   // the last reported thousandth

// A step a worker hands to the UI thread; the worker waits until done.
struct UiStep {
    const std::function<void()> *run = nullptr;
    std::exception_ptr failure;
    bool done = false;
};

// The hand-over runs through a queue and a lock of ours, and Qt's event only
// wakes the UI thread: Qt's own queue and blocking wait are guarded by
// futexes a thread checker cannot see, so handing the step itself through
// them would look like a data race, and a step that threw would leave its
// worker waiting for good.
std::mutex g_uiLock;
std::condition_variable g_uiDone;
std::deque<UiStep *> g_uiSteps;
const QEvent::Type kRunUiSteps = QEvent::Type(QEvent::registerEventType());

class UiStepRunner final : public QObject {
public:
    bool event(QEvent *e) override
    {
        // The event was made under the lock (see RunOnUi), so it is read
        // only under it too.
        std::unique_lock lock(g_uiLock);
        if (e->type() != kRunUiSteps) {
            lock.unlock();
            return QObject::event(e);
        }
        while (!g_uiSteps.empty()) {
            UiStep *step = g_uiSteps.front();
            g_uiSteps.pop_front();
            lock.unlock();
            try {
                (*step->run)();
            } catch (...) {
                step->failure = std::current_exception();
            }
            lock.lock();
            step->done = true;
            g_uiDone.notify_all();
        }
        return true;
    }
};

std::atomic<UiStepRunner *> g_uiRunner{nullptr};

ProgressSink &sink()
{
    return *g_sink.load();
}

// Runs call on the installed sink, then on every listener; on the UI thread.
template <typename Call>
void toAll(const Call &call)
{
    RunOnUi([&call] {
        call(sink());
        std::vector<ProgressSink *> listeners;
        {
            std::lock_guard lock(g_listenersLock);
            listeners = g_listeners;
        }
        for (ProgressSink *listener : listeners)
            call(*listener);
    });
}

bool onUiThread()
{
    QCoreApplication *app = QCoreApplication::instance();
    return g_uiInstalled && app && QThread::currentThread() == app->thread();
}

void pauseForFade()
{
    // The UI thread never sleeps: the fade runs on its own timer there.
    const auto pause = sink().FadeTime();
    if (pause.count() > 0 && !onUiThread())
        std::this_thread::sleep_for(pause);
}

void setText(const QString &text)
{
    {
        std::lock_guard lock(g_textLock);
        if (g_textOnShow == text)
            return;
        g_textOnShow = text;
    }
    toAll([&text](ProgressSink &s) { s.SetText(text); });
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

void AddProgressListener(ProgressSink *listener)
{
    if (!listener)
        return;
    std::lock_guard lock(g_listenersLock);
    g_listeners.push_back(listener);
}

void RemoveProgressListener(ProgressSink *listener)
{
    std::lock_guard lock(g_listenersLock);
    std::erase(g_listeners, listener);
}

ThreadProgressSink::ThreadProgressSink(ProgressSink *sink) : previous_(t_threadSink)
{
    t_threadSink = sink;
}

ThreadProgressSink::~ThreadProgressSink()
{
    t_threadSink = previous_;
}

void InstallUiThread()
{
    // Made once, on the UI thread, and kept for the program's life: a worker
    // may still hand a step over while the program ends.
    if (!g_uiRunner.load())
        g_uiRunner.store(new UiStepRunner);
    g_uiInstalled = true;
}

void RunOnUi(const std::function<void()> &step)
{
    QCoreApplication *app = QCoreApplication::instance();
    UiStepRunner *runner = g_uiRunner.load();
    if (!g_uiInstalled || !app || !runner || QThread::currentThread() == runner->thread()) {
        step();
        return;
    }
    UiStep handed;
    handed.run = &step;
    QEvent *wake = nullptr;
    {
        std::lock_guard lock(g_uiLock);
        g_uiSteps.push_back(&handed);
        wake = new QEvent(kRunUiSteps);
    }
    QCoreApplication::postEvent(runner, wake);
    std::unique_lock lock(g_uiLock);
    g_uiDone.wait(lock, [&] { return handed.done; });
    if (handed.failure)
        std::rethrow_exception(handed.failure);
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
    const bool onUi = onUiThread();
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
    if (t_threadSink) {
        t_threadSink->SetButtons(but, mmo);
        return;
    }
    toAll([=](ProgressSink &s) { s.SetButtons(but, mmo); });
    pauseForFade();
}

bool MainBox_Shown()
{
    if (t_threadSink)
        return t_threadSink->IsShown();
    return sink().IsShown();
}

void MainBox_Show(const QString &s)
{
    if (t_threadSink) {
        t_threadSink->SetText(s);
        return;
    }
    setText(s);
}

void MainBox_Close()
{
    if (t_threadSink) {
        if (t_threadSink->IsShown()) {
            t_threadSink->BeginClose();
            t_threadSink->Hide();
        }
        return;
    }
    if (!sink().IsShown())
        return;
    auto close = [] {
        toAll([](ProgressSink &s) { s.BeginClose(); });
        pauseForFade();
        toAll([](ProgressSink &s) { s.Hide(); });
        setText(ReadyText());
    };
    if (sink().FadeTime().count() == 0) {
        close();
        return;
    }
    StartJob(close);
}

void MainBox_Memo(const QString &line)
{
    if (t_threadSink) {
        t_threadSink->AppendMemo(line);
        return;
    }
    toAll([&line](ProgressSink &s) { s.AppendMemo(line); });
}

void MainBox_SetMemo(const QString &text)
{
    if (t_threadSink) {
        t_threadSink->SetMemoText(text);
        return;
    }
    toAll([&text](ProgressSink &s) { s.SetMemoText(text); });
}

void MainBox_OfferFolder(const QString &folder)
{
    if (t_threadSink) {
        t_threadSink->OfferFolder(folder);
        return;
    }
    toAll([&folder](ProgressSink &s) { s.OfferFolder(folder); });
}

namespace {
thread_local CancelFlag t_cancel;
}

CancelFlag MakeCancelFlag()
{
    return std::make_shared<std::atomic<bool>>(false);
}

CancelScope::CancelScope(CancelFlag flag) : previous_(std::move(t_cancel))
{
    t_cancel = std::move(flag);
}

CancelScope::~CancelScope()
{
    t_cancel = std::move(previous_);
}

bool JobCancelled()
{
    return t_cancel && t_cancel->load();
}

QString CancelledText()
{
    return QStringLiteral("已取消");
}

void MainBox_OfferCancel()
{
    if (!t_cancel)
        return;
    const CancelFlag flag = t_cancel;
    if (t_threadSink) {
        t_threadSink->OfferCancel(flag);
        return;
    }
    toAll([&flag](ProgressSink &s) { s.OfferCancel(flag); });
}

void MainBox_Progress(qint64 done, qint64 total)
{
    done = std::clamp<qint64>(done, 0, std::max<qint64>(total, 0));
    if (t_threadSink) {
        t_threadSink->SetProgress(done, total);
        return;
    }
    const qint64 step = total > 0 ? done * 1000 / total : 0;
    {
        std::lock_guard lock(g_progressLock);
        if (total == g_progressTotal && step == g_progressStep)
            return;
        g_progressTotal = total;
        g_progressStep = step;
    }
    toAll([=](ProgressSink &s) { s.SetProgress(done, total); });
}

namespace {
thread_local ProgressPart *t_part = nullptr;
thread_local qint64 t_lastShown = -1;
} // namespace

ProgressPart::ProgressPart(int from, int to) : outer_(t_part)
{
    const double base = outer_ ? outer_->from_ : 0;
    const double span = outer_ ? outer_->to_ - outer_->from_ : 1000;
    from_ = base + span * from / 1000.0;
    to_ = base + span * to / 1000.0;
    t_part = this;
    StepProgress(0, 1);
}

ProgressPart::~ProgressPart()
{
    StepProgress(1, 1);
    t_part = outer_;
}

void StepProgress(qint64 done, qint64 total)
{
    const double share = total > 0 ? double(std::clamp<qint64>(done, 0, total)) / double(total) : 0;
    const ProgressPart *part = t_part;
    const qint64 whole = part ? qint64(part->from_ + (part->to_ - part->from_) * share) : qint64(share * 1000);
    if (whole == t_lastShown)
        return;
    t_lastShown = whole;
    MainBox_Progress(whole, 1000);
}

QString ReadyText()
{
    return QStringLiteral("准备。。。");
}

QString UnexpectedFailureText()
{
    return QStringLiteral("处理中断：发生了意外错误");
}
