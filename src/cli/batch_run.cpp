#include "cli/batch_run.h"

#include "epub/batch_plan.h"
#include "cli/batch_progress.h"
#include "cli/batch_report.h"
#include "model/book_files.h"
#include "model/output_folder.h"
#include "model/output_owner.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

void printLine(const QString &text)
{
    std::fputs((text + QLatin1Char('\n')).toUtf8().constData(), stderr);
}

int g_signalPipe[2] = {-1, -1};

void onSignal(int number)
{
    const char c = char(number);
    (void)!::write(g_signalPipe[1], &c, 1);
}

// Keeps the end of a stream: the result line and the last message are there.
void keepTail(QByteArray &buffer, const QByteArray &more, qsizetype limit)
{
    buffer += more;
    if (buffer.size() > limit)
        buffer.remove(0, buffer.size() - limit);
}

QString lastLine(const QByteArray &text)
{
    const QList<QByteArray> lines = text.trimmed().split('\n');
    return lines.isEmpty() ? QString() : QString::fromUtf8(lines.last()).trimmed();
}

class Batch {
public:
    Batch(std::vector<BatchBook> &books, const ConvertOptions &options, const QString &outDir, int jobs)
        : books_(books), options_(options), outDir_(outDir), jobs_(jobs), progress_(books)
    {
    }

    // Runs the pending books; returns whether the run was interrupted.
    bool run()
    {
        {
            const OutputFolderLock lock(outDir_);
            RemoveStaleOutputs(outDir_);   // what a killed run of ours left here
        }
        clock_.start();
        for (size_t i = 0; i < books_.size(); ++i)
            if (books_[i].status == BatchStatus::Pending)
                queue_.push_back(i);
        // Largest first: a long book started last would run on alone at the
        // end while the other cores idle.
        std::stable_sort(queue_.begin(), queue_.end(),
                         [this](size_t a, size_t b) { return books_[a].bytes > books_[b].bytes; });
        progress_.Start(queue_.size(), jobs_);

        QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
        QObject::connect(&notifier, &QSocketNotifier::activated, [this] { onSignals(); });
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [this] { progress_.Tick(running()); });
        ticker.start(1000);

        fill();
        if (!running_.empty())
            loop_.exec();
        progress_.Finish();
        return interrupted_;
    }

