/*
 * Finds the book files that an output name would overwrite, and the next free "name (n)" for
 * keeping a copy beside them.
 */
#include "ui/output_names.h"

#include <QDir>
#include <QFileInfo>

QStringList ExistingOutputs(const QString &outDir, const QString &fileName)
{
    QStringList found;
    for (const char *ext : {".mobi", ".azw3", ".epub"}) {
        const QString path = QDir(outDir).filePath(fileName + QLatin1String(ext));
        if (QFileInfo::exists(path))
            found << path;
    }
    return found;
}

QString KeepBothName(const QString &outDir, const QString &fileName, const QSet<QString> &taken)
{
    // Counts up from 2 with no bound: the first n whose name is neither held in taken nor matched
    // by an existing file wins, so a taken "Book (2)" gives "Book (3)".
    for (int n = 2;; ++n) {
        const QString candidate = QStringLiteral("%1 (%2)").arg(fileName).arg(n);
        if (!taken.contains(candidate) && ExistingOutputs(outDir, candidate).isEmpty())
            return candidate;
    }
}
