#pragma once

#include "epub/batch_plan.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

// What one book's run reports to the batch that started it, and the summary
// the batch gives at the end.

struct BookResult {
    bool ok = false;
    QString title;
    int chapters = 0;
    int volumes = 0;
    int adLines = 0;
    QStringList outputs;   // the files written
    QString message;       // why it failed
};

// One line of JSON, newline included.
QByteArray ResultLine(const BookResult &result);

// Reads the result from the last line of a run's standard output.
bool ParseResultLine(const QByteArray &output, BookResult &result);

// The count in the ad pass's summary ("已经处理广告行数量：12"); 0 when none.
int AdLinesIn(const QString &adSummary);

QString StatusName(BatchStatus status);   // converted, skipped, failed, stopped, pending

struct BatchTotals {
    double seconds = 0;
    int jobs = 1;
    QString outDir;
    bool interrupted = false;
};

// The table on standard error: one row per book, then the counts.
QString SummaryTable(const std::vector<BatchBook> &books, const BatchTotals &totals);

// The same as one JSON object.
QByteArray SummaryJson(const std::vector<BatchBook> &books, const BatchTotals &totals);
