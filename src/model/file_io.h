#pragma once

#include <QByteArray>
#include <QString>

// Reading files the user names and writing files the user keeps, without
// being fooled by what stands at the path: a FIFO, a device, a symbolic link,
// a full disk.

// Size limits for what the program reads of the user's files.
constexpr qint64 kSettingsFileCap = 4 * 1024 * 1024;
constexpr qint64 kRuleListFileCap = 4 * 1024 * 1024;
constexpr qint64 kCoverFileCap = 20 * 1024 * 1024;

// The folder with one '/' at its end, the form paths are built from; an empty
// folder stays empty.
QString WithTrailingSeparator(QString folder);

enum class ReadStatus { Ok, Missing, NotRegular, TooLarge, Failed };

// Reads a whole regular file of at most cap bytes. Anything else (a folder, a
// FIFO, a device such as /dev/zero) is refused at once, never read from.
ReadStatus ReadRegularFile(const QString &path, qint64 cap, QByteArray &out);

// A sentence for a refused read, naming the path ("" for Ok).
QString ReadStatusText(ReadStatus status, const QString &path, qint64 cap);

// A file written under a temporary name in the folder of its final path and
// renamed over that path only once it is whole. The temporary name is
// hidden and ends in ".kavor-part", so listings pass it over; it also
// carries the writer's process id, so a later run can tell one whose writer
// died. Dropping the object unfinished removes the temporary file.
class PartialFile {
public:
    explicit PartialFile(const QString &finalPath);
    ~PartialFile();
    PartialFile(const PartialFile &) = delete;
    PartialFile &operator=(const PartialFile &) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    QString Path() const { return path_; }
    QString FinalPath() const { return finalPath_; }
    // The first failure, with the system's reason.
    QString Error() const { return error_; }

    // Every byte or false: a short write (a full disk) is a failure.
    bool Write(const char *data, qint64 size);
    bool Write(const QByteArray &bytes) { return Write(bytes.constData(), bytes.size()); }
    // Flushes to the disk and closes; a failure here (a full disk on a
    // delayed write) is a failure of the whole file.
    bool Finish();
    // Renames the finished file over target (by default the final path). A
    // symbolic link at target is replaced itself, never written through.
    bool CommitTo(const QString &target);
    bool Commit() { return CommitTo(finalPath_); }
    // Removes the temporary file.
    void Discard();

private:
    bool failed(const QString &what, int err);

    QString finalPath_;
    QString path_;
    QString error_;
    int fd_ = -1;
    bool done_ = false;
};

// Writes bytes to path through a PartialFile. False with a reason in error.
bool WriteFileReplacing(const QString &path, const QByteArray &bytes, QString *error = nullptr);

// Whether a file name is one of PartialFile's temporary names.
bool IsPartialFileName(const QString &fileName);

// The process id a temporary name carries; 0 when it carries none.
qint64 PartialFileOwner(const QString &fileName);
