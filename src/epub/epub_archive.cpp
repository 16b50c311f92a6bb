#include "epub/epub_archive.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <zip.h>

namespace {

bool fail(QString *error, const QString &why)
{
    if (error)
        *error = why;
    return false;
}

} // namespace

bool ZipPackageFolder(const QString &folder, const QString &epubPath, QString *error)
{
    const QDir root(folder);
    const QString mimetype = root.filePath(QStringLiteral("mimetype"));
    if (!QFile::exists(mimetype))
        return fail(error, QStringLiteral("mimetype missing in ") + folder);
    if (QFile::exists(epubPath) && !QFile::remove(epubPath))
        return fail(error, QStringLiteral("cannot replace ") + epubPath);

    QStringList members;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = root.relativeFilePath(it.next());
        if (relative != QLatin1String("mimetype"))
            members << relative;
    }
    members.sort();
    members.prepend(QStringLiteral("mimetype"));

    int code = 0;
    zip_t *zip = zip_open(QFile::encodeName(epubPath).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!zip)
        return fail(error, QStringLiteral("cannot create ") + epubPath);

    for (const QString &name : members) {
        const QByteArray path = QFile::encodeName(root.filePath(name));
        zip_source_t *source = zip_source_file(zip, path.constData(), 0, -1);
        if (!source) {
            const QString why = QString::fromUtf8(zip_strerror(zip));
            zip_discard(zip);
            return fail(error, why);
        }
        const zip_int64_t index = zip_file_add(zip, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            const QString why = QString::fromUtf8(zip_strerror(zip));
            zip_source_free(source);
            zip_discard(zip);
            return fail(error, why);
        }
        const bool stored = name == QLatin1String("mimetype");
        zip_set_file_compression(zip, zip_uint64_t(index), stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, stored ? 0 : 1);
    }
    if (zip_close(zip) != 0) {
        const QString why = QString::fromUtf8(zip_strerror(zip));
        zip_discard(zip);
        QFile::remove(epubPath);
        return fail(error, why);
    }
    return true;
}
