#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <set>
#include <utility>
#include <vector>

// Which text made the books in an output folder. Beside a book's outputs
// (BOOK.mobi, BOOK.epub, ...) lies a small hidden record, ".BOOK.kavor-owner",
// with the text's path, size and hash and the options that shaped the
// outputs, so that a run replaces only its own book, the skip rule skips only
// the same text, and two runs into one folder cannot both claim one name.

struct OutputSource {
    QString path;          // absolute path of the text
    qint64 size = -1;
    QString options;       // the options that shape the outputs, in one line
    // Hex SHA-256 of the text; read from the file when first asked for.
    QByteArray Hash() const;
    void SetHash(QByteArray hex) { hash_ = std::move(hex); }
    // The same bytes: size and hash agree.
    bool SameText(const OutputSource &other) const;
    // The same source: the same file (a text edited since is still its
    // book's source) or the same bytes (a text moved or copied).
    bool SameSource(const OutputSource &other) const;

private:
    mutable QByteArray hash_;
};

// The text at path (made absolute) with its size; the hash is read later,
// only if a comparison needs it.
OutputSource DescribeSource(const QString &path, const QString &options = {});

// ".BOOK.kavor-owner" in outDir.
QString OwnerRecordPath(const QString &outDir, const QString &name);
QByteArray OwnerRecordText(const OutputSource &source);
// The record of the book named name in outDir; none when absent or unreadable.
std::optional<OutputSource> ReadOwnerRecord(const QString &outDir, const QString &name);
// Whether a file name is one of the records.
bool IsOwnerRecordName(const QString &fileName);

enum class OutputNameUse {
    Free,          // no output of that name
    SameSource,    // outputs of that name were made from this text (its path, or its bytes elsewhere)
    OtherSource,   // outputs of that name belong to another text, or to no known one
};

struct OutputNameCheck {
    OutputNameUse use = OutputNameUse::Free;
    std::optional<OutputSource> owner;   // the record found, if any
    // The name to write under: name itself when Free or SameSource, else the
    // first "NAME (2)", "NAME (3)" ... that is free or this text's own.
    QString proposal;
};

// For a planned output name in outDir: whether outputs of that name exist
// (BOOK.mobi, BOOK.epub or BOOK.azw3) and whose they are, and a name to use.
// Names in taken (case-folded, as the batch reserves them) are never
// proposed. Reads the folder only; claims nothing: a caller that writes
// holds an OutputFolderLock over the check and the commit.
OutputNameCheck CheckOutputName(const QString &outDir, const QString &name, const OutputSource &source,
                                const std::set<QString> &taken = {});

// An exclusive lock on an output folder (made when missing), held while a
// run decides a name and commits its outputs. A second run waits.
class OutputFolderLock {
public:
    explicit OutputFolderLock(const QString &folder);
    ~OutputFolderLock();
    OutputFolderLock(const OutputFolderLock &) = delete;
    OutputFolderLock &operator=(const OutputFolderLock &) = delete;

private:
    int fd_ = -1;
};

// One book's outputs, finished in a staging folder of ours (one that carries
// the staging marker), put in place together.
struct OutputCommit {
    QString outDir;
    QString name;                                   // the book's name in outDir
    std::vector<std::pair<QString, QString>> moves; // file in the staging folder -> file name in outDir
    QStringList removals;                           // file names in outDir that go (an EPUB not kept)
    std::optional<OutputSource> source;             // written as the book's record
};

// Writes the list of steps into the staging folder, then moves, removes and
// writes the record, then drops the list. A run killed midway leaves the list;
// the next run in the folder (RemoveStaleOutputs) finishes the steps before it
// removes the folder, so the folder ends with every output old or every one
// new. Call under the folder's OutputFolderLock. False with a reason.
bool CommitOutputs(const QString &stagingFolder, const OutputCommit &commit, QString *error);

// Finishes the steps a killed run's commit left in stagingFolder; true when
// there were none or all are done.
bool FinishInterruptedCommit(const QString &stagingFolder, const QString &outDir);
