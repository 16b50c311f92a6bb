#pragma once

#include "epub/conversion_job.h"
#include "text/book_import.h"

#include <functional>

// One book of the window's batch, run in this process on a worker thread.
// Everything it needs comes in its requests (built where CurParm lives), so
// it reads no shared book state, and it holds one book in memory at a time.

// What a look at a book finds.
struct BatchBookInfo {
    bool ok = false;
    QString message;          // why it cannot be converted
    QString title;            // the text's own, else the file's name
    QString author;
    LoadMode enc = LoadMode::None;
    int volumes = 0;
    int chapters = 0;
};

// Imports the book (encoding, ad pass, analysis, as the request says) and
// tells what was found; the text is dropped again.
BatchBookInfo InspectBatchBook(const ImportRequest &request);

struct BatchBookRun {
    BatchBookInfo info;       // of the import this run made
    bool ok = false;
    bool cancelled = false;   // stopped by the user: nothing placed in the output folder
    QString message;          // why it failed
    QStringList outputs;      // the finished files at their final paths
    QString takenName;        // fileName, when another text's book held it (message says which name was taken)
    qint64 outputBytes = 0;
};

// Where a run is: the share of the whole run the step now starting takes,
// from..to, so a numeric progress within the step can be placed.
using BatchStageHook = std::function<void(double from, double to)>;

// Imports the book and converts it as title and author (a null cover in the
// conversion request becomes the default cover with the title) inside a
// folder of its own in outDir, then moves the results into outDir as
// fileName.*: outDir never holds a half-written book, and runs of several
// books do not wait on one another.
// replace: the user chose to replace the books standing under fileName.
BatchBookRun ConvertBatchBook(ImportRequest import, ConversionRequest conversion, const QString &outDir,
                              const QString &title, const QString &author, const QString &fileName,
                              const BatchStageHook &stage = {}, bool replace = false);
