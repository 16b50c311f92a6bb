#include "model/settings.h"

#include "model/file_io.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QHash>
#include <QSaveFile>
#include <QStandardPaths>

#include <atomic>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QMutex g_folderLock;
QString g_folderOverride;

// The file's bytes; false when something stands at the path that must not
// be read (a FIFO, a device, a file past the cap). A missing file is empty.
bool readWholeFile(const QString &path, QByteArray &bytes)
{
    const ReadStatus status = ReadRegularFile(path, kSettingsFileCap, bytes);
    if (status == ReadStatus::Missing)
        bytes.clear();
    return status == ReadStatus::Ok || status == ReadStatus::Missing;
}

QString textOf(QByteArray bytes)
{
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

// The keys of a file, parsed once per version of it. A section that occurs
// twice adds its keys to the first; the first value of a key wins, as a
// reader going down the file would find it.
struct ParsedIni {
    QHash<QString, QHash<QString, QString>> sections;   // names lower-cased
};

// What tells one version of the file from the next: a write replaces the
// file (a new inode) or changes its size or times.
struct FileVersion {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    qint64 mtimeNs = 0, ctimeNs = 0;
    bool operator==(const FileVersion &o) const
    {
        return dev == o.dev && ino == o.ino && size == o.size && mtimeNs == o.mtimeNs && ctimeNs == o.ctimeNs;
    }
};

bool versionOf(const QString &path, FileVersion &v)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    v.dev = st.st_dev;
    v.ino = st.st_ino;
    v.size = st.st_size;
    v.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    v.ctimeNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return true;
}

QMutex g_cacheLock;
struct CachedIni {
    FileVersion version;
    QByteArray bytes;
    std::shared_ptr<const ParsedIni> parsed;
};
QHash<QString, CachedIni> g_cache;
std::atomic<quint64> g_parses{0};

std::shared_ptr<const ParsedIni> parse(const QByteArray &bytes)
{
    ++g_parses;
    const QString text = textOf(bytes);
    auto parsed = std::make_shared<ParsedIni>();
    QHash<QString, QString> *current = nullptr;
    for (QStringView line : QStringView(text).split(u'\n')) {
        if (isSectionLine(line)) {
            current = &parsed->sections[sectionName(line).toString().toLower()];
            continue;
        }
        QStringView k, v;
        if (current && splitEntry(line, k, v)) {
            const QString key = k.toString().toLower();
            if (!current->contains(key))
                current->insert(key, v.toString());
        }
    }
    return parsed;
}

// File times tick coarsely (a few milliseconds): a file changed within the
// last two seconds may have changed again without its times showing it, so
// its bytes are compared as well.
bool recentlyChanged(const FileVersion &v)
{
    const qint64 nowNs = QDateTime::currentMSecsSinceEpoch() * 1000000;
    return nowNs - qMax(v.mtimeNs, v.ctimeNs) < qint64(2) * 1000000000;
}

// The parsed file: from the cache while the file is the one parsed last,
// else read and parsed anew. Null for a file that may not be read.
std::shared_ptr<const ParsedIni> parsedFile(const QString &path)
{
    FileVersion before;
    if (!versionOf(path, before))
        return std::make_shared<ParsedIni>();   // missing: every key missing
    CachedIni cached;
    {
        QMutexLocker lock(&g_cacheLock);
        cached = g_cache.value(path);
    }
    const bool sameVersion = cached.parsed && cached.version == before;
    if (sameVersion && !recentlyChanged(before))
        return cached.parsed;
    QByteArray bytes;
    if (!readWholeFile(path, bytes))
        return nullptr;
    if (sameVersion && bytes == cached.bytes)
        return cached.parsed;
    std::shared_ptr<const ParsedIni> parsed = parse(bytes);
    FileVersion after;
    // Kept only when the file did not change while it was read.
    if (versionOf(path, after) && after == before) {
        QMutexLocker lock(&g_cacheLock);
        g_cache.insert(path, CachedIni{before, bytes, parsed});
    }
    return parsed;
}

void forget(const QString &path)
{
    QMutexLocker lock(&g_cacheLock);
    g_cache.remove(path);
}

} // namespace

QString ExecutableFolder()
{
    if (QCoreApplication::instance())
        return WithTrailingSeparator(QCoreApplication::applicationDirPath());
    return WithTrailingSeparator(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath());
}

QString SettingsPath()
{
    {
        QMutexLocker lock(&g_folderLock);
        if (!g_folderOverride.isEmpty())
            return WithTrailingSeparator(g_folderOverride) + QStringLiteral("Kavor.ini");
    }
    return SettingsPathFor(ExecutableFolder());
}

QString SettingsPathFor(const QString &programFolder)
{
    if (::access(QFile::encodeName(programFolder).constData(), W_OK) == 0)
        return WithTrailingSeparator(programFolder) + QStringLiteral("Kavor.ini");
    // An installed copy's folder is no place to write. Both programs share
    // the folder, whatever each calls itself.
    const QString user = WithTrailingSeparator(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)) +
                         QStringLiteral("Kavor/Kavor.ini");
    // Settings that came with the copy (a portable copy moved somewhere
    // read-only) are carried over once rather than silently left behind.
    const QString beside = WithTrailingSeparator(programFolder) + QStringLiteral("Kavor.ini");
    if (!QFileInfo::exists(user) && QFileInfo(beside).isFile() && QDir().mkpath(QFileInfo(user).path()))
        QFile::copy(beside, user);
    return user;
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
    const std::shared_ptr<const ParsedIni> parsed = parsedFile(path_);
    if (!parsed)
        return def;
    const auto s = parsed->sections.constFind(section.toString().toLower());
    if (s == parsed->sections.constEnd())
        return def;
    const auto v = s->constFind(key.toString().toLower());
    return v == s->constEnd() ? def : *v;
}

QString IniFile::Problem() const
{
    QByteArray ignored;
    const ReadStatus status = ReadRegularFile(path_, kSettingsFileCap, ignored);
    return status == ReadStatus::Missing ? QString() : ReadStatusText(status, path_, kSettingsFileCap);
}

quint64 IniFile::ParseCount()
{
    return g_parses;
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

    QByteArray bytes;
    // A file that may not be read is not replaced either: its keys would be
    // lost.
    if (!readWholeFile(path_, bytes))
        return false;
    const QString text = textOf(bytes);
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

    // The user's configuration folder may not exist before the first write.
    QDir().mkpath(QFileInfo(path_).absolutePath());
    QSaveFile out(path_);
    out.setDirectWriteFallback(true);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    const QByteArray updated = (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
    // commit() alone misses a failure of the last buffered write.
    const bool ok = out.write(updated) == updated.size() && out.flush() && out.commit();
    forget(path_);
    return ok;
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
