#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include "model/output_owner.h"

#include <set>

#include <vector>

// What a batch will do with each book, decided before any book starts: which
// files, under which output names, which are skipped and which cannot be
// read at all.

enum class BatchStatus { Pending, Converted, Skipped, Failed, Stopped };

struct BatchBook {
    QString source;          // absolute path
    QString shown;           // the path as the summary names it
    qint64 bytes = 0;
    QString title;           // the text's own title, else the file's name
    QString fileName;        // output base name, distinct within the batch
    QString takenName;       // the name another text's book holds, when it took another
    BatchStatus status = BatchStatus::Pending;
    QString message;         // why it failed or was skipped

    // Filled in once the book has run.
    int chapters = 0;
    int volumes = 0;
    int adLines = 0;
    QStringList outputs;     // final paths
    qint64 outputBytes = 0;
    double seconds = 0;
};

struct BatchInputs {
    std::vector<BatchBook> books;
    int otherFiles = 0;      // files in the folders that are no .txt
};

// Books over this size are refused: a text is held several times over while
// it is analysed, and no novel comes near it.
constexpr qint64 kLargestBook = qint64(256) * 1024 * 1024;

// Every file given and every .txt in the folders given (subfolders with
// recurse), each file once even when links lead to it twice; a folder
// reached again through a link is not walked again. Books that cannot be
// read are already Failed with their reason. With otherFilesAsBooks, files
// that are no .txt (given or found) are Failed books too, instead of a count.
// A folder that cannot be listed is a Failed row with its reason. Within the
// folders, our own files are passed over: the output folder outDir, our
// staging folders, ad logs (BOOK.adlog.txt) and mobi_bug.txt.
BatchInputs CollectBooks(const QStringList &inputs, bool recurse, bool otherFilesAsBooks = false,
                         const QString &outDir = {});

// The title a book states near its top, else its file's name: read from the
// head of the file only.
QString DetectTitle(const QString &path);

// The extensions a conversion leaves in the output folder.
QStringList OutputExtensions(bool makeMobi, bool keepEpub, bool azw3);

// Gives every readable book its title (unless it has one) and an output name
// no other book of the batch has and no other text's book holds in outDir
// ("TITLE (2)", see CheckOutputName), in the order given; a name a book
// already has is kept and given to no other. Marks Skipped the books whose
// outputs all exist in outDir, were made from the same bytes (size, hash)
// with the same options, and are newer than the text, unless force. Without
// passOverOthers the folder's books do not move a name (the window's queue
// asks the user about those instead).
void PlanOutputs(std::vector<BatchBook> &books, const QString &outDir, const QStringList &extensions, bool force,
                 const QString &options = {}, bool passOverOthers = true);

// What a book's row says when it took another name than its title's.
QString TakenNameNote(const QString &taken, const QString &name);

struct PlacedOutputs {
    QString name;          // the book's name in the output folder
    QString takenName;     // fileName, when another text's book held it
    QStringList outputs;   // the outputs at their final paths
    qint64 bytes = 0;
    QString error;         // the last move that failed
};

// Moves what one book's run wrote into a folder of its own (a marked staging
// folder) into the output folder, under the folder's lock and as one commit
// (CommitOutputs): its book files (ownName.*) under the batch's fileName, or
// the name CheckOutputName proposes when another text's book holds fileName
// (names in reserved are left to the batch's other books), the others (the
// ad log) under their own names, and source's record. Each move is one
// rename within the output folder's file system. outputs names the run's
// book files; files the run carried in to execute are left behind. A
// BOOK.mobi placed without a BOOK.epub (the options keep none) removes an
// older BOOK.epub, as one book's conversion does. With replace (the user was
// asked and chose to replace what stands there) fileName is taken whoever's
// book holds it.
PlacedOutputs PlaceBatchOutputs(const QString &folder, const QString &outDir, const QString &ownName,
                                const QString &fileName, const QStringList &outputs, const OutputSource &source,
                                const std::set<QString> &reserved = {}, bool replace = false);
