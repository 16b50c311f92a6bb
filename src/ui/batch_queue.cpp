/*
 * Keeps the batch window's list of books and runs their work on background jobs: each added book
 * first gets a look (title, author, encoding, chapters), then, once converting is asked for, a
 * conversion into the output folder. rows_ holds each book's state, and tasks_ holds the work not
 * yet started. pump starts tasks from it while fewer than jobLimit_ jobs run. Each job writes its
 * progress into its own Progress, which a 150 ms timer copies into the rows. It posts its result
 * back through the Channel, so looked or converted runs on the queue's thread and jobEnded then
 * starts the next task. runFinished_ and runTotal_ count the books of the current run for
 * RunProgress.
 */
#include "ui/batch_queue.h"

#include "epub/batch_plan.h"
#include "ui/output_names.h"
#include "jobs/jobs.h"

#include <QFileInfo>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <mutex>

// What a running book reports, read by the UI thread's poller: the worker
// never waits for the UI thread, and a book of 200 000 lines reporting each
// one costs a lock, not a hand-over.
struct BatchQueue::Progress {
    std::mutex lock;
    QString text;
    // The current stage of the work as a part of the whole book, from 0 to 1; SetProgress places
    // its counts inside this range.
    double from = 0, to = 1;
    // The part done so far. It only rises, so a stage that counts afresh never moves the bar back.
    double share = 0;
};

class BatchQueue::RowSink final : public ProgressSink {
public:
    explicit RowSink(std::shared_ptr<Progress> progress) : progress_(std::move(progress)) {}
    bool IsShown() const override { return shown_; }
    void SetButtons(bool, bool) override { shown_ = true; }
    void SetText(const QString &text) override
    {
        std::lock_guard guard(progress_->lock);
        progress_->text = text;
    }
    void Hide() override { shown_ = false; }
    // Maps done of total into the current stage: with from 0.2, to 0.6 and 50 of 100 done, share
    // becomes 0.2 + 0.4 × 0.5 = 0.4, unless it was already higher. A total of zero or less is
    // ignored instead of divided by.
    void SetProgress(qint64 done, qint64 total) override
    {
        if (total <= 0)
            return;
        std::lock_guard guard(progress_->lock);
        Progress &p = *progress_;
        p.share = std::max(p.share, p.from + (p.to - p.from) * double(done) / double(total));
    }
    // Called as the conversion enters a stage; share rises to at least the stage's start, so a
    // stage that reports no counts still moves the bar.
    void Stage(double from, double to)
    {
        std::lock_guard guard(progress_->lock);
        progress_->from = from;
        progress_->to = to;
        progress_->share = std::max(progress_->share, from);
    }

private:
    std::shared_ptr<Progress> progress_;
    bool shown_ = false;
};

// The way back from a worker to the queue, which may be gone by then.
struct BatchQueue::Channel {
    // Held while a reply is sent, and taken by the destructor to clear queue, so a reply is either
    // sent before the queue goes or finds it null and is dropped.
    std::mutex lock;
    BatchQueue *queue = nullptr;

    template <typename Step>
    void post(Step step)
    {
        std::lock_guard guard(lock);
        // The step runs later on the queue's own thread, so looked and converted never touch rows_
        // from a worker.
        if (BatchQueue *q = queue)
            QMetaObject::invokeMethod(q, [q, step = std::move(step)] { step(q); }, Qt::QueuedConnection);
    }
};

// jobLimit_ is at least one whatever idealThreadCount reports.
BatchQueue::BatchQueue(QObject *parent)
    : QObject(parent), channel_(std::make_shared<Channel>()), jobLimit_(std::max(1, QThread::idealThreadCount()))
{
    channel_->queue = this;
    poller_.setInterval(150);
    connect(&poller_, &QTimer::timeout, this, &BatchQueue::poll);
}

BatchQueue::~BatchQueue()
{
    std::lock_guard guard(channel_->lock);
    channel_->queue = nullptr;
}

