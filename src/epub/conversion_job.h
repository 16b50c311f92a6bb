#pragma once

#include "epub/converter.h"
#include "model/book_files.h"
#include "model/outline.h"
#include "model/output_owner.h"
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
    bool coverIsDefault = false;     // cover is DefaultCoverImage(book.BookName): drawn again after a conversion
    // The text, titles, title and author are converted to the other script
    // before anything is written (None: left as they are).
    ChineseConversion convertChinese = ChineseConversion::None;
    QString openccConfigFolder;      // empty: OpenCC's own configurations
    bool saveEpub = true;            // keep the .epub beside the .mobi
    bool mobiBug = false;            // diagnostic mode: remove nothing, log the memo
    bool makeMobi = true;            // false: stop after the .epub, which is kept
    bool epub3 = false;              // an EPUB 3 package (nav.xhtml beside the NCX)
    bool vertical = false;           // vertical writing, right to left: makes the package EPUB 3
    QString converter;               // kindlegen to carry into W when no writer is given
    std::shared_ptr<Converter> writer;   // what makes the .mobi; null: kindlegen
    std::chrono::milliseconds timeLimit = std::chrono::minutes(20);
    // The text the book is made from: its record goes beside the outputs
    // (an empty path writes none).
    OutputSource source;
    // Outputs of the book's name that another text made are kept: the book
    // takes the name CheckOutputName proposes ("NAME (2)") and the outcome
    // says so. Otherwise they are replaced.
    bool newNameIfTaken = false;
    // On success, leave "转换完成" on show with the files and their sizes and
    // offer the folder, instead of fading the progress out.
    bool showResult = false;
};

struct ConversionOutcome {
    bool ok = false;
    bool cancelled = false;   // stopped by the user: nothing was placed
    QString message;     // what the overlay is left showing on failure
    QString epubPath;
    QString mobiPath;
    QStringList mobiParts;   // a book too large for one file: its parts
    QString stagingPath; // the package tree (kept only with mobiBug)
    QStringList memo;    // the converter's output, one entry per chunk
    QString takenName;   // the name another text's book holds, when the book took another
};

ConversionOutcome ConvertBook(const ConversionRequest &request, const TocDocument &toc, const QStringList &lines);
// The same, giving the lines up as soon as the pages are written: the Kindle
// step, which holds the whole book in its own form, then runs without them.
ConversionOutcome ConvertBook(const ConversionRequest &request, const TocDocument &toc, QStringList &&lines);

// "青石巷的钟表匠.mobi  1.2 MB": a finished file as the result names it.
QString ResultFileLine(const QString &path);

// The request for the book CurParm describes, with the settings' writer and
// diagnostic switch: built where CurParm lives (the UI thread, or the CLI's
// one thread), so a worker never reads it. An indent of 0 in CurParm is
// written back as the 3 the pages use.
ConversionRequest ConversionRequestFromCurParm(const QImage &cover);
