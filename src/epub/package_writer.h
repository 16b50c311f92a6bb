#pragma once

#include "model/outline.h"
#include "model/parameters.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QStringList>

// The unpacked EPUB 2 tree of a book in the staging folder "xml" of the
// output folder.

// workDir + "/xml/", created with its parents when missing; empty when it
// cannot be created.
QString PackageFolder(const QString &workDir);

// A staging folder that did not exist before, readable by its owner only:
// workDir + "/xml/" when that name is free, else a fresh "xml-XXXXXX" beside
// it (a folder, file or link already named xml is never used). Made with the
// output folder when missing; empty when it cannot be made. It carries the
// staging marker of this process (see model/output_folder.h).
QString CreateStagingFolder(const QString &workDir);

// Writes folder + name as UTF-8 with a byte-order mark and CR LF after every
// line; "container.xml" goes into META-INF. False when the file cannot be
// written.
bool WritePackageFile(const QString &folder, const QString &name, const QString &text);

// The files of a package as they were written, by name in the package
// folder, for a reader in the same process: it takes each file once instead
// of reading it back from the disk. Safe to fill from several threads. With
// a budget it holds files only up to that many bytes: the rest of a large
// book is read back, so a copy never doubles what a big book holds in memory.
class PackageCopy {
public:
    explicit PackageCopy(qint64 budget = -1) : budget_(budget) {}
    void Add(const QString &name, const QByteArray &bytes);
    // Moves the file out of the copy; false when it holds none of that name.
    bool Take(const QString &name, QByteArray &bytes);

private:
    QMutex lock_;
    QHash<QString, QByteArray> files_;
    qint64 budget_;
    qint64 held_ = 0;
};

// 0 when every file was written, negative when one could not be. With copy,
// every file also goes there.
int WriteEpubPackage(const QString &folder, const TocDocument &toc, const QStringList &lines, const TBookPram &book,
                     PackageCopy *copy = nullptr);
