#pragma once

#include "epub/templates.h"
#include "model/outline.h"
#include "model/parameters.h"

#include <QByteArray>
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

// 0 when every file was written, negative when one could not be.
int WriteEpubPackage(const QString &folder, const TocDocument &toc, const QStringList &lines, const TBookPram &book,
                     const EpubOptions &options = {});
