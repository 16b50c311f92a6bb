#pragma once

#include <QDir>
#include <QString>
#include <QStringList>

// Packs the staging folder into an .epub: "mimetype" first and stored, every
// other file below the folder deflated, named by its path relative to the
// folder. An existing archive of that name is replaced. On failure returns
// false with a reason in error and leaves no archive behind.
bool ZipPackageFolder(const QString &folder, const QString &epubPath, QString *error = nullptr);

// The same archive written by libzip from the members in order (mimetype
// first), one at a time; for archives past 4 GB or 65535 members.
bool ZipWithLibzip(const QDir &root, const QStringList &members, const QString &epubPath, QString *error = nullptr);
