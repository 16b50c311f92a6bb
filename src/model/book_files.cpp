#include "model/book_files.h"

QString SafeBookFileName(const QString &bookName)
{
    QString name;
    for (QChar c : bookName.trimmed()) {
        if (c == u'/' || c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7F)
            name += QLatin1Char('_');
        else
            name += c;
    }
    name = name.trimmed();
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    // Room for ".epub" within the 255 bytes a file name may have.
    while (name.toUtf8().size() > 240)
        name.chop(1);
    name = name.trimmed();
    return name.isEmpty() ? QStringLiteral("未命名") : name;
}