QString BatchQueue::StateText(QueueState state)
{
    switch (state) {
    case QueueState::Looking: return QStringLiteral("读取中");
    case QueueState::Ready: return QStringLiteral("待转换");
    case QueueState::Waiting: return QStringLiteral("排队中");
    case QueueState::Converting: return QStringLiteral("转换中");
    case QueueState::Done: return QStringLiteral("完成");
    case QueueState::Failed: return QStringLiteral("失败");
    }
    return {};
}

// Linear search by id. Null means the row was removed, which replies from jobs still running must
// expect.
QueueRow *BatchQueue::find(int id)
{
    const auto it = std::find_if(rows_.begin(), rows_.end(), [id](const QueueRow &r) { return r.id == id; });
    return it == rows_.end() ? nullptr : &*it;
}

const QueueRow *BatchQueue::Row(int id) const
{
    return const_cast<BatchQueue *>(this)->find(id);
}

int BatchQueue::Add(const QStringList &paths, const ImportRequest &look)
{
    // look_ serves every look started later, including looks still queued from earlier calls.
    look_ = look;
    BatchInputs inputs = CollectBooks(paths, true, true);
    // Sources already queued, plus those added by this call, so a book given twice gets one row.
    QSet<QString> known;
    for (const QueueRow &r : rows_)
        known.insert(r.source);
    int added = 0;
    for (BatchBook &book : inputs.books) {
        if (known.contains(book.source))
            continue;
        known.insert(book.source);
        QueueRow row;
        row.id = nextId_++;
        row.source = book.source;
        row.shown = book.shown;
        row.title = BookNameOf(book.source);
        // A book that cannot be taken gets a row that is Failed from the start and no look task.
        if (book.status == BatchStatus::Failed) {
            row.title = QFileInfo(book.shown).fileName();   // the whole name says what it is
            row.state = QueueState::Failed;
            row.message = book.message;
        } else {
            row.message = StateText(QueueState::Looking);
            tasks_.push_back({row.id, false});
        }
        rows_.push_back(std::move(row));
        ++added;
    }
    if (added > 0)
        Q_EMIT rowsChanged();
    pump();
    return added;
}

bool BatchQueue::Remove(int id)
{
    QueueRow *row = find(id);
    if (!row || row->state == QueueState::Converting)
        return false;
    // A look under way ends unheard.
    std::erase_if(tasks_, [id](const Task &t) { return t.id == id; });
    // A waiting book was counted in runTotal_ by ConvertAll; removing it takes it out of the run
    // so RunProgress can still reach 1.
    if (row->state == QueueState::Waiting) {
        --runTotal_;
        Q_EMIT progressChanged();
    }
    std::erase_if(rows_, [id](const QueueRow &r) { return r.id == id; });
    Q_EMIT rowsChanged();
    return true;
}

bool BatchQueue::SetTitle(int id, const QString &title)
{
    QueueRow *row = find(id);
    const QString trimmed = title.trimmed();
    if (!row || trimmed.isEmpty() || (row->state != QueueState::Ready && row->state != QueueState::Looking))
        return false;
    row->title = trimmed;
    // titleEdited keeps the look's title from overwriting this one when it arrives (see looked).
    row->titleEdited = true;
    Q_EMIT rowChanged(id);
    return true;
}

bool BatchQueue::SetAuthor(int id, const QString &author)
{
    QueueRow *row = find(id);
    if (!row || (row->state != QueueState::Ready && row->state != QueueState::Looking))
        return false;
    // Unlike the title, an empty author is accepted; start then gives the book 佚名.
    row->author = author.trimmed();
    row->authorEdited = true;
    Q_EMIT rowChanged(id);
    return true;
}

