/*
 * Reads an EPUB's metadata through libzip. container.xml names the package document; that document
 * gives the title, author, language, description, identifier and cover path. Every member is read
 * with a byte cap, and XML that declares a document type or entities is never parsed.
 * CachedEpubMetadata keeps results per path and reuses them while the caller's modification time
 * and size still match. ReadEpubMember reads any one member under the same cap.
 */
#include "net/epub_metadata.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QXmlStreamReader>

#include <mutex>

#include <zip.h>

namespace {

// One archive member, read through the decompressor but never past limit
// bytes, whatever the archive claims its size to be (a zip bomb claims
// little and inflates to much).
QByteArray readMember(zip_t *zip, const QString &name, qint64 limit, bool *tooLarge = nullptr)
{
    // Cleared first, so a caller sees true only when this call hit the limit.
    if (tooLarge)
        *tooLarge = false;
    const QByteArray n = name.toUtf8();
    const zip_int64_t index = zip_name_locate(zip, n.constData(), 0);
    if (index < 0)
        return {};
    zip_file_t *f = zip_fopen_index(zip, zip_uint64_t(index), 0);
    if (!f)
        return {};
    QByteArray bytes;
    char buffer[64 * 1024];
    for (;;) {
        const zip_int64_t got = zip_fread(f, buffer, sizeof buffer);
        if (got <= 0)
            break;
        // Checked before appending. With a 100 KiB limit, 96 KiB held and 8 KiB just read, 104 >
        // 100, so the bytes are dropped and the result is empty, like a missing member unless
        // tooLarge is asked for.
        if (bytes.size() + got > limit) {
            if (tooLarge)
                *tooLarge = true;
            bytes.clear();
            break;
        }
        bytes.append(buffer, qsizetype(got));
    }
    zip_fclose(f);
    return bytes;
}

// XML without a document type: no entity declarations to expand.
bool plainXml(const QByteArray &xml)
{
    // A plain substring test, so a document that merely mentions either string in its text is
    // refused as well.
    return !xml.contains("<!DOCTYPE") && !xml.contains("<!ENTITY");
}

QString rootFile(const QByteArray &container)
{
    QXmlStreamReader r(container);
    while (!r.atEnd()) {
        // The first rootfile element wins; name() is the local name, so any namespace prefix is
        // ignored.
        if (r.readNext() == QXmlStreamReader::StartElement && r.name() == u"rootfile")
            return r.attributes().value(QLatin1String("full-path")).toString();
    }
    return {};
}

void readOpf(const QByteArray &xml, const QString &base, EpubMetadata &m)
{
    struct Item {
        QString href, type, properties;
    };
    QHash<QString, Item> items;
    QString coverId;
    QXmlStreamReader r(xml);
    while (!r.atEnd()) {
        if (r.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = r.name();
        const QXmlStreamAttributes a = r.attributes();
        // For each field only the first element is kept; SkipChildElements keeps only the
        // element's own text.
        if (name == u"title" && m.title.isEmpty())
            m.title = r.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
        else if (name == u"creator" && m.author.isEmpty())
            m.author = r.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
        else if (name == u"language" && m.language.isEmpty())
            m.language = r.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
        else if (name == u"description" && m.description.isEmpty())
            m.description = r.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
        else if (name == u"identifier" && m.identifier.isEmpty())
            m.identifier = r.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
        else if (name == u"meta" && a.value(QLatin1String("name")) == u"cover")
            coverId = a.value(QLatin1String("content")).toString();
        else if (name == u"item")
            items.insert(a.value(QLatin1String("id")).toString(),
                         {a.value(QLatin1String("href")).toString(), a.value(QLatin1String("media-type")).toString(),
                          a.value(QLatin1String("properties")).toString()});
    }
    // A parse error discards fields already read, so read stays false and nothing half-read is
    // returned.
    if (r.hasError()) {
        m = EpubMetadata();
        return;
    }
    m.read = true;
    // A missing id gives an empty Item. The fallback looks for items whose properties list
    // contains cover-image. When several match, QHash's iteration order decides which one wins,
    // not document order.
    Item cover = items.value(coverId);
    if (cover.href.isEmpty())
        for (const Item &i : std::as_const(items))
            if (i.properties.split(QLatin1Char(' ')).contains(QLatin1String("cover-image")))
                cover = i;
    if (!cover.href.isEmpty() && cover.type.startsWith(QLatin1String("image/"))) {
        // Hrefs are relative to the package document's folder: base "OEBPS" and href
        // "../Images/c.jpg" clean to "Images/c.jpg".
        m.coverHref = QDir::cleanPath(base.isEmpty() ? cover.href : base + QLatin1Char('/') + cover.href);
        m.coverType = cover.type;
    }
}

} // namespace

EpubMetadata ReadEpubMetadata(const QString &path)
{
    EpubMetadata m;
    int code = 0;
    zip_t *zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
    if (!zip)
        return m;
    // container.xml is capped at 64 KiB.
    const QByteArray container = readMember(zip, QStringLiteral("META-INF/container.xml"), 64 * 1024);
    const QString opfPath = plainXml(container) ? rootFile(container) : QString();
    if (!opfPath.isEmpty()) {
        const QByteArray opf = readMember(zip, opfPath, kLargestPackageDocument);
        if (!opf.isEmpty() && plainXml(opf)) {
            // A package document at the archive root, such as "content.opf", has no folder, so
            // base stays empty.
            const qsizetype slash = opfPath.lastIndexOf(QLatin1Char('/'));
            readOpf(opf, slash > 0 ? opfPath.left(slash) : QString(), m);
        }
    }
    // Closes the archive without writing any change back.
    zip_discard(zip);
    return m;
}

EpubMetadata CachedEpubMetadata(const QString &path, qint64 modifiedNs, qint64 size)
{
    struct Kept {
        qint64 modifiedNs, size;
        EpubMetadata metadata;
    };
    static std::mutex lock;
    static QHash<QString, Kept> kept;
    {
        std::lock_guard l(lock);
        const auto it = kept.constFind(path);
        if (it != kept.constEnd() && it->modifiedNs == modifiedNs && it->size == size)
            return it->metadata;
    }
    // Read outside the lock so a slow archive does not hold up other lookups. Two threads may read
    // the same file, and the later insert wins.
    const EpubMetadata m = ReadEpubMetadata(path);
    std::lock_guard l(lock);
    // Bounded: a folder of many thousand books keeps them all, but a server
    // that has seen ever new files does not grow without end.
    if (kept.size() > 100000)
        kept.clear();
    kept.insert(path, {modifiedNs, size, m});
    return m;
}

QByteArray ReadEpubMember(const QString &path, const QString &name, qint64 limit)
{
    int code = 0;
    zip_t *zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
    if (!zip)
        return {};
    const QByteArray bytes = readMember(zip, name, limit);
    zip_discard(zip);
    return bytes;
}
