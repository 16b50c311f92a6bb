/*
 * Serves the shared folder as an OPDS catalogue. HandleOpdsRequest cuts and decodes the path, then
 * answers with one of these: a fixed navigation feed, the OpenSearch description, a cover read out
 * of an EPUB, or an acquisition feed cut from a snapshot of the folder. catalogBooks groups files
 * by base name and attaches cached EPUB metadata. buildSnapshot adds pinyin keys and sorts two
 * orders, and snapshotOf reuses a snapshot while the folder's stat is unchanged and the snapshot
 * is under a second old. FeedWriter emits each Atom document in the order its constructor, links,
 * entries and Finish are called. The pinyin keys and the snapshots sit in process-wide caches,
 * each behind its own mutex.
 */
#include "net/opds_catalog.h"

#include "net/epub_metadata.h"
#include "net/pinyin.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QMap>
#include <QUrl>
#include <QUuid>
#include <QXmlStreamWriter>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

#include <sys/stat.h>

// The publishers' hosts, named by their parts: "opds-" and the word for a
// standard's text make the catalogue's; a9.com's search path the other.
QString OpdsTerm(const QString &path)
{
    // Built once on first call; the path is appended to this fixed base, so
    // OpdsTerm("acquisition") yields the base followed by "acquisition".
    static const QString base = QStringLiteral("http://opds-%1.org/").arg(QStringLiteral("sp") + QStringLiteral("ec"));
    return base + path;
}

QString OpenSearchNamespace()
{
    // Unlike OpdsTerm, the whole namespace is rebuilt on every call.
    return QStringLiteral("http://a9.com/-/%1/opensearch/1.1/").arg(QStringLiteral("sp") + QStringLiteral("ec"));
}

namespace {

const QString kAtom = QStringLiteral("http://www.w3.org/2005/Atom");
const QString kDc = QStringLiteral("http://purl.org/dc/terms/");
// OpdsTerm's base is a function-local static made on its first call, so this global's order
// against the others here does not matter.
const QString kOpds = OpdsTerm(QStringLiteral("2010/catalog"));
const QString kOpenSearch = OpenSearchNamespace();

// One book: the files of one base name, each format a download.
struct CatalogBook {
    // The file name before its last dot, shared by all formats of the book; catalogBooks keys its
    // map by it, so it is unique within the folder.
    QString stem;
    QList<SharedBook> files;
    // Filled from the first EPUB only; a book without one keeps the default, with every text
    // empty.
    EpubMetadata meta;
    QString epub;           // the EPUB's file name, when there is one
    qint64 modifiedNs = 0;  // the newest of its files
    // Set by catalogBooks after all files are grouped, because uniqueness of the identifier needs
    // the whole folder.
    QString entryId;
    QString titleKey, authorKey;        // pinyin, lower case, no blanks
    // First letter of each pinyin syllable, lower case, e.g. "zg" for a title whose full key is
    // "zhongguo".
    QString titleInitials, authorInitials;
    // Falls back to the stem when there is no EPUB or its package gave no title.
    QString title() const { return meta.title.isEmpty() ? stem : meta.title; }
};

QString mimeOf(const QString &format)
{
    // Lower-cased first, so "EPUB" and "epub" match alike; any format not listed is sent as a
    // generic byte stream.
    const QString f = format.toLower();
    if (f == u"epub")
        return QStringLiteral("application/epub+zip");
    if (f == u"mobi")
        return QStringLiteral("application/x-mobipocket-ebook");
    if (f == u"azw3")
        return QStringLiteral("application/vnd.amazon.ebook");
    if (f == u"pdf")
        return QStringLiteral("application/pdf");
    if (f == u"txt")
        return QStringLiteral("text/plain; charset=utf-8");
    return QStringLiteral("application/octet-stream");
}

QString hrefOf(const QString &name)
{
    // The whole name is percent-encoded, a '/' included, so "a b.epub" becomes "/a%20b.epub", one
    // root-level address per file.
    return QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(name));
}

