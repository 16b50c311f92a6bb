/*
 * Records which text made a book's outputs and puts a finished book's files in place. OutputSource
 * compares two texts by path, or by size and a lazily computed SHA-256; its JSON form is the
 * hidden record beside the outputs. CheckOutputName uses the outputs present and that record to
 * decide whether a name is free, this text's, or another's, and proposes a numbered name in the
 * last case. CommitOutputs writes a journal of moves and removals into the staging folder before
 * running it, so FinishInterruptedCommit can replay the same steps after a kill. OutputFolderLock
 * is an flock on the folder.
 */
#include "model/output_owner.h"

#include "model/file_io.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QLatin1String kRecordSuffix(".kavor-owner");
const QLatin1String kJournal("kavor-commit");
const QLatin1String kStagedRecord("kavor-owner");

// Returns empty when the file cannot be opened or read, which SameText takes as no match.
QByteArray hashOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return {};
    return hash.result().toHex();
}

bool existsNoFollow(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool renameFile(const QString &from, const QString &to, QString *error)
{
    // rename replaces an existing target, so an older output of the same name is overwritten in
    // one step.
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    if (error)
        *error = QStringLiteral("无法写入：%1（%2）").arg(to, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
}

// Whether any output of that name is in outDir.
bool anyOutput(const QString &outDir, const QString &name)
{
    const QDir out(outDir);
    for (const char *ext : {".mobi", ".epub", ".azw3"})
        if (existsNoFollow(out.filePath(name + QLatin1String(ext))))
            return true;
    return false;
}

OutputNameUse useOf(const QString &outDir, const QString &name, const OutputSource &source,
                    std::optional<OutputSource> *owner)
{
    // A record whose book is gone (removed by hand) holds no name.
    if (!anyOutput(outDir, name)) {
        owner->reset();
        return OutputNameUse::Free;
    }
    *owner = ReadOwnerRecord(outDir, name);
    if (*owner && source.SameSource(**owner))
        return OutputNameUse::SameSource;
    return OutputNameUse::OtherSource;
}

// Runs the steps of a journal; steps already done (the file moved, the file
// gone) are passed over, so it can run again after a kill.
bool runSteps(const QString &stagingFolder, const QString &outDir, const QJsonObject &journal, QString *error)
{
    const QDir staging(stagingFolder), out(outDir);
    for (const QJsonValue step : journal.value(QLatin1String("moves")).toArray()) {
        const QJsonArray pair = step.toArray();
        // The journal holds bare names, joined here to the two folders, so these must be the
        // folders the journal was written for.
        const QString from = staging.filePath(pair.at(0).toString());
        const QString to = out.filePath(pair.at(1).toString());
        // A source already gone is taken as moved by an earlier pass, which lets a replay run over
        // finished steps.
        if (existsNoFollow(from) && !renameFile(from, to, error))
            return false;
    }
    for (const QJsonValue name : journal.value(QLatin1String("removals")).toArray())
        QFile::remove(out.filePath(name.toString()));
    return true;
}

} // namespace

QByteArray OutputSource::Hash() const
{
    // Cached in a mutable member, so once a hash is read, later calls reuse it; a record's hash
    // comes from SetHash instead.
    if (hash_.isEmpty() && !path.isEmpty())
        hash_ = hashOf(path);
    return hash_;
}

bool OutputSource::SameText(const OutputSource &other) const
{
    // A negative size, which is what a record without one reads as, never matches.
    return size >= 0 && size == other.size && !Hash().isEmpty() && Hash() == other.Hash();
}

bool OutputSource::SameSource(const OutputSource &other) const
{
    return (!path.isEmpty() && path == other.path) || SameText(other);
}

OutputSource DescribeSource(const QString &path, const QString &options)
{
    OutputSource source;
    const QFileInfo info(path);
    source.path = info.absoluteFilePath();
    source.size = info.size();
    source.options = options;
    return source;
}

QString OwnerRecordPath(const QString &outDir, const QString &name)
{
    return QDir(outDir).filePath(QLatin1Char('.') + name + kRecordSuffix);
}

bool IsOwnerRecordName(const QString &fileName)
{
    return fileName.startsWith(QLatin1Char('.')) && fileName.endsWith(kRecordSuffix);
}

QByteArray OwnerRecordText(const OutputSource &source)
{
    const QJsonObject o{{QStringLiteral("kavor-owner"), 1},
                        {QStringLiteral("source"), source.path},
                        {QStringLiteral("size"), source.size},
                        {QStringLiteral("sha256"), QString::fromLatin1(source.Hash())},
                        {QStringLiteral("options"), source.options}};
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

std::optional<OutputSource> ReadOwnerRecord(const QString &outDir, const QString &name)
{
    QByteArray text;
    if (ReadRegularFile(OwnerRecordPath(outDir, name), 64 * 1024, text) != ReadStatus::Ok)
        return std::nullopt;
    const QJsonObject o = QJsonDocument::fromJson(text).object();
    if (o.value(QLatin1String("kavor-owner")).toInt() != 1)
        return std::nullopt;
    OutputSource source;
    source.path = o.value(QLatin1String("source")).toString();
    // A missing or non-integer size reads as -1, so SameText cannot match this record.
    source.size = o.value(QLatin1String("size")).toInteger(-1);
    source.options = o.value(QLatin1String("options")).toString();
    source.SetHash(o.value(QLatin1String("sha256")).toString().toLatin1());
    return source;
}

OutputNameCheck CheckOutputName(const QString &outDir, const QString &name, const OutputSource &source,
                                const std::set<QString> &taken)
{
    OutputNameCheck check;
    check.use = useOf(outDir, name, source, &check.owner);
    // taken holds case-folded names, so a batch that reserved "Book" also blocks "book" here.
    if (check.use != OutputNameUse::OtherSource && !taken.count(name.toCaseFolded())) {
        check.proposal = name;
        return check;
    }
    // Tries "Book (2)", "Book (3)" and so on, taking the first that is not reserved and is free or
    // already this text's own.
    for (int n = 2;; ++n) {
        const QString candidate = name + QStringLiteral(" (%1)").arg(n);
        if (taken.count(candidate.toCaseFolded()))
            continue;
        std::optional<OutputSource> owner;
        if (useOf(outDir, candidate, source, &owner) != OutputNameUse::OtherSource) {
            check.proposal = candidate;
            return check;
        }
    }
}

OutputFolderLock::OutputFolderLock(const QString &folder)
{
    QDir().mkpath(folder);
    // O_DIRECTORY makes the open fail on anything but a folder; without a descriptor, no lock is
    // taken.
    fd_ = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ >= 0)
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
}

OutputFolderLock::~OutputFolderLock()
{
    if (fd_ >= 0)
        ::close(fd_);   // closing releases the lock
}

bool CommitOutputs(const QString &stagingFolder, const OutputCommit &commit, QString *error)
{
    const QDir staging(stagingFolder);
    // What would stop a step (a folder where a book goes) stops the commit
    // before its first step: the older outputs then all stay.
    for (const auto &[from, to] : commit.moves) {
        struct stat st {};
        const QString target = QDir(commit.outDir).filePath(to);
        // lstat is used, so only a real folder stops the commit, not a link to one.
        if (::lstat(QFile::encodeName(target).constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
            if (error)
                *error = QStringLiteral("无法写入：%1（%2）").arg(target, QString::fromLocal8Bit(std::strerror(EISDIR)));
            return false;
        }
    }
    QJsonArray moves;
    for (const auto &[from, to] : commit.moves)
        moves.append(QJsonArray{QFileInfo(from).fileName(), to});
    if (commit.source) {
        if (!WriteFileReplacing(staging.filePath(kStagedRecord), OwnerRecordText(*commit.source), error))
            return false;
        // The record is staged like an output and moved after the book's files.
        moves.append(QJsonArray{QString(kStagedRecord), QFileInfo(OwnerRecordPath(commit.outDir, commit.name)).fileName()});
    }
    QJsonArray removals;
    for (const QString &name : commit.removals)
        removals.append(name);
    const QJsonObject journal{{QStringLiteral("moves"), moves}, {QStringLiteral("removals"), removals}};
    // The list is whole before the first step, or there is none.
    if (!WriteFileReplacing(staging.filePath(kJournal), QJsonDocument(journal).toJson(QJsonDocument::Compact), error))
        return false;
    const bool ok = runSteps(stagingFolder, commit.outDir, journal, error);
    // A failed step is not run again by a later run: what was placed stays,
    // and the caller reports the failure.
    QFile::remove(staging.filePath(kJournal));
    return ok;
}

bool FinishInterruptedCommit(const QString &stagingFolder, const QString &outDir)
{
    const QString path = QDir(stagingFolder).filePath(kJournal);
    QByteArray text;
    // No journal, or one that cannot be read, means there is nothing to finish.
    if (ReadRegularFile(path, 4 * 1024 * 1024, text) != ReadStatus::Ok)
        return true;
    const QJsonObject journal = QJsonDocument::fromJson(text).object();
    QString error;
    const bool ok = runSteps(stagingFolder, outDir, journal, &error);
    // The journal is removed even when a step failed.
    QFile::remove(path);
    return ok;
}
