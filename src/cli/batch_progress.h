#pragma once

#include "epub/batch_plan.h"

#include <QElapsedTimer>

#include <vector>

// How far a batch is: on a terminal one line rewritten in place (books
// done of all, the books running, time spent and an estimate of the time
// left); otherwise a plain line for each book as it ends.
class BatchProgress {
public:
    explicit BatchProgress(const std::vector<BatchBook> &books);
    void Start(size_t toRun, int jobs);
    void Tick(const std::vector<size_t> &running);
    void Done(const BatchBook &book);
    void Note(const QString &text);
    void Finish();

private:
    void clear();
    QString clockText(qint64 ms) const;

    const std::vector<BatchBook> &books_;
    bool tty_;
    bool dirty_ = false;
    size_t total_ = 0;
    size_t done_ = 0;
    qint64 bytesTotal_ = 0;
    qint64 bytesDone_ = 0;
    QElapsedTimer clock_;
};
