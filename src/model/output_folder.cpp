/*
 * Cleans up what conversions killed midway left in an output folder. A run marks its staging
 * folder with a small file naming its process and host. RemoveStaleOutputs later examines each
 * entry without following links and treats a marked folder as stale when its marker is old or its
 * process is gone on this host. It finishes any commit the owner began and then deletes the
 * folder. Temporary files are removed by the same age or process test.
 */
#include "model/output_folder.h"

#include "model/file_io.h"
#include "model/output_owner.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSysInfo>

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

const QLatin1String kStagingMarker(".kavor-staging");

namespace {

bool running(qint64 pid)
{
    // Signal 0 only tests whether the process exists; EPERM means it exists under another user, so
    // it counts as running.
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

bool olderThan(const struct stat &st, int hours)
{
    // Age comes from the modification time: with 12 hours the limit is 43200 seconds.
    return QDateTime::fromSecsSinceEpoch(st.st_mtime).secsTo(QDateTime::currentDateTimeUtc()) > qint64(hours) * 3600;
}

bool lstatOf(const QString &path, struct stat &st)
{
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Whether a marked folder's owner is gone; false for a folder without our
// marker.
bool staleStaging(const QString &folder, int maxAgeHours)
{
    const QString marker = folder + QLatin1Char('/') + kStagingMarker;
    struct stat st {};
    // A link, any other non-regular marker, or one without the leading line means the folder is
    // not treated as ours.
    if (!lstatOf(marker, st) || !S_ISREG(st.st_mode))
        return false;
    QByteArray text;
    if (ReadRegularFile(marker, 4096, text) != ReadStatus::Ok || !text.startsWith("kavor-staging\n"))
        return false;
    if (olderThan(st, maxAgeHours))
        return true;
    qint64 pid = 0;
    QString host;
    for (const QByteArray &line : text.split('\n')) {
        if (line.startsWith("pid="))
            pid = line.mid(4).toLongLong();
        else if (line.startsWith("host="))
            host = QString::fromUtf8(line.mid(5));
    }
    // A process id means something only on the host that wrote it.
    return host == QSysInfo::machineHostName() && pid > 0 && !running(pid);
}

} // namespace

bool MarkStagingFolder(const QString &folder)
{
    const QByteArray text = "kavor-staging\npid=" + QByteArray::number(qint64(::getpid())) + "\nhost=" +
                            QSysInfo::machineHostName().toUtf8() + "\n";
    QFile f(QDir(folder).filePath(kStagingMarker));
    // NewOnly makes marking fail when a marker is already there.
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    const bool ok = f.write(text) == text.size() && f.flush();
    f.close();
    return ok && f.error() == QFileDevice::NoError;
}

void UnmarkStagingFolder(const QString &folder)
{
    QFile::remove(QDir(folder).filePath(kStagingMarker));
}

QStringList RemoveStaleOutputs(const QString &folder, int maxAgeHours)
{
    QStringList removed;
    const QDir dir(folder);
    const QStringList names =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        const QString path = dir.filePath(name);
        struct stat st {};
        if (!lstatOf(path, st))
            continue;
        // lstat reports a link as a link, so a linked folder or file matches neither branch and is
        // left alone.
        const bool stagingName = name == QLatin1String("xml") || name.startsWith(QLatin1String("xml-")) ||
                                 name.startsWith(QLatin1String(".kavor-"));
        if (S_ISDIR(st.st_mode) && stagingName) {
            // A commit the owner began is finished first: the book's
            // outputs are then all new, never half old and half new.
            if (staleStaging(path, maxAgeHours) && FinishInterruptedCommit(path, folder) &&
                QDir(path).removeRecursively())
                removed << name;
        } else if (S_ISREG(st.st_mode) && IsPartialFileName(name)) {
            // A temporary file goes when it is old or its owner's process is no longer running,
            // whichever holds.
            if ((olderThan(st, maxAgeHours) || !running(PartialFileOwner(name))) && QFile::remove(path))
                removed << name;
        }
    }
    return removed;
}