void BatchQueue::ConvertAll(const ImportRequest &import, const ConversionRequest &conversion, const QString &outDir,
                            ClashChoice choice)
{
    clashChoice_ = choice;
    import_ = import;
    conversion_ = conversion;
    outDir_ = outDir;
    // While books still wait or convert, new books join the current run and its counters go on;
    // otherwise a new run starts from zero.
    if (!Converting()) {
        runFinished_ = 0;
        runTotal_ = 0;
    }
    for (QueueRow &row : rows_) {
        if (row.state != QueueState::Ready && row.state != QueueState::Looking)
            continue;
        // A book whose look has not ended converts after it: its title and
        // author (and so its output name) come from that look.
        row.lookPending = row.state == QueueState::Looking;
        row.state = QueueState::Waiting;
        row.message = StateText(QueueState::Waiting);
        row.progress = 0;
        // This conversion task goes after the book's look task, and pump holds it back while
        // lookPending is set.
        tasks_.push_back({row.id, true});
        ++runTotal_;
        Q_EMIT rowChanged(row.id);
    }
    Q_EMIT progressChanged();
    pump();
}

std::vector<OutputClash> BatchQueue::Clashes(const QString &outDir) const
{
    // The names as the books would get them, in the queue's order, beside
    // those already given.
    std::vector<BatchBook> plan;
    std::vector<int> ids;
    for (const QueueRow &r : rows_) {
        const bool ready = r.state == QueueState::Ready;
        // Named rows keep their names in the plan, and Ready rows enter unnamed to get the name
        // they would receive now.
        if (r.fileName.isEmpty() && !ready)
            continue;
        BatchBook b;
        b.source = r.source;
        b.title = r.title;
        b.fileName = ready ? QString() : r.fileName;
        plan.push_back(b);
        // Id 0 marks a row that is in the plan only for its name and is never reported.
        ids.push_back(ready ? r.id : 0);
    }
    PlanOutputs(plan, outDir, {}, true, {}, false);
    std::vector<OutputClash> clashes;
    for (size_t i = 0; i < plan.size(); ++i) {
        if (ids[i] == 0)
            continue;
        const QStringList existing = ExistingOutputs(outDir, plan[i].fileName);
        if (!existing.isEmpty())
            clashes.push_back({ids[i], Row(ids[i])->title, plan[i].fileName, existing});
    }
    return clashes;
}

bool BatchQueue::nameOutput(QueueRow &row)
{
    // A name once given is kept until a cancelled conversion clears it in converted.
    if (!row.fileName.isEmpty())
        return true;
    // The name is given as the book starts, after every edit of its title,
    // and kept: no other book of the queue gets it later.
    std::vector<BatchBook> plan;
    // The plan holds every named book plus this one, so this book's name is chosen beside the
    // names already handed out.
    for (const QueueRow &r : rows_) {
        if (r.fileName.isEmpty() && r.id != row.id)
            continue;
        BatchBook b;
        b.source = r.source;
        b.title = r.title;
        b.fileName = r.fileName;
        plan.push_back(b);
    }
    PlanOutputs(plan, outDir_, {}, true, {}, false);
    QString name;
    QSet<QString> taken;
    for (const BatchBook &b : plan) {
        if (b.source == row.source)
            name = b.fileName;
        else
            taken.insert(b.fileName);
    }
    // replace is set afresh at each naming, so it only holds for the name chosen now.
    row.replace = false;
    if (!ExistingOutputs(outDir_, name).isEmpty()) {
        switch (clashChoice_) {
        case ClashChoice::Replace:
            row.replace = true;
            break;
        case ClashChoice::KeepBoth:
            name = KeepBothName(outDir_, name, taken);
            break;
        // Skip leaves fileName empty; start then puts the book back to Ready.
        case ClashChoice::Skip:
            return false;
        }
    }
    row.fileName = name;
    return true;
}

int BatchQueue::Stop()
{
    int stopped = 0;
    // Only tasks not yet started are stopped; running jobs go on. Each stopped conversion leaves
    // the run, so runTotal_ drops by one for it.
    for (const Task &task : tasks_) {
        QueueRow *row = find(task.id);
        if (!row || !task.convert)
            continue;
        row->state = QueueState::Ready;
        row->lookPending = false;
        row->message = StateText(QueueState::Ready);
        --runTotal_;
        ++stopped;
        Q_EMIT rowChanged(row->id);
    }
    tasks_.clear();
    Q_EMIT progressChanged();
    return stopped;
}

