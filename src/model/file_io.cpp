/*
 * Reads the user's files under a size cap, refusing anything that is not a regular file. Writes go
 * through PartialFile: bytes land in a hidden temporary file beside the target, Finish flushes and
 * closes it, and CommitTo renames it over the target and syncs the folder. Each PartialFile keeps
 * only its first error, and the temporary file is unlinked by Discard or the destructor unless it
 * was committed.
 */
#include "model/file_io.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The pattern given to mkostemps and IsPartialFileName both depend on this suffix; its length
// tells mkostemps how many trailing bytes to leave alone.
const QLatin1String kPartialSuffix(".kavor-part");

QString reason(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// Folder of a path with its trailing separator ("" for a bare name).
QString folderOf(const QString &path)
{
    // "out/book.epub" gives "out/"; "book.epub" gives an empty string, which syncFolder turns into
    // ".".
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash + 1);
}

void syncFolder(const QString &folder)
{
    // The folder itself is opened so that fsync records the directory entry the rename changed.
    const int fd = ::open(QFile::encodeName(folder.isEmpty() ? QStringLiteral(".") : folder).constData(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);   // the rename itself reaches the disk; some file systems cannot, which is no failure
        ::close(fd);
    }
}

} // namespace

QString WithTrailingSeparator(QString folder)
{
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

ReadStatus ReadRegularFile(const QString &path, qint64 cap, QByteArray &out)
{
    out.clear();
    // Non-blocking, so that opening a FIFO with no writer returns at once;
    // it is refused right after by its type.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? ReadStatus::Missing : ReadStatus::Failed;
    struct stat st {};
    ReadStatus status = ReadStatus::Ok;
    if (::fstat(fd, &st) != 0)
        status = ReadStatus::Failed;
    else if (!S_ISREG(st.st_mode))
        status = ReadStatus::NotRegular;
    else if (st.st_size > cap)
        status = ReadStatus::TooLarge;
    if (status == ReadStatus::Ok) {
        // The file may grow while it is read: never past the cap.
        out.resize(qsizetype(st.st_size) + 1);
        qint64 have = 0;
        for (;;) {
            if (have == out.size()) {
                // Growth stops at cap + 1 bytes; that extra byte is what tells a file that grew
                // past cap from one of exactly cap bytes.
                if (have > cap) {
                    status = ReadStatus::TooLarge;
                    break;
                }
                out.resize(qsizetype(qMin<qint64>(cap + 1, have * 2 + 4096)));
            }
            const ssize_t n = ::read(fd, out.data() + have, size_t(out.size() - have));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                status = ReadStatus::Failed;
                break;
            }
            if (n == 0)
                break;
            have += n;
        }
        if (status == ReadStatus::Ok && have > cap)
            status = ReadStatus::TooLarge;
        // On any refusal or error, out is left empty.
        out.truncate(status == ReadStatus::Ok ? qsizetype(have) : 0);
    }
    ::close(fd);
    return status;
}

QString ReadStatusText(ReadStatus status, const QString &path, qint64 cap)
{
    switch (status) {
    case ReadStatus::Ok:
        return {};
    case ReadStatus::Missing:
        return QStringLiteral("找不到文件：%1").arg(path);
    case ReadStatus::NotRegular:
        return QStringLiteral("不是普通文件（文件夹、管道或设备），不予读取：%1").arg(path);
    case ReadStatus::TooLarge:
        // The cap is shown in whole megabytes, so 4194304 gives 4.
        return QStringLiteral("文件超过 %1 MB，不予读取：%2").arg(cap / (1024 * 1024)).arg(path);
    case ReadStatus::Failed:
        break;
    }
    return QStringLiteral("无法读取文件：%1").arg(path);
}