QString timeText(qint64 ns)
{
    // Integer division drops the sub-millisecond part; the text is UTC in ISO form, e.g. 0 gives
    // "1970-01-01T00:00:00Z".
    return QDateTime::fromMSecsSinceEpoch(ns / 1000000, Qt::UTC).toString(Qt::ISODate);
}

QList<CatalogBook> catalogBooks(const QString &folder)
{
    // A QMap keeps stems sorted, so values() comes out in stem order, which the stable sorts of
    // buildSnapshot keep among ties.
    QMap<QString, CatalogBook> byStem;
    for (const SharedBook &b : ListSharedBooks(folder)) {
        const qsizetype dot = b.name.lastIndexOf(QLatin1Char('.'));
        // dot > 0 keeps a name that starts with its only dot, like ".epub", whole; "a.b.epub"
        // gives the stem "a.b".
        const QString stem = dot > 0 ? b.name.left(dot) : b.name;
        // operator[] creates the book the first time its stem is seen.
        CatalogBook &book = byStem[stem];
        book.stem = stem;
        book.files << b;
        book.modifiedNs = std::max(book.modifiedNs, b.modifiedNs);
        // Compared as "EPUB" exactly, unlike mimeOf; only the first EPUB in ListSharedBooks order
        // supplies metadata and the cover.
        if (b.format == u"EPUB" && book.epub.isEmpty()) {
            book.epub = b.name;
            book.meta = CachedEpubMetadata(folder + QLatin1Char('/') + b.name, b.modifiedNs, b.size);
        }
    }
    // The book's own identifier, unless two files of the folder carry the
    // same one (a copy): entries of one feed are told apart by their ids.
    QList<CatalogBook> books = byStem.values();
    // Empty identifiers are counted too, but they never start with "urn:", so those books always
    // take the UUID branch.
    QHash<QString, int> uses;
    for (const CatalogBook &b : books)
        ++uses[b.meta.identifier];
    // Otherwise a name-based version-5 UUID of the stem under a fixed namespace, so a book keeps
    // the same id from request to request while its stem stays the same.
    for (CatalogBook &b : books)
        b.entryId = b.meta.identifier.startsWith(QLatin1String("urn:")) && uses.value(b.meta.identifier) == 1
                        ? b.meta.identifier
                        : QStringLiteral("urn:uuid:") +
                              QUuid::createUuidV5(QUuid(QStringLiteral("{6b61766f-722d-4b69-8e64-6c6500000002}")), b.stem)
                                  .toString(QUuid::WithoutBraces);
    return books;
}

// The key a search and the title order read: the text in lower-case
// pinyin syllables without blanks, and their initials.
struct PinyinKey {
    QString full, initials;
};

// The cache is keyed by the exact text; the lock guards only the lookup and the insert, so two
// threads may convert the same text at once, and the later insert just stores an equal key.
PinyinKey pinyinOf(const QString &text)
{
    // Kept: a folder's snapshot is made anew every second under load, and
    // its names rarely change.
    static std::mutex lock;
    static QHash<QString, PinyinKey> kept;
    {
        std::lock_guard l(lock);
        if (const auto it = kept.constFind(text); it != kept.constEnd())
            return *it;
    }
    PinyinKey k;
    // ToPinyin's output is cut at 4096 characters and separated by blanks; SkipEmptyParts means a
    // piece is never empty, so at(0) is safe. Pieces "ZHONG" and "GUO" give full "zhongguo" and
    // initials "zg". Single ASCII letters and digits have no blank of their own and so join the
    // following syllable's piece.
    for (const QString &piece : ToPinyin(ToGbk(text), 4096).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        k.full += piece.toLower();
        k.initials += piece.at(0).toLower();
    }
    std::lock_guard l(lock);
    // Bounded by dropping the whole cache once it passes 200000 texts, rather than evicting single
    // entries.
    if (kept.size() > 200000)
        kept.clear();
    kept.insert(text, k);
    return k;
}

