#include "model/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSaveFile>

namespace {

QMutex g_folderLock;
QString g_folderOverride;

QString withSeparator(QString folder)
{
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

QString readWholeFile(const QString &path, bool *ok = nullptr)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (ok) *ok = false;
        return {};
    }
    QByteArray bytes = f.readAll();
    if (ok) *ok = true;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    return QString::fromUtf8(bytes);
}

QStringView sectionName(QStringView line)
{
    line = line.trimmed();
    if (line.size() >= 2 && line.front() == u'[') {
        const qsizetype close = line.indexOf(u']');
        if (close > 0)
            return line.mid(1, close - 1).trimmed();
    }
    return {};
}

bool isSectionLine(QStringView line)
{
    return line.trimmed().startsWith(u'[');
}

// Splits "key=value"; false for lines that hold no key (comments, garbage).
bool splitEntry(QStringView line, QStringView &key, QStringView &value)
{
    const qsizetype eq = line.indexOf(u'=');
    if (eq <= 0)
        return false;
    key = line.left(eq).trimmed();
    if (key.isEmpty() || key.front() == u';')
        return false;
    value = line.mid(eq + 1).trimmed();
    return true;
}

bool sameName(QStringView a, QStringView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

QString ExecutableFolder()
{
    if (QCoreApplication::instance())
        return withSeparator(QCoreApplication::applicationDirPath());
    return withSeparator(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath());
}

QString SettingsPath()
{
    {
        QMutexLocker lock(&g_folderLock);
        if (!g_folderOverride.isEmpty())
            return withSeparator(g_folderOverride) + QStringLiteral("Kavor.ini");
    }
    return ExecutableFolder() + QStringLiteral("Kavor.ini");
}

void SetSettingsFolder(const QString &folder)
{
    QMutexLocker lock(&g_folderLock);
    g_folderOverride = folder;
}

bool IniFile::Exists() const
{
    return QFileInfo(path_).isFile();
}

QString IniFile::ReadString(QStringView section, QStringView key, const QString &def) const
{
    const QString text = readWholeFile(path_);
    bool inSection = false;
    for (QStringView line : QStringView(text).split(u'\n')) {
        if (isSectionLine(line)) {
            inSection = sameName(sectionName(line), section);
            continue;
        }
        QStringView k, v;
        if (inSection && splitEntry(line, k, v) && sameName(k, key))
            return v.toString();
    }
    return def;
}

int IniFile::ReadInteger(QStringView section, QStringView key, int def) const
{
    const QString text = ReadString(section, key, QString());
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : def;
}

bool IniFile::ReadBool(QStringView section, QStringView key, bool def) const
{
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

bool IniFile::WriteString(QStringView section, QStringView key, const QString &value) const
{
    // A value is one line of the file: a line break inside it would start a
    // new key.
    QString clean = value;
    clean.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));

    const QString text = readWholeFile(path_);
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &l : lines)
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();

    qsizetype sectionAt = -1;   // header of the first matching section
    qsizetype lastEntry = -1;   // last non-empty line inside it
    qsizetype keyAt = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString &line = lines[i];
        if (isSectionLine(line)) {
            if (sectionAt >= 0)
                break;
            if (sameName(sectionName(line), section)) {
                sectionAt = i;
                lastEntry = i;
            }
            continue;
        }
        if (sectionAt < 0)
            continue;
        if (!line.trimmed().isEmpty())
            lastEntry = i;
        QStringView k, v;
        if (splitEntry(line, k, v) && sameName(k, key)) {
            keyAt = i;
            break;
        }
    }

    const QString entry = key.toString() + QLatin1Char('=') + clean;
    if (keyAt >= 0) {
        QStringView k, v;
        splitEntry(lines[keyAt], k, v);
        lines[keyAt] = k.toString() + QLatin1Char('=') + clean;
    } else if (sectionAt >= 0) {
        lines.insert(lastEntry + 1, entry);
    } else {
        lines << QLatin1Char('[') + section.toString() + QLatin1Char(']') << entry;
    }

    QSaveFile out(path_);
    out.setDirectWriteFallback(true);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    out.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    return out.commit();
}

bool IniFile::WriteInteger(QStringView section, QStringView key, int value) const
{
    return WriteString(section, key, QString::number(value));
}

bool IniFile::WriteBool(QStringView section, QStringView key, bool value) const
{
    return WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool KindleTypeIsEbook()
{
    const QString type = IniFile(SettingsPath()).ReadString(u"system", u"KindleType", QString());
    return type.trimmed().compare(QLatin1String("EBOK"), Qt::CaseInsensitive) == 0;
}
