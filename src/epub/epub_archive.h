#pragma once

#include <QDir>
#include <QString>
#include <QStringList>

class PartialFile;

// Packs the staging folder into an .epub: "mimetype" first and stored, every
// other file below the folder deflated, named by its path relative to the
// folder (the staging marker left out). The archive is written into out,
// flushed to the disk and read back whole (every member there, every CRC
// right) before this returns true; committing it is the caller's. On failure
// returns false with a reason in error and the temporary file is gone.
bool ZipPackageFolder(const QString &folder, PartialFile &out, QString *error = nullptr);

// The same into epubPath, which is replaced only by a whole archive: on
// failure an older file of that name stays as it was.
bool ZipPackageFolder(const QString &folder, const QString &epubPath, QString *error = nullptr);

// Whether the archive at path opens, holds members entries and each of them
// reads to its end with the right CRC.
bool VerifyArchive(const QString &path, qsizetype members, QString *error = nullptr);

// The same archive written by libzip from the members in order (mimetype
// first), one at a time; for archives past 4 GB or 65535 members.
bool ZipWithLibzip(const QDir &root, const QStringList &members, const QString &epubPath, QString *error = nullptr);