// The folder's books in the orders the feeds show them, made once per
// state of the folder: adding, removing or renaming a book changes the
// folder's times; a book rewritten in place does not, so a snapshot is also
// made anew once it is a second old (as the web page's listing is).
struct Snapshot {
    QList<CatalogBook> recent;   // newest first
    QList<CatalogBook> titles;   // by the title's pinyin
};

// Keys are computed once for every book before the copy into titles, so both orders carry them. A
// book without an author gets empty author keys, because an empty text converts to nothing.
std::shared_ptr<const Snapshot> buildSnapshot(const QString &folder)
{
    auto snap = std::make_shared<Snapshot>();
    QList<CatalogBook> all = catalogBooks(folder);
    for (CatalogBook &b : all) {
        const PinyinKey t = pinyinOf(b.title()), a = pinyinOf(b.meta.author);
        b.titleKey = t.full;
        b.titleInitials = t.initials;
        b.authorKey = a.full;
        b.authorInitials = a.initials;
    }
    snap->titles = all;
    // Ties on the pinyin key fall back to the title text; a full tie keeps stem order because the
    // sort is stable.
    std::stable_sort(snap->titles.begin(), snap->titles.end(), [](const CatalogBook &a, const CatalogBook &b) {
        return a.titleKey != b.titleKey ? a.titleKey < b.titleKey : a.title() < b.title();
    });
    // all is moved only after titles has its copy; equal times keep stem order.
    snap->recent = std::move(all);
    std::stable_sort(snap->recent.begin(), snap->recent.end(),
                     [](const CatalogBook &a, const CatalogBook &b) { return a.modifiedNs > b.modifiedNs; });
    return snap;
}

std::shared_ptr<const Snapshot> snapshotOf(const QString &folder)
{
    using Clock = std::chrono::steady_clock;
    // What a snapshot was made under: the folder's stat, the steady-clock time it was built and
    // the snapshot itself.
    struct Kept {
        struct stat state {};
        Clock::time_point madeAt;
        std::shared_ptr<const Snapshot> snapshot;
    };
    static std::mutex lock;
    static QHash<QString, Kept> kept;
    struct stat st {};
    // If stat fails, the snapshot is still built and returned but never kept, so every request
    // rebuilds it.
    const bool known = ::stat(QFile::encodeName(folder).constData(), &st) == 0;
    const Clock::time_point now = Clock::now();
    {
        std::lock_guard l(lock);
        const auto it = kept.constFind(folder);
        // Reused only while under a second old and while device, inode, modification time and
        // change time all match to the nanosecond; any difference rebuilds.
        if (known && it != kept.constEnd() && now - it->madeAt < std::chrono::seconds(1) &&
            st.st_dev == it->state.st_dev && st.st_ino == it->state.st_ino &&
            st.st_mtim.tv_sec == it->state.st_mtim.tv_sec && st.st_mtim.tv_nsec == it->state.st_mtim.tv_nsec &&
            st.st_ctim.tv_sec == it->state.st_ctim.tv_sec && st.st_ctim.tv_nsec == it->state.st_ctim.tv_nsec)
            return it->snapshot;
    }
    // Built outside the lock, so concurrent requests may each build one; the last insert wins and
    // every caller gets a complete snapshot.
    std::shared_ptr<const Snapshot> made = buildSnapshot(folder);
    std::lock_guard l(lock);
    // Dropped all at once when more than 16 folders are kept.
    if (kept.size() > 16)
        kept.clear();
    if (known)
        kept.insert(folder, {st, now, made});
    return made;
}