private:
    struct Job {
        size_t index;
        std::unique_ptr<QProcess> process;
        std::unique_ptr<QTemporaryDir> folder;
        QElapsedTimer clock;
        QByteArray out, err;
        bool killed = false;
        OutputSource source;   // the text as it was when its run began
    };

    std::vector<size_t> running() const
    {
        std::vector<size_t> r;
        for (const auto &job : running_)
            r.push_back(job->index);
        return r;
    }

    void fill()
    {
        while (!stopping_ && next_ < queue_.size() && int(running_.size()) < jobs_)
            start(queue_[next_++]);
        progress_.Tick(running());
        if (running_.empty())
            loop_.quit();
    }

    void start(size_t index)
    {
        BatchBook &book = books_[index];
        auto job = std::make_unique<Job>();
        job->index = index;
        job->source = DescribeSource(book.source, OutputOptionsKey(options_));
        job->source.Hash();
        // Each book writes into a folder of its own: the conversions do not
        // wait on one another, and a book stopped halfway leaves nothing.
        job->folder = std::make_unique<QTemporaryDir>(QDir(outDir_).filePath(QStringLiteral(".kavor-XXXXXX")));
        if (!job->folder->isValid() || !MarkStagingFolder(job->folder->path())) {
            book.status = BatchStatus::Failed;
            book.message = QStringLiteral("无法在输出文件夹中创建临时文件夹：%1").arg(job->folder->errorString());
            progress_.Done(book);
            return;
        }
        job->process = std::make_unique<QProcess>();
        QProcess *process = job->process.get();
        // A group of its own: Ctrl-C at the terminal reaches only this
        // process, which decides, and a stop reaches the converter too.
        // It ends with this process too, however this one ends.
        const pid_t parent = ::getpid();
        process->setChildProcessModifier([parent] {
            ::setpgid(0, 0);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(127);
        });
        Job *raw = job.get();
        QObject::connect(process, &QProcess::readyReadStandardOutput,
                         [raw] { keepTail(raw->out, raw->process->readAllStandardOutput(), 64 * 1024); });
        QObject::connect(process, &QProcess::readyReadStandardError,
                         [raw] { keepTail(raw->err, raw->process->readAllStandardError(), 8 * 1024); });
        QObject::connect(process, &QProcess::finished, [this, raw](int code, QProcess::ExitStatus status) {
            finished(raw, status == QProcess::NormalExit ? code : -1);
        });
        QObject::connect(process, &QProcess::errorOccurred, [this, raw](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                finished(raw, -2);
        });
        const QStringList args = options_.forwarded +
                                 QStringList{QStringLiteral("--output=") + job->folder->path(),
                                             QStringLiteral("--title=") + book.title, QStringLiteral("--result-line"),
                                             QStringLiteral("--"), book.source};
        job->clock.start();
        running_.push_back(std::move(job));
        process->start(QCoreApplication::applicationFilePath(), args);
    }

    void finished(Job *job, int code)
    {
        BatchBook &book = books_[job->index];
        keepTail(job->out, job->process->readAllStandardOutput(), 64 * 1024);
        keepTail(job->err, job->process->readAllStandardError(), 8 * 1024);
        book.seconds = double(job->clock.elapsed()) / 1000;
        BookResult result;
        const bool parsed = ParseResultLine(job->out, result);
        if (job->killed) {
            book.status = BatchStatus::Stopped;
            book.message = QStringLiteral("已中断，未完成的输出已删除");
        } else if (parsed && result.ok && code == 0) {
            book.status = BatchStatus::Converted;
            // A converted book's note (an ad log that could not be written).
            if (!result.message.isEmpty())
                book.message = book.message.isEmpty() ? result.message : book.message + QStringLiteral("；") + result.message;
            adopt(job->index, result, job->folder->path(), job->source);
        } else {
            book.status = BatchStatus::Failed;
            if (parsed && !result.message.isEmpty())
                book.message = result.message;
            else if (code == -2)
                book.message = QStringLiteral("无法启动：%1").arg(job->process->errorString());
            else if (const QString last = lastLine(job->err); !last.isEmpty())
                book.message = last;
            else
                book.message = code == -1 ? QStringLiteral("转换进程异常退出") : QStringLiteral("退出状态%1").arg(code);
        }
        book.chapters = result.chapters;
        book.volumes = result.volumes;
        book.adLines = result.adLines;
        progress_.Done(book);

        job->process->disconnect();
        job->process.release()->deleteLater();
        std::erase_if(running_, [job](const std::unique_ptr<Job> &j) { return j.get() == job; });
        fill();
    }

    void adopt(size_t index, const BookResult &result, const QString &folder, const OutputSource &source)
    {
        BatchBook &book = books_[index];
        // The names the batch planned for books not yet placed stay theirs.
        std::set<QString> reserved;
        for (size_t i = 0; i < books_.size(); ++i)
            if (i != index && books_[i].status == BatchStatus::Pending)
                reserved.insert(books_[i].fileName.toCaseFolded());
        const PlacedOutputs placed = PlaceBatchOutputs(folder, outDir_, SafeBookFileName(book.title), book.fileName,
                                                       result.outputs, source, reserved);
        if (!placed.takenName.isEmpty()) {
            // Another run placed a book of this name while this one ran.
            book.takenName = book.takenName.isEmpty() ? placed.takenName : book.takenName;
            book.fileName = placed.name;
            book.message = TakenNameNote(book.takenName, placed.name);
        }
        book.outputs << placed.outputs;
        book.outputBytes += placed.bytes;
        if (!placed.error.isEmpty()) {
            book.status = BatchStatus::Failed;
            book.message = placed.error;
        }
    }

    void onSignals()
    {
        char signals[16];
        const ssize_t n = ::read(g_signalPipe[0], signals, sizeof signals);
        for (ssize_t i = 0; i < n; ++i) {
            const bool now = signals[i] != SIGINT || stopping_;
            stopping_ = interrupted_ = true;
            if (!now) {
                progress_.Note(QStringLiteral("不再开始新书，等待%1本书完成；再按 Ctrl+C 立即停止").arg(running_.size()));
                continue;
            }
            for (const auto &job : running_) {
                if (job->killed)
                    continue;
                job->killed = true;
                const qint64 pid = job->process->processId();
                if (pid > 0)
                    ::kill(-pid_t(pid), SIGKILL);
                job->process->kill();
            }
        }
        if (running_.empty())
            loop_.quit();
    }

    std::vector<BatchBook> &books_;
    const ConvertOptions &options_;
    QString outDir_;
    int jobs_;
    BatchProgress progress_;
    std::vector<size_t> queue_;
    size_t next_ = 0;
    std::vector<std::unique_ptr<Job>> running_;
    QEventLoop loop_;
    QElapsedTimer clock_;
    bool stopping_ = false;
    bool interrupted_ = false;
};

} // namespace

int RunBatch(const ConvertOptions &options)
{
    const QString given = options.parm.BookPram.WorkDir.isEmpty() ? QDir::currentPath() : options.parm.BookPram.WorkDir;
    const QString outDir = QFileInfo(given).absoluteFilePath();
    if (!QDir().mkpath(outDir)) {
        printLine(QStringLiteral("无法创建输出文件夹：%1").arg(outDir));
        return 1;
    }
    BatchInputs inputs = CollectBooks(options.inputs, options.recurse, false, outDir);
    if (inputs.otherFiles > 0)
        printLine(QStringLiteral("忽略了%1个不是 .txt 的文件").arg(inputs.otherFiles));
    if (inputs.books.empty()) {
        printLine(QStringLiteral("没有找到 .txt 文件"));
        return 1;
    }
    std::vector<BatchBook> &books = inputs.books;
    PlanOutputs(books, outDir, OutputExtensions(options.makeMobi, options.parm.RunPram.SaveEpup, options.azw3),
                options.force, OutputOptionsKey(options));

    if (::pipe(g_signalPipe) != 0)
        return 1;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    QElapsedTimer clock;
    clock.start();
    BatchTotals totals;
    totals.jobs = options.jobs > 0 ? options.jobs : std::max(1, QThread::idealThreadCount());
    totals.outDir = outDir;
    totals.interrupted = Batch(books, options, outDir, totals.jobs).run();
    totals.seconds = double(clock.elapsed()) / 1000;

    std::fputs(SummaryTable(books, totals).toUtf8().constData(), stderr);
    int status = 0;
    for (const BatchBook &b : books)
        if (b.status != BatchStatus::Converted && b.status != BatchStatus::Skipped)
            status = 3;
    if (!options.report.isEmpty()) {
        QSaveFile report(options.report);
        if (!report.open(QIODevice::WriteOnly) || report.write(SummaryJson(books, totals)) < 0 || !report.commit()) {
            printLine(QStringLiteral("无法写入报告：%1").arg(options.report));
            status = 3;
        }
    }
    return status;
}
