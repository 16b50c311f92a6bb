#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

// Whether a book about to be converted would replace a finished one in the
// output folder, and the name a second copy takes. Kept apart in one small
// place so that the batch planner's own answer can take its place.

// The book files of that base name already in outDir (.mobi, .azw3, .epub).
QStringList ExistingOutputs(const QString &outDir, const QString &fileName);

// "TITLE (2)", "TITLE (3)", …: the first name with no book file in outDir
// and not in taken (names other books of the run hold).
QString KeepBothName(const QString &outDir, const QString &fileName, const QSet<QString> &taken);