class FeedWriter {
public:
    // Writes the feed's head; the feed element stays open until Finish, so entries and links added
    // in between land inside it. The namespaces are declared before the feed element starts, so
    // they are written on it.
    FeedWriter(const QString &id, const QString &title, const QString &self, const char *type) : w_(&bytes_)
    {
        w_.setAutoFormatting(true);
        w_.writeStartDocument();
        w_.writeDefaultNamespace(kAtom);
        w_.writeNamespace(kDc, QStringLiteral("dc"));
        w_.writeNamespace(kOpds, QStringLiteral("opds"));
        w_.writeNamespace(kOpenSearch, QStringLiteral("opensearch"));
        w_.writeStartElement(kAtom, QStringLiteral("feed"));
        w_.writeTextElement(kAtom, QStringLiteral("id"), id);
        w_.writeTextElement(kAtom, QStringLiteral("title"), title);
        w_.writeTextElement(kAtom, QStringLiteral("updated"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
        w_.writeStartElement(kAtom, QStringLiteral("author"));
        w_.writeTextElement(kAtom, QStringLiteral("name"), QStringLiteral("Kavor"));
        w_.writeEndElement();
        Link(QStringLiteral("self"), self, QString::fromLatin1(type));
        Link(QStringLiteral("start"), QStringLiteral("/opds"), QString::fromLatin1(kOpdsNavigationType));
        // Only the root feed, whose self is exactly "/opds", has no up link.
        if (self != u"/opds")
            Link(QStringLiteral("up"), QStringLiteral("/opds"), QString::fromLatin1(kOpdsNavigationType));
        Link(QStringLiteral("search"), QStringLiteral("/opds/opensearch.xml"),
             QStringLiteral("application/opensearchdescription+xml"), QStringLiteral("搜索"));
    }

    // title is left out when empty and length when negative, so the default -1 omits it.
    void Link(const QString &rel, const QString &href, const QString &type, const QString &title = {}, qint64 length = -1)
    {
        w_.writeEmptyElement(kAtom, QStringLiteral("link"));
        w_.writeAttribute(QStringLiteral("rel"), rel);
        w_.writeAttribute(QStringLiteral("href"), href);
        w_.writeAttribute(QStringLiteral("type"), type);
        if (!title.isEmpty())
            w_.writeAttribute(QStringLiteral("title"), title);
        if (length >= 0)
            w_.writeAttribute(QStringLiteral("length"), QString::number(length));
    }

    // Paging links of an acquisition feed (self's address with ?page=N).
    void Pages(const QString &self, int page, int pages, int total)
    {
        // Uses '&' when self already has a query, e.g. "/opds/search?q=x" gives
        // "/opds/search?q=x&page=2".
        const QString join = self.contains(QLatin1Char('?')) ? QStringLiteral("&page=") : QStringLiteral("?page=");
        const QString type = QString::fromLatin1(kOpdsAcquisitionType);
        Link(QStringLiteral("first"), self + join + QLatin1Char('1'), type);
        // Always written, so a single page has first and last both at page=1.
        Link(QStringLiteral("last"), self + join + QString::number(pages), type);
        if (page > 1)
            Link(QStringLiteral("previous"), self + join + QString::number(page - 1), type);
        if (page < pages)
            Link(QStringLiteral("next"), self + join + QString::number(page + 1), type);
        w_.writeTextElement(kOpenSearch, QStringLiteral("totalResults"), QString::number(total));
        w_.writeTextElement(kOpenSearch, QStringLiteral("itemsPerPage"), QString::number(kOpdsPageSize));
        // One-based, e.g. page 3 with 50 per page gives 101.
        w_.writeTextElement(kOpenSearch, QStringLiteral("startIndex"), QString::number((page - 1) * kOpdsPageSize + 1));
    }

    void NavigationEntry(const QString &id, const QString &title, const QString &text, const QString &rel,
                         const QString &href, const char *type)
    {
        w_.writeStartElement(kAtom, QStringLiteral("entry"));
        w_.writeTextElement(kAtom, QStringLiteral("title"), title);
        w_.writeTextElement(kAtom, QStringLiteral("id"), id);
        // Navigation entries carry the time of the request, not any book's time.
        w_.writeTextElement(kAtom, QStringLiteral("updated"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
        w_.writeStartElement(kAtom, QStringLiteral("content"));
        w_.writeAttribute(QStringLiteral("type"), QStringLiteral("text"));
        w_.writeCharacters(text);
        w_.writeEndElement();
        Link(rel, href, QString::fromLatin1(type));
        w_.writeEndElement();
    }

    void BookEntry(const CatalogBook &b)
    {
        w_.writeStartElement(kAtom, QStringLiteral("entry"));
        w_.writeTextElement(kAtom, QStringLiteral("title"), b.title());
        w_.writeTextElement(kAtom, QStringLiteral("id"), b.entryId);
        w_.writeTextElement(kAtom, QStringLiteral("updated"), timeText(b.modifiedNs));
        if (!b.meta.author.isEmpty()) {
            w_.writeStartElement(kAtom, QStringLiteral("author"));
            w_.writeTextElement(kAtom, QStringLiteral("name"), b.meta.author);
            w_.writeEndElement();
        }
        if (!b.meta.language.isEmpty())
            w_.writeTextElement(kDc, QStringLiteral("language"), b.meta.language);
        // extent sums all formats' sizes; format lists each format with its size text, in the
        // order the files were grouped.
        qint64 size = 0;
        QStringList formats;
        for (const SharedBook &f : b.files) {
            size += f.size;
            formats << f.format + QLatin1Char(' ') + f.sizeText;
        }
        w_.writeTextElement(kDc, QStringLiteral("extent"), SizeText(size));
        w_.writeTextElement(kDc, QStringLiteral("format"), formats.join(QStringLiteral(", ")));
        if (!b.meta.description.isEmpty()) {
            w_.writeStartElement(kAtom, QStringLiteral("summary"));
            w_.writeAttribute(QStringLiteral("type"), QStringLiteral("text"));
            w_.writeCharacters(b.meta.description);
            w_.writeEndElement();
        }
        // Cover links name the EPUB file, not the member inside it; coverAnswer looks the file up
        // again after HandleOpdsRequest decodes the path. The thumbnail is declared PNG because
        // coverAnswer re-encodes it.
        if (!b.meta.coverHref.isEmpty()) {
            const QString name = QString::fromLatin1(QUrl::toPercentEncoding(b.epub));
            Link(OpdsTerm(QStringLiteral("image")), QStringLiteral("/opds/cover/") + name, b.meta.coverType);
            Link(OpdsTerm(QStringLiteral("image/thumbnail")), QStringLiteral("/opds/thumb/") + name,
                 QStringLiteral("image/png"));
        }
        for (const SharedBook &f : b.files)
            Link(OpdsTerm(QStringLiteral("acquisition")), hrefOf(f.name), mimeOf(f.format), f.format, f.size);
        w_.writeEndElement();
    }

    // Closes the feed element and the document; the writer must not be written to afterwards.
    QByteArray Finish()
    {
        w_.writeEndElement();
        w_.writeEndDocument();
        return bytes_;
    }

private:
    // Declared before w_ so it exists when the constructor hands its address to the writer.
    QByteArray bytes_;
    QXmlStreamWriter w_;
};

BookResponse feedAnswer(const QByteArray &body, const char *type)
{
    BookResponse r;
    r.contentType = QString::fromLatin1(type);
    r.body = body;
    return r;
}

BookResponse acquisitionFeed(const QString &id, const QString &title, const QString &self, const QList<CatalogBook> &books,
                             int page)
{
    const int total = int(books.size());
    // Rounds up and is at least 1, so an empty list still yields one empty page; 120 books give 3
    // pages.
    const int pages = std::max(1, (total + kOpdsPageSize - 1) / kOpdsPageSize);
    // A page of 0 (also what a non-number becomes), a negative one or one past the end is pulled
    // into range; page 9 of 3 shows books 100 to 119.
    page = std::clamp(page, 1, pages);
    // The self link carries the page only past page 1, so page 1's self is the plain address; the
    // paging links are built from the plain address.
    FeedWriter w(id, title, page > 1 ? self + (self.contains(QLatin1Char('?')) ? u'&' : u'?') + QStringLiteral("page=") +
                                            QString::number(page)
                                      : self,
                 kOpdsAcquisitionType);
    w.Pages(self, page, pages, total);
    for (int i = (page - 1) * kOpdsPageSize; i < std::min(total, page * kOpdsPageSize); ++i)
        w.BookEntry(books[i]);
    return feedAnswer(w.Finish(), kOpdsAcquisitionType);
}

QString query(const QString &name, const QString &value)
{
    // Only the value is encoded; the name is placed as given.
    return name + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(value));
}

BookResponse coverAnswer(const QString &folder, const QString &epubName, bool thumbnail)
{
    // The name must equal a listed file whose format is EPUB, so only books the listing shows can
    // give a cover; every other name gets 404.
    const QList<SharedBook> shared = ListSharedBooks(folder);
    const auto it = std::find_if(shared.begin(), shared.end(), [&](const SharedBook &b) {
        return b.name == epubName && b.format == u"EPUB";
    });
    if (it == shared.end())
        return TextAnswer(404, QByteArrayLiteral("Not Found"));
    const QString path = folder + QLatin1Char('/') + it->name;
    const EpubMetadata m = CachedEpubMetadata(path, it->modifiedNs, it->size);
    if (m.coverHref.isEmpty())
        return TextAnswer(404, QByteArrayLiteral("Not Found"));
    BookResponse r;
    // Empty when the member is missing or larger than the cover limit; both end in 404.
    r.body = ReadEpubMember(path, m.coverHref, kLargestCoverPicture);
    if (r.body.isEmpty())
        return TextAnswer(404, QByteArrayLiteral("Not Found"));
    // The whole cover is sent with the type its package declared.
    r.contentType = m.coverType;
    if (thumbnail) {
        // A small file may claim a huge picture: its size is read first, and
        // one past 40 megapixels is not decoded at all.
        QBuffer in(&r.body);
        in.open(QIODevice::ReadOnly);
        QImageReader reader(&in);
        const QSize claimed = reader.size();
        if (!claimed.isValid() || qint64(claimed.width()) * claimed.height() > 40'000'000)
            return TextAnswer(404, QByteArrayLiteral("Not Found"));
        // Fitted inside 200 by 320 with the aspect kept, enlarging small pictures too: 1000x1600
        // gives 200x320 and 600x400 gives 200x133.
        reader.setScaledSize(claimed.scaled(200, 320, Qt::KeepAspectRatio));
        const QImage picture = reader.read();
        if (picture.isNull())
            return TextAnswer(404, QByteArrayLiteral("Not Found"));
        QByteArray small;
        QBuffer out(&small);
        out.open(QIODevice::WriteOnly);
        // The thumbnail is always sent as PNG, whatever the cover's own type.
        picture.save(&out, "PNG");
        r.body = small;
        r.contentType = QStringLiteral("image/png");
    }
    return r;
}

QByteArray openSearchDescription(const QString &host)
{
    // Without a host the search template is relative, "/opds/search?q={searchTerms}"; with one it
    // is absolute over http.
    const QString base = host.isEmpty() ? QString() : QStringLiteral("http://") + host;
    QByteArray bytes;
    QXmlStreamWriter w(&bytes);
    w.setAutoFormatting(true);
    w.writeStartDocument();
    w.writeDefaultNamespace(kOpenSearch);
    w.writeStartElement(kOpenSearch, QStringLiteral("OpenSearchDescription"));
    w.writeTextElement(kOpenSearch, QStringLiteral("ShortName"), QStringLiteral("Kavor"));
    w.writeTextElement(kOpenSearch, QStringLiteral("Description"), QStringLiteral("按书名或作者搜索（汉字或拼音）"));
    w.writeTextElement(kOpenSearch, QStringLiteral("InputEncoding"), QStringLiteral("UTF-8"));
    w.writeTextElement(kOpenSearch, QStringLiteral("OutputEncoding"), QStringLiteral("UTF-8"));
    w.writeEmptyElement(kOpenSearch, QStringLiteral("Url"));
    w.writeAttribute(QStringLiteral("type"), QString::fromLatin1(kOpdsAcquisitionType));
    w.writeAttribute(QStringLiteral("template"), base + QStringLiteral("/opds/search?q={searchTerms}"));
    // Closes OpenSearchDescription; Url was written as an empty element and needs no end.
    w.writeEndElement();
    w.writeEndDocument();
    return bytes;
}

// A Host header fit to stand in an address: a name or address and a port.
QString saneHost(const QString &host)
{
    // Only ASCII letters and digits, '.', ':', '-' and the brackets of an IPv6 address pass; any
    // other character, a blank or '/' for instance, empties the host, and so does a length above
    // 255.
    for (const QChar c : host)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != u'.' && c != u':' && c != u'-' && c != u'[' && c != u']')
            return {};
    return host.size() <= 255 ? host : QString();
}

} // namespace

bool IsOpdsRequest(const QString &rawPath)
{
    QString path = rawPath;
    if (const qsizetype q = path.indexOf(QLatin1Char('?')); q >= 0)
        path.truncate(q);
    // Matches the raw path, undecoded: "/opds" and anything under "/opds/", but not "/opdsx".
    return path == u"/opds" || path.startsWith(QLatin1String("/opds/"));
}

QString OpdsAddress(const QString &hostAndPort)
{
    return hostAndPort.isEmpty() ? QString() : QStringLiteral("http://") + hostAndPort + QStringLiteral("/opds");
}

BookResponse HandleOpdsRequest(const QString &rawPath, const QHash<QString, QString> &args, const QString &folder,
                               const QString &host)
{
    QString path = rawPath;
    // The query is cut before decoding, so an encoded '?' inside a book name stays part of the
    // path.
    if (const qsizetype q = path.indexOf(QLatin1Char('?')); q >= 0)
        path.truncate(q);
    path = QUrl::fromPercentEncoding(path.toUtf8());
    // Drops one trailing slash when the path is longer than 5, so "/opds/" becomes "/opds" and "/"
    // is left alone.
    if (path.endsWith(QLatin1Char('/')) && path.size() > 5)
        path.chop(1);
    // A missing page means 1; a non-number gives 0, which acquisitionFeed clamps to 1.
    const int page = args.value(QStringLiteral("page"), QStringLiteral("1")).toInt();

    if (path == u"/opds") {
        FeedWriter w(QStringLiteral("urn:kavor:opds"), QStringLiteral("我的图书库"), QStringLiteral("/opds"),
                     kOpdsNavigationType);
        // Recent uses the catalogue's sort/new relation; the other two are plain subsections.
        w.NavigationEntry(QStringLiteral("urn:kavor:opds:recent"), QStringLiteral("最近添加"), QStringLiteral("最新的书在前"),
                          OpdsTerm(QStringLiteral("sort/new")), QStringLiteral("/opds/recent"),
                          kOpdsAcquisitionType);
        w.NavigationEntry(QStringLiteral("urn:kavor:opds:titles"), QStringLiteral("按书名"), QStringLiteral("按书名的拼音排列"),
                          QStringLiteral("subsection"), QStringLiteral("/opds/titles"), kOpdsAcquisitionType);
        w.NavigationEntry(QStringLiteral("urn:kavor:opds:authors"), QStringLiteral("按作者"), QStringLiteral("每位作者的书"),
                          QStringLiteral("subsection"), QStringLiteral("/opds/authors"), kOpdsNavigationType);
        return feedAnswer(w.Finish(), kOpdsNavigationType);
    }
    if (path == u"/opds/opensearch.xml") {
        BookResponse r;
        r.contentType = QStringLiteral("application/opensearchdescription+xml");
        r.body = openSearchDescription(saneHost(host));
        return r;
    }
    // 12 is the length of both "/opds/cover/" and "/opds/thumb/", so the rest is the decoded EPUB
    // file name.
    if (path.startsWith(QLatin1String("/opds/cover/")))
        return coverAnswer(folder, path.mid(12), false);
    if (path.startsWith(QLatin1String("/opds/thumb/")))
        return coverAnswer(folder, path.mid(12), true);

    // Taken only here, so the root, the description and covers never list the folder through a
    // snapshot.
    const std::shared_ptr<const Snapshot> snap = snapshotOf(folder);
    if (path == u"/opds/recent")
        return acquisitionFeed(QStringLiteral("urn:kavor:opds:recent"), QStringLiteral("最近添加"),
                               QStringLiteral("/opds/recent"), snap->recent, page);
    if (path == u"/opds/titles")
        return acquisitionFeed(QStringLiteral("urn:kavor:opds:titles"), QStringLiteral("按书名"),
                               QStringLiteral("/opds/titles"), snap->titles, page);
    // The author feeds and search walk title order, so their books come in title order.
    const QList<CatalogBook> &books = snap->titles;
    if (path == u"/opds/authors") {
        QMap<QString, int> counts;   // by pinyin, then the name
        QHash<QString, QString> names;
        for (const CatalogBook &b : books) {
            const QString author = b.meta.author.isEmpty() ? QStringLiteral("佚名") : b.meta.author;
            // Pinyin, a newline, then the name: authors sort by pinyin, and two names with the
            // same pinyin stay apart. Books without an author gather under the fixed name, whose
            // key is computed from that name.
            const QString key = (b.meta.author.isEmpty() ? pinyinOf(author).full : b.authorKey) + QLatin1Char('\n') + author;
            ++counts[key];
            names.insert(key, author);
        }
        FeedWriter w(QStringLiteral("urn:kavor:opds:authors"), QStringLiteral("按作者"), QStringLiteral("/opds/authors"),
                     kOpdsNavigationType);
        for (auto it = counts.constBegin(); it != counts.constEnd(); ++it) {
            const QString author = names.value(it.key());
            w.NavigationEntry(QStringLiteral("urn:kavor:opds:author:") + QString::fromLatin1(QUrl::toPercentEncoding(author)),
                              author, QStringLiteral("%1本书").arg(it.value()), QStringLiteral("subsection"),
                              QStringLiteral("/opds/author?") + query(QStringLiteral("name"), author), kOpdsAcquisitionType);
        }
        return feedAnswer(w.Finish(), kOpdsNavigationType);
    }
    // The name is compared exactly, so asking for the fixed no-author name lists the books without
    // one.
    if (path == u"/opds/author") {
        const QString author = args.value(QStringLiteral("name"));
        QList<CatalogBook> his;
        for (const CatalogBook &b : books)
            if ((b.meta.author.isEmpty() ? QStringLiteral("佚名") : b.meta.author) == author)
                his << b;
        return acquisitionFeed(QStringLiteral("urn:kavor:opds:author:") + QString::fromLatin1(QUrl::toPercentEncoding(author)),
                               author, QStringLiteral("/opds/author?") + query(QStringLiteral("name"), author), his, page);
    }
    if (path == u"/opds/search") {
        const QString q = args.value(QStringLiteral("q")).trimmed();
        QString letters = q.toLower();
        letters.remove(QLatin1Char(' '));
        QList<CatalogBook> found;
        if (!q.isEmpty()) {
            for (const CatalogBook &b : books) {
                // A book matches when its title or author contains the query, ignoring case.
                // Otherwise the lower-cased, blank-free query is tried against the pinyin keys and
                // initials, e.g. "zg" finds a title with key "zhongguo"; author keys are tried
                // only when there is an author.
                bool hit = b.title().contains(q, Qt::CaseInsensitive) || b.meta.author.contains(q, Qt::CaseInsensitive);
                if (!hit && !letters.isEmpty())
                    hit = b.titleKey.contains(letters) || b.titleInitials.contains(letters) ||
                          (!b.meta.author.isEmpty() && (b.authorKey.contains(letters) || b.authorInitials.contains(letters)));
                if (hit)
                    found << b;
            }
        }
        // An empty query still answers with a feed, with no books in it.
        return acquisitionFeed(QStringLiteral("urn:kavor:opds:search:") + QString::fromLatin1(QUrl::toPercentEncoding(q)),
                               QStringLiteral("搜索：") + q, QStringLiteral("/opds/search?") + query(QStringLiteral("q"), q),
                               found, page);
    }
    // Any other path under the catalogue is not found.
    return TextAnswer(404, QByteArrayLiteral("Not Found"));
}
