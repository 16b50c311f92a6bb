#include "epub/epub_archive.h"

#include "model/file_io.h"
#include "model/output_folder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <zip.h>
#include <libdeflate.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

bool fail(QString *error, const QString &why)
{
    if (error)
        *error = why;
    return false;
}

// One member read, checked and, but for the mimetype, deflated.
struct Member {
    QByteArray name;        // UTF-8
    QByteArray data;        // as stored in the archive
    quint32 crc = 0;
    quint64 size = 0;       // uncompressed
    quint16 method = 0;     // 0 stored, 8 deflated
    quint16 time = 0, date = 0;   // modification time, MS-DOS form
    QString failure;
    bool ready = false;
};

void dosTime(const QString &path, Member &m)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return;
    struct tm t {};
    localtime_r(&st.st_mtime, &t);
    if (t.tm_year < 80) {   // the form starts in 1980
        m.date = (1 << 5) | 1;
        return;
    }
    m.time = quint16(t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec / 2);
    m.date = quint16((t.tm_year - 80) << 9 | (t.tm_mon + 1) << 5 | t.tm_mday);
}

void prepare(const QString &path, bool store, libdeflate_compressor *c, Member &m)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        m.failure = QStringLiteral("cannot read ") + path;
        return;
    }
    // One buffer of the file's size (readAll grows its own up to twice it).
    QByteArray raw(qsizetype(f.size()), Qt::Uninitialized);
    if (!raw.isEmpty() && f.read(raw.data(), raw.size()) != raw.size())
        raw = f.readAll();
    if (f.error() != QFileDevice::NoError) {
        m.failure = QStringLiteral("cannot read ") + path;
        return;
    }
    dosTime(path, m);
    m.size = quint64(raw.size());
    m.crc = libdeflate_crc32(0, raw.constData(), size_t(raw.size()));
    if (store) {
        m.data = raw;
        return;
    }
    if (!c) {
        m.failure = QStringLiteral("deflate failed");
        return;
    }
    // A large page is first given room for three quarters of itself, which
    // text always fits in, and the worst case only when that fails: the
    // output is the same, and the page is not held twice and more.
    size_t n = 0;
    const size_t bound = libdeflate_deflate_compress_bound(c, size_t(raw.size()));
    if (raw.size() > (1 << 20)) {
        m.data = QByteArray(raw.size() / 4 * 3, Qt::Uninitialized);
        n = libdeflate_deflate_compress(c, raw.constData(), size_t(raw.size()), m.data.data(), size_t(m.data.size()));
    }
    if (n == 0) {
        m.data = QByteArray();
        m.data = QByteArray(qsizetype(bound), Qt::Uninitialized);
        n = libdeflate_deflate_compress(c, raw.constData(), size_t(raw.size()), m.data.data(), size_t(m.data.size()));
    }
    m.method = 8;
    if (n == 0 && raw.size() > 0)
        m.failure = QStringLiteral("deflate failed");
    m.data.truncate(qsizetype(n));
    m.data.squeeze();   // the room not used goes back while it waits its turn
}

void put16(QByteArray &out, quint32 v)
{
    out.append(char(v & 0xFF)).append(char(v >> 8 & 0xFF));
}

void put32(QByteArray &out, quint32 v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// The fields a member's local header and its central directory entry share,
// from "version needed" to the (empty) extra field's length.
void putSharedFields(QByteArray &out, const Member &m, quint16 flags)
{
    put16(out, 20);
    put16(out, flags);
    put16(out, m.method);
    put16(out, m.time);
    put16(out, m.date);
    put32(out, m.crc);
    put32(out, quint32(m.data.size()));
    put32(out, quint32(m.size));
    put16(out, quint32(m.name.size()));
    put16(out, 0);
}

// The archive written here: members in the given order, each read and
// deflated on one of two threads while this one writes them out in order.
// Archives past the plain format's limits (4 GB, 65535 members) are left to
// libzip.
bool writeArchive(const QDir &root, const QStringList &members, PartialFile &out, QString *error)
{
    std::vector<Member> prepared(size_t(members.size()));
    std::atomic<qsizetype> next{0};
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::condition_variable readyOne;
    auto work = [&] {
        // Level 1, as zip -1: the fastest, and on Chinese pages hardly
        // worse than the others.
        libdeflate_compressor *c = libdeflate_alloc_compressor(1);
        for (qsizetype k = next++; k < members.size() && !stop; k = next++) {
            Member m;
            m.name = members[k].toUtf8();
            prepare(root.filePath(members[k]), k == 0, c, m);
            std::lock_guard l(lock);
            m.ready = true;
            prepared[size_t(k)] = std::move(m);
            readyOne.notify_all();
        }
        libdeflate_free_compressor(c);
    };
    std::thread helper(work);
    std::thread second(work);

    bool ok = out.IsOpen();
    QString why = out.Error();
    QByteArray central;
    quint64 offset = 0;
    for (size_t k = 0; ok && k < prepared.size(); ++k) {
        Member m;
        {
            std::unique_lock l(lock);
            readyOne.wait(l, [&] { return prepared[k].ready; });
            m = std::move(prepared[k]);
        }
        if (!m.failure.isEmpty()) {
            ok = false;
            why = m.failure;
            break;
        }
        if (offset + 30 + quint64(m.name.size()) + quint64(m.data.size()) >= 0xFFFFFFFFu || m.size >= 0xFFFFFFFFu) {
            ok = false;
            break;
        }
        const quint16 flags = 0x0800;   // names in UTF-8
        QByteArray head;
        put32(head, 0x04034B50);
        putSharedFields(head, m, flags);
        head += m.name;
        put32(central, 0x02014B50);
        put16(central, 3 << 8 | 20);   // made on Unix
        putSharedFields(central, m, flags);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, quint32(0100644) << 16);
        put32(central, quint32(offset));
        central += m.name;
        ok = out.Write(head) && out.Write(m.data);
        if (!ok)
            why = out.Error();
        offset += quint64(head.size()) + quint64(m.data.size());
    }
    stop = true;
    helper.join();
    second.join();
    if (ok && (members.size() > 0xFFFF || offset + quint64(central.size()) >= 0xFFFFFFFFu))
        ok = false;
    if (ok) {
        QByteArray end;
        put32(end, 0x06054B50);
        put16(end, 0);
        put16(end, 0);
        put16(end, quint32(members.size()));
        put16(end, quint32(members.size()));
        put32(end, quint32(central.size()));
        put32(end, quint32(offset));
        put16(end, 0);
        ok = out.Write(central) && out.Write(end) && out.Finish();
        if (!ok)
            why = out.Error();
    }
    if (!ok && !why.isEmpty())
        fail(error, why);
    return ok;
}