int BatchQueue::StopAll()
{
    const int stopped = Stop();
    // Each running conversion's cancel flag is set; the job ends in its own time and still replies
    // through converted.
    for (const auto &[id, flag] : cancels_)
        flag->store(true);
    return stopped;
}

bool BatchQueue::Converting() const
{
    return std::any_of(rows_.begin(), rows_.end(), [](const QueueRow &r) {
        return r.state == QueueState::Waiting || r.state == QueueState::Converting;
    });
}

int BatchQueue::WaitingBooks() const
{
    return int(std::count_if(rows_.begin(), rows_.end(), [](const QueueRow &r) { return r.state == QueueState::Waiting; }));
}

double BatchQueue::RunProgress() const
{
    if (runTotal_ <= 0)
        return 0;
    // Finished books count whole and converting ones by their share: with runTotal_ 4, one book
    // done and two at 0.5 and 0.25, the result is 1.75 / 4 = 0.4375. Failed books count as
    // finished too.
    double done = runFinished_;
    for (const QueueRow &row : rows_)
        if (row.state == QueueState::Converting)
            done += row.progress;
    return std::min(1.0, done / runTotal_);
}

void BatchQueue::pump()
{
    // A task whose row is gone still leaves tasks_; start drops it without taking a slot.
    while (running_ < jobLimit_) {
        // The first task that may start: a conversion waits for its book's look.
        const auto next = std::find_if(tasks_.begin(), tasks_.end(), [this](const Task &t) {
            const QueueRow *row = find(t.id);
            return !t.convert || !row || !row->lookPending;
        });
        if (next == tasks_.end())
            return;
        const Task task = *next;
        tasks_.erase(next);
        start(task);
    }
}

void BatchQueue::start(const Task &task)
{
    QueueRow *row = find(task.id);
    if (!row)
        return;
    if (task.convert && !nameOutput(*row)) {
        // Skipped: a finished book of that name stays as it is.
        row->state = QueueState::Ready;
        row->message = QStringLiteral("已跳过：输出文件夹中已有此书");
        // The skipped book leaves the run's total.
        --runTotal_;
        Q_EMIT rowChanged(row->id);
        Q_EMIT progressChanged();
        // runFinished is sent from a later turn of the event loop, and only if nothing waits or
        // converts then, since the caller may still be starting books.
        if (!Converting())
            QTimer::singleShot(0, this, [this] {
                if (!Converting())
                    Q_EMIT runFinished();
            });
        return;
    }
    ++running_;
    auto progress = std::make_shared<Progress>();
    // live_ ties the row to its Progress for poll until the job's reply arrives.
    live_.emplace_back(task.id, progress);
    if (!poller_.isActive())
        poller_.start();
    const std::shared_ptr<Channel> channel = channel_;
    const int id = task.id;
    if (!task.convert) {
        ImportRequest look = look_;
        look.path = row->source;
        // The job catches every exception so that a reply is always posted; jobEnded runs only on
        // a reply, and without it running_ would never drop.
        StartJob([channel, progress, look, id] {
            RowSink sink(progress);
            const ThreadProgressSink scope(&sink);
            BatchBookInfo info;
            try {
                info = InspectBatchBook(look);
            } catch (...) {
                info.message = UnexpectedFailureText();
            }
            channel->post([id, info](BatchQueue *queue) { queue->looked(id, info); });
        });
        return;
    }
    row->state = QueueState::Converting;
    row->message = StateText(QueueState::Converting);
    Q_EMIT rowChanged(id);

    // Values are copied now, because the worker must never reach into the row.
    const QString fileName = row->fileName;
    const bool replace = row->replace;

    ImportRequest import = import_;
    import.path = row->source;
    const CancelFlag cancel = MakeCancelFlag();
    // Kept so StopAll can set the flag while the job runs.
    cancels_.emplace_back(id, cancel);
    // A book that names no author gets 佚名, as one book does.
    const QString author = row->author.isEmpty() ? QStringLiteral("佚名") : row->author;
    StartJob([channel, progress, import, conversion = conversion_, outDir = outDir_, title = row->title,
              author, fileName, replace, id, cancel] {
        RowSink sink(progress);
        const ThreadProgressSink scope(&sink);
        const CancelScope stop(cancel);
        BatchBookRun run;
        try {
            run = ConvertBatchBook(import, conversion, outDir, title, author, fileName,
                                   [&sink](double from, double to) { sink.Stage(from, to); }, replace);
        } catch (...) {
            run.ok = false;
            run.message = UnexpectedFailureText();
        }
        channel->post([id, run](BatchQueue *queue) { queue->converted(id, run); });
    });
}

