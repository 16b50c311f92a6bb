#pragma once

#include "epub/converter.h"
#include "model/book_files.h"
#include "model/outline.h"
#include "model/parameters.h"

#include <QImage>
#include <QStringList>

#include <chrono>
#include <functional>

// The conversion: the EPUB tree, the cover, the .epub archive, then the
// converter run that makes the .mobi, with the progress and clean-up of the
// "转换" job.

struct ConversionRequest {
    QString workDir;                 // output folder W
    TBookPram book;                  // title, author, typography
    QImage cover;                    // null: the package has no cover.png
    bool saveEpub = true;            // keep the .epub beside the .mobi
    bool mobiBug = false;            // diagnostic mode: remove nothing, log the memo
    bool makeMobi = true;            // false: stop after the .epub, which is kept
    QString converter;               // kindlegen to carry into W when no writer is given
    std::shared_ptr<Converter> writer;   // what makes the .mobi; null: kindlegen
    std::chrono::milliseconds timeLimit = std::chrono::minutes(20);
};

struct ConversionOutcome {
    bool ok = false;
    QString message;     // what the overlay is left showing on failure
    QString epubPath;
    QString mobiPath;
    QStringList mobiParts;   // a book too large for one file: its parts
    QString stagingPath; // the package tree (kept only with mobiBug)
    QStringList memo;    // the converter's output, one entry per chunk
};

ConversionOutcome ConvertBook(const ConversionRequest &request, const TocDocument &toc, const QStringList &lines);

// The "转换" job on CurParm, TocList and BookLines (a Space of 0 in CurParm
// is written back as 3). The cover comes from
// CoverImageSource (the cover frame), read on the UI thread.
extern std::function<QImage()> CoverImageSource;
void ConvertBook();