PartialFile::PartialFile(const QString &finalPath) : finalPath_(finalPath)
{
    const QString folder = folderOf(finalPath);
    QString base = finalPath.mid(folder.size());
    // Room for the dot, the process id, the random part and the suffix
    // within a file name's 255 bytes.
    while (QFile::encodeName(base).size() > 200)
        base.chop(1);
    const QString name = QStringLiteral(".%1.%2-XXXXXX").arg(base, QString::number(qint64(::getpid()))) + kPartialSuffix;
    QByteArray pattern = QFile::encodeName(folder + name);
    // mkostemps replaces the six X's before the suffix and creates the file readable only by its
    // owner, hence the fchmod to 0644.
    fd_ = ::mkostemps(pattern.data(), int(kPartialSuffix.size()), O_CLOEXEC);
    if (fd_ < 0) {
        failed(QStringLiteral("无法创建 %1").arg(finalPath), errno);
        return;
    }
    ::fchmod(fd_, 0644);
    path_ = QFile::decodeName(pattern);
}

PartialFile::~PartialFile()
{
    if (!done_)
        Discard();
}

bool PartialFile::failed(const QString &what, int err)
{
    // Only the first failure is kept; returning false lets callers write return failed(...).
    if (error_.isEmpty())
        error_ = what + QStringLiteral("：") + reason(err);
    return false;
}

bool PartialFile::Write(const char *data, qint64 size)
{
    if (fd_ < 0)
        return failed(QStringLiteral("无法写入 %1").arg(finalPath_), EBADF);
    while (size > 0) {
        // Each call writes at most 1 GiB, and a write of zero bytes is reported as a full disk.
        const ssize_t n = ::write(fd_, data, size_t(qMin<qint64>(size, 1 << 30)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return failed(QStringLiteral("无法写入 %1").arg(finalPath_), n < 0 ? errno : ENOSPC);
        data += n;
        size -= n;
    }
    return true;
}

bool PartialFile::Finish()
{
    if (fd_ < 0)
        return failed(QStringLiteral("无法写入 %1").arg(finalPath_), EBADF);
    bool ok = true;
    // EINVAL and EROFS from fsync mean the file system cannot sync, so they are not failures, and
    // an interrupted close is not counted either; fd_ is cleared in every case.
    if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS)
        ok = failed(QStringLiteral("无法写入 %1").arg(finalPath_), errno);
    if (::close(fd_) != 0 && errno != EINTR) {
        failed(QStringLiteral("无法写入 %1").arg(finalPath_), errno);
        ok = false;
    }
    fd_ = -1;
    return ok && error_.isEmpty();
}

bool PartialFile::CommitTo(const QString &target)
{
    if (fd_ >= 0 && !Finish())
        return false;
    // An empty path_ means the constructor could not create the temporary file.
    if (path_.isEmpty() || !error_.isEmpty())
        return false;
    if (::rename(QFile::encodeName(path_).constData(), QFile::encodeName(target).constData()) != 0)
        return failed(QStringLiteral("无法写入 %1").arg(target), errno);
    // Once marked done, neither Discard nor the destructor unlinks path_.
    done_ = true;
    syncFolder(folderOf(target));
    return true;
}

void PartialFile::Discard()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    if (!path_.isEmpty() && !done_)
        ::unlink(QFile::encodeName(path_).constData());
    done_ = true;
}

bool WriteFileReplacing(const QString &path, const QByteArray &bytes, QString *error)
{
    PartialFile f(path);
    // Each step runs only if the one before it succeeded; if Commit is never reached, f's
    // destructor removes the temporary file.
    const bool ok = f.IsOpen() && f.Write(bytes) && f.Commit();
    if (!ok && error)
        *error = f.Error();
    return ok;
}

bool IsPartialFileName(const QString &fileName)
{
    return fileName.startsWith(QLatin1Char('.')) && fileName.endsWith(kPartialSuffix);
}

qint64 PartialFileOwner(const QString &fileName)
{
    if (!IsPartialFileName(fileName))
        return 0;
    // ".book.epub.1234-a1B2c3.kavor-part" leaves "1234-a1B2c3" after the last dot, which gives
    // 1234; no dash or a non-numeric id gives 0.
    const QString stem = fileName.chopped(kPartialSuffix.size());
    const QString last = stem.mid(stem.lastIndexOf(QLatin1Char('.')) + 1);
    const qsizetype dash = last.indexOf(QLatin1Char('-'));
    bool ok = false;
    const qint64 pid = dash > 0 ? last.left(dash).toLongLong(&ok) : 0;
    return ok && pid > 0 ? pid : 0;
}