QStringList packageMembers(const QString &folder)
{
    const QDir root(folder);
    QStringList members;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = root.relativeFilePath(it.next());
        if (relative != QLatin1String("mimetype") && relative != kStagingMarker)
            members << relative;
    }
    members.sort();
    members.prepend(QStringLiteral("mimetype"));
    return members;
}

bool syncFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL;
    return ::close(fd) == 0 && ok;
}

} // namespace

bool ZipPackageFolder(const QString &folder, PartialFile &out, QString *error)
{
    const QDir root(folder);
    if (!QFile::exists(root.filePath(QStringLiteral("mimetype"))))
        return fail(error, QStringLiteral("mimetype missing in ") + folder);
    if (!out.IsOpen())
        return fail(error, out.Error());
    const QStringList members = packageMembers(folder);

    QString why;
    bool written = writeArchive(root, members, out, &why);
    if (!written && why.isEmpty()) {
        // Past the plain format's limits: libzip writes the archive anew
        // in place of the temporary file.
        out.Finish();
        written = ZipWithLibzip(root, members, out.Path(), &why) && syncFile(out.Path());
        if (!written && why.isEmpty())
            why = QStringLiteral("cannot write ") + out.FinalPath();
    }
    if (!written) {
        out.Discard();
        return fail(error, why);
    }
    // What the reader gets is what was meant: every member is there and
    // reads back with its checksum.
    if (!VerifyArchive(out.Path(), members.size(), &why)) {
        out.Discard();
        return fail(error, why);
    }
    return true;
}

bool ZipPackageFolder(const QString &folder, const QString &epubPath, QString *error)
{
    PartialFile out(epubPath);
    if (!ZipPackageFolder(folder, out, error))
        return false;
    if (!out.Commit())
        return fail(error, out.Error());
    return true;
}

bool VerifyArchive(const QString &path, qsizetype members, QString *error)
{
    int code = 0;
    zip_t *zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!zip) {
        zip_error_t e;
        zip_error_init_with_code(&e, code);
        const QString why = QStringLiteral("archive unreadable: ") + QString::fromUtf8(zip_error_strerror(&e));
        zip_error_fini(&e);
        return fail(error, why);
    }
    QString why;
    if (zip_get_num_entries(zip, 0) != members)
        why = QStringLiteral("archive holds %1 of %2 members").arg(zip_get_num_entries(zip, 0)).arg(members);
    std::vector<char> buffer(1 << 16);
    for (zip_int64_t i = 0; why.isEmpty() && i < zip_get_num_entries(zip, 0); ++i) {
        // Reading a member to its end checks its CRC.
        zip_file_t *f = zip_fopen_index(zip, zip_uint64_t(i), 0);
        zip_int64_t n = f ? 1 : -1;
        while (n > 0)
            n = zip_fread(f, buffer.data(), buffer.size());
        if (n < 0)
            why = QStringLiteral("archive member %1 unreadable: %2")
                      .arg(i)
                      .arg(QString::fromUtf8(f ? zip_file_strerror(f) : zip_strerror(zip)));
        if (f)
            zip_fclose(f);
    }
    zip_discard(zip);
    return why.isEmpty() || fail(error, why);
}

bool ZipWithLibzip(const QDir &root, const QStringList &members, const QString &epubPath, QString *error)
{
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
