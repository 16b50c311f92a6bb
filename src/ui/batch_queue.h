#pragma once

#include "epub/batch_book.h"
#include "jobs/jobs.h"

#include <QObject>
#include <QTimer>

#include <deque>
#include <memory>
#include <vector>

// The window's list of books to convert together: one row per book with
// what a look at it found, and the scheduling of the looks and conversions
// over a few worker jobs (as many as there are cores: one book in memory
// per job). Each job reports into its own row, never to the overlay, so the
// window stays free while the queue runs. Lives on the UI thread; the
// workers get everything they need by value.

enum class QueueState {
    Looking,      // being read for its title, encoding and chapters
    Ready,        // may be converted
    Waiting,      // converts when a job is free
    Converting,
    Done,
    Failed,       // with its reason; not converted again
};

struct QueueRow {
    int id = 0;
    QString source;          // absolute path
    QString shown;           // the path as found
    QString title;
    QString author;
    QString encoding;        // empty until looked at
    int chapters = -1;       // -1 until known
    QueueState state = QueueState::Looking;
    QString message;         // the step under way, the reason it failed, or the result
    double progress = 0;     // 0..1 of this book's conversion
    QStringList outputs;     // the finished files
    qint64 outputBytes = 0;
    QString fileName;        // the output name, given when it starts converting
    bool replace = false;    // the user chose to replace the books under that name
    bool titleEdited = false;   // the user's title and author outrank what a look finds
    bool authorEdited = false;
    bool lookPending = false;   // waiting to convert, its title and author still being read
};

// What a run does with a book whose output name is already taken by a
// finished book in the output folder.
enum class ClashChoice {
    Replace,    // the new book takes the place of the old one
    KeepBoth,   // the new book is written as "TITLE (2)"
    Skip,       // the book is not converted; it stays ready
};

// A ready book whose output would replace finished files.
struct OutputClash {
    int id = 0;
    QString title;
    QString fileName;
    QStringList existing;   // the files it would replace
};

class BatchQueue final : public QObject {
    Q_OBJECT
public:
    explicit BatchQueue(QObject *parent = nullptr);
    ~BatchQueue() override;

    // Rows for the files and for what the folders hold (subfolders too):
    // .txt files are looked at with the request's rules; other files and
    // those that cannot be read become rows with their reason. A file
    // already in the queue is not added again. Returns how many were added.
    int Add(const QStringList &paths, const ImportRequest &look);

    const std::vector<QueueRow> &Rows() const { return rows_; }
    const QueueRow *Row(int id) const;
    // Not while it converts; false then.
    bool Remove(int id);
    // The title and author the book is converted under; only before it runs.
    bool SetTitle(int id, const QString &title);
    bool SetAuthor(int id, const QString &author);

    // Converts every row that is ready (or still being looked at) into outDir;
    // two books of one title get distinct names. The requests are templates:
    // each book gets its path, title, author and default cover.
    // A book whose name turns out taken in outDir (also one whose title is
    // still being read) is handled as choice says: never replaced unasked.
    void ConvertAll(const ImportRequest &import, const ConversionRequest &conversion, const QString &outDir,
                    ClashChoice choice = ClashChoice::KeepBoth);
    // The ready books that would replace finished files in outDir, under the
    // names they would get now: what to ask about before ConvertAll.
    std::vector<OutputClash> Clashes(const QString &outDir) const;
    // Starts no more books and no more looks; the running ones finish.
    // Returns how many books were waiting (they are ready again).
    int Stop();
    // Stop, and the books converting now stop between their steps: each
    // leaves nothing in the output folder and is ready again.
    int StopAll();

    bool Converting() const;   // a conversion runs or waits
    int RunningBooks() const { return running_; }
    // The folder of the last run (empty before the first).
    QString OutDir() const { return outDir_; }
    int WaitingBooks() const;
    // The conversion run: books finished (done or failed) of those it took,
    // and the share done counting the running books' progress.
    int RunFinished() const { return runFinished_; }
    int RunTotal() const { return runTotal_; }
    double RunProgress() const;

    void SetJobLimit(int jobs) { jobLimit_ = std::max(1, jobs); }
    int JobLimit() const { return jobLimit_; }

    static QString StateText(QueueState state);

Q_SIGNALS:
    void rowsChanged();            // rows added or removed
    void rowChanged(int id);
    void progressChanged();        // the run's totals
    void runFinished();            // the last book of a run ended

private:
    struct Task {
        int id;
        bool convert;
    };
    struct Progress;
    class RowSink;
    struct Channel;

    QueueRow *find(int id);
    // Names the book's output (once); false when it is skipped instead.
    bool nameOutput(QueueRow &row);
    void pump();
    void start(const Task &task);
    void looked(int id, const BatchBookInfo &info);
    void converted(int id, const BatchBookRun &run);
    void poll();
    void jobEnded();

    std::vector<QueueRow> rows_;
    std::deque<Task> tasks_;
    std::vector<std::pair<int, std::shared_ptr<Progress>>> live_;
    std::vector<std::pair<int, CancelFlag>> cancels_;   // of the books converting
    std::shared_ptr<Channel> channel_;
    ImportRequest look_;
    ImportRequest import_;
    ConversionRequest conversion_;
    QString outDir_;
    ClashChoice clashChoice_ = ClashChoice::KeepBoth;
    QTimer poller_;
    int nextId_ = 1;
    int running_ = 0;
    int jobLimit_;
    int runFinished_ = 0;
    int runTotal_ = 0;
};