void BatchQueue::jobEnded()
{
    --running_;
    // pump runs before the timer check, so a task it starts keeps the poller going.
    pump();
    if (running_ == 0)
        poller_.stop();
}

void BatchQueue::looked(int id, const BatchBookInfo &info)
{
    std::erase_if(live_, [id](const auto &l) { return l.first == id; });
    // A removed row, or one that no longer waits for this look (after Stop, say), ignores the
    // result; the job slot is freed all the same.
    if (QueueRow *row = find(id); row && (row->state == QueueState::Looking || row->lookPending)) {
        row->encoding = info.enc == LoadMode::None ? QString() : LoadModeName(info.enc);
        row->chapters = info.chapters;
        if (row->lookPending) {
            // Its conversion waits in the queue; it says for itself why a
            // book that cannot be read fails.
            row->lookPending = false;
            if (info.ok && !row->titleEdited)
                row->title = info.title;
            if (info.ok && !row->authorEdited)
                row->author = info.author;
        } else if (info.ok) {
            row->state = QueueState::Ready;
            row->message = StateText(QueueState::Ready);
            if (!row->titleEdited)
                row->title = info.title;
            if (!row->authorEdited)
                row->author = info.author;
        } else {
            row->state = QueueState::Failed;
            row->message = info.message;
        }
        Q_EMIT rowChanged(id);
    }
    jobEnded();
}

void BatchQueue::converted(int id, const BatchBookRun &run)
{
    std::erase_if(live_, [id](const auto &l) { return l.first == id; });
    std::erase_if(cancels_, [id](const auto &c) { return c.first == id; });
    if (run.cancelled) {
        // Out of this run: ready to convert again, its name free.
        if (QueueRow *row = find(id)) {
            row->state = QueueState::Ready;
            row->message = CancelledText();
            row->progress = 0;
            row->fileName.clear();
            Q_EMIT rowChanged(id);
        }
        --runTotal_;
        jobEnded();
        Q_EMIT progressChanged();
        if (!Converting())
            Q_EMIT runFinished();
        return;
    }
    if (QueueRow *row = find(id)) {
        if (run.info.enc != LoadMode::None)
            row->encoding = LoadModeName(run.info.enc);
        if (run.info.ok)
            row->chapters = run.info.chapters;
        row->state = run.ok ? QueueState::Done : QueueState::Failed;
        row->message = run.ok ? StateText(QueueState::Done) : run.message;
        // A failed book keeps the progress it had reached.
        row->progress = run.ok ? 1.0 : row->progress;
        row->outputs = run.outputs;
        row->outputBytes = run.outputBytes;
        Q_EMIT rowChanged(id);
    }
    ++runFinished_;
    jobEnded();
    Q_EMIT progressChanged();
    if (!Converting())
        Q_EMIT runFinished();
}

void BatchQueue::poll()
{
    bool moved = false;
    // Only converting rows show progress; a look's Progress is filled but never read here.
    for (const auto &[id, progress] : live_) {
        QueueRow *row = find(id);
        if (!row || row->state != QueueState::Converting)
            continue;
        QString text;
        double share;
        {
            std::lock_guard guard(progress->lock);
            text = progress->text;
            share = progress->share;
        }
        if (text.isEmpty())
            text = StateText(QueueState::Converting);
        // Unchanged rows send no signal, so an idle poll costs only the locks.
        if (text == row->message && share == row->progress)
            continue;
        row->message = text;
        row->progress = share;
        moved = true;
        Q_EMIT rowChanged(id);
    }
    if (moved)
        Q_EMIT progressChanged();
}
