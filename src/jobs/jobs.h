#pragma once

#include <QString>

#include <atomic>
#include <memory>

#include <chrono>
#include <functional>

// Where a job's progress goes: the overlay in the desktop program, a line on
// the terminal in the command-line converter, a recorder in tests. The
// MainBox_* operations call these on the UI thread (through RunOnUi).
class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    virtual bool IsShown() const = 0;
    // OK button and memo visibility; a hidden overlay also appears (fades in).
    virtual void SetButtons(bool okButton, bool memo) = 0;
    virtual void SetText(const QString &text) = 0;
    // Adds one line to the detail memo; the memo is never cleared here.
    virtual void AppendMemo(const QString &) {}
    virtual void SetMemoText(const QString &) {}
    // Starts fading out; Hide follows after FadeTime().
    virtual void BeginClose() {}
    virtual void Hide() = 0;
    // How long a fade takes; workers calling MainBox_set pause this long.
    virtual std::chrono::milliseconds FadeTime() const { return std::chrono::milliseconds(0); }
    // How far the running step is: done of total units (bytes, lines, pages,
    // records). A total of 0 means the step has no measure.
    virtual void SetProgress(qint64 /*done*/, qint64 /*total*/) {}
    // A finished job's result lies in folder: the sink may offer to open it
    // until it hides.
    virtual void OfferFolder(const QString & /*folder*/) {}
    // The running job stops when flag is set: the sink may offer a button
    // that sets it, until the job ends (its OK button or its close).
    virtual void OfferCancel(const std::shared_ptr<std::atomic<bool>> & /*flag*/) {}
};

// Installs the sink the MainBox_* operations drive; nullptr installs a sink
// that shows nothing. The caller keeps ownership.
void SetProgressSink(ProgressSink *sink);

// Further listeners (a taskbar, a batch list) get every call the installed
// sink gets, after it; whether the overlay is shown and how long a fade takes
// stay the installed sink's answers. The caller keeps ownership and removes
// the listener before freeing it.
void AddProgressListener(ProgressSink *listener);
void RemoveProgressListener(ProgressSink *listener);

// While one lives, the MainBox_* calls made on its thread go to its sink
// alone, at once and on that thread (the sink must take them there): a book
// of the batch queue reports into its own row while the overlay stays free
// for the window. Scopes nest.
class ThreadProgressSink {
public:
    explicit ThreadProgressSink(ProgressSink *sink);
    ~ThreadProgressSink();
    ThreadProgressSink(const ThreadProgressSink &) = delete;
    ThreadProgressSink &operator=(const ThreadProgressSink &) = delete;

private:
    ProgressSink *previous_;
};

// The desktop program calls this on its UI thread once the application
// object exists; without it RunOnUi runs every step inline.
void InstallUiThread();

void RunOnUi(const std::function<void()> &step);

// Runs job on a worker thread of its own and returns at once. An exception
// that escapes the job is caught; the overlay then shows a message with its
// OK button instead of staying up for good.
void StartJob(std::function<void()> job);
// Waits until no job started by StartJob is running any more. Safe on every
// thread: on the UI thread it keeps running the steps jobs hand over through
// RunOnUi (and other queued work, but no user input) while it waits, so a job
// waiting for the UI thread cannot dead-lock it. The window calls it as it is
// destroyed and the program once its event loop has ended (a close during a
// job is put off until RunningJobs is 0 instead); a worker may call it too.
void WaitForJobs();
int RunningJobs();

void MainBox_set(bool but, bool mmo);
// Whether the progress is on show (a job that covers the window runs, or its
// message waits for OK).
bool MainBox_Shown();
// Shows a text; showing the text already on show costs nothing.
void MainBox_Show(const QString &s);
void MainBox_Close();
// One new line in the overlay's detail memo.
void MainBox_Memo(const QString &line);
// Replaces the memo's whole text.
void MainBox_SetMemo(const QString &text);
// The result on show lies in folder (see ProgressSink::OfferFolder).
void MainBox_OfferFolder(const QString &folder);
// Numeric progress of the running step. Only changes of at least a
// thousandth (and the first and last report) reach the listeners, so a loop
// may report every item.
void MainBox_Progress(qint64 done, qint64 total);

// A share of a longer job, as thousandths of its whole measure: progress
// reported inside it with StepProgress moves the job's bar from `from` to
// `to`. Parts nest (a part inside a part takes its share of the outer one)
// and belong to the thread that made them; each job runs on a thread of its
// own, so the parts of two jobs never mix.
class ProgressPart {
public:
    ProgressPart(int from, int to);
    ~ProgressPart();
    ProgressPart(const ProgressPart &) = delete;
    ProgressPart &operator=(const ProgressPart &) = delete;

private:
    friend void StepProgress(qint64 done, qint64 total);
    double from_, to_;
    ProgressPart *outer_;
};
// done of total items within the innermost part on this thread (without
// one: the whole job). Cheap enough to call for every line of a book: only
// a change of a thousandth reaches the listeners.
void StepProgress(qint64 done, qint64 total);

// What a closed overlay holds for the next job.
QString ReadyText();

// The message the overlay keeps after a job ended by an unexpected failure.
QString UnexpectedFailureText();

// Stopping a job half way. Whoever starts it keeps a flag; a scope on the
// job's thread makes it the thread's, and the job looks at it between its
// steps (JobCancelled) and ends without a result: nothing half-written is
// left where its results would go.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;
CancelFlag MakeCancelFlag();
class CancelScope {
public:
    explicit CancelScope(CancelFlag flag);
    ~CancelScope();
    CancelScope(const CancelScope &) = delete;
    CancelScope &operator=(const CancelScope &) = delete;

private:
    CancelFlag previous_;
};
// Whether the flag of this thread's innermost scope is set.
bool JobCancelled();
// The message of a job that was stopped: "已取消".
QString CancelledText();
// The flag of this thread's scope offered to the sinks (the overlay's "取消").
void MainBox_OfferCancel();
