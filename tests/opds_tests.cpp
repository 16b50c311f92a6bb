// The catalogue reading apps browse: elements, link relations and types of
// the navigation and acquisition feeds, paging, search, and EPUBs that are
// broken or hostile.
#include "net/book_library.h"
#include "net/epub_metadata.h"
#include "net/opds_catalog.h"
#include "test_support.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QSet>
#include <QUuid>
#include <QFile>
#include <QUrl>
#include <QXmlStreamReader>

#include <zip.h>

namespace {

// The Atom namespace; parseFeed takes an entry only in it.
const QString kAtomNs = "http://www.w3.org/2005/Atom";
const QString kNav = kOpdsNavigationType;
const QString kAcq = kOpdsAcquisitionType;

// Test-side model of a parsed feed. The root's direct children fill head, each top-level Atom
// entry becomes one Element, and wellFormed records whether the reader finished without error.
struct Link {
    QString rel, href, type;
};
struct Element {
    QStringList children;   // local names of the direct children
    QList<Link> links;
    QString title, id;
};
struct Feed {
    Element head;
    QList<Element> entries;
    bool wellFormed = false;
};

// Walks the XML once with a depth counter. Depth 1 is the feed root; depth 2 is either an Atom
// entry, which becomes current, or a direct child of the feed. Only direct children of the current
// element are recorded. readElementText consumes the end tag of a title or id itself, so no
// EndElement event arrives and depth is lowered by hand. Closing an entry at depth 2 points
// current back at head.
Feed parseFeed(const QByteArray &xml)
{
    Feed f;
    QXmlStreamReader r(xml);
    int depth = 0;
    Element *current = nullptr;
    while (!r.atEnd()) {
        const auto t = r.readNext();
        if (t == QXmlStreamReader::StartElement) {
            ++depth;
            if (depth == 1) {
                current = &f.head;
                continue;
            }
            if (depth == 2 && r.name() == u"entry" && r.namespaceUri() == kAtomNs) {
                f.entries.append(Element());
                // current points into the list only until the next append, and it is reset for
                // each new entry.
                current = &f.entries.last();
                continue;
            }
            const bool direct = (current == &f.head && depth == 2) || (current != &f.head && depth == 3);
            if (!direct)
                continue;
            current->children << r.name().toString();
            if (r.name() == u"link")
                current->links.append({r.attributes().value("rel").toString(), r.attributes().value("href").toString(),
                                       r.attributes().value("type").toString()});
            else if (r.name() == u"title") {
                current->title = r.readElementText();
                --depth;
            } else if (r.name() == u"id") {
                current->id = r.readElementText();
                --depth;
            }
        } else if (t == QXmlStreamReader::EndElement) {
            if (depth == 2 && current != &f.head)
                current = &f.head;
            --depth;
        }
    }
    // The reader stops at the first error, so a malformed feed gives wellFormed false along with
    // whatever was read before it.
    f.wellFormed = !r.hasError();
    return f;
}

// Returns the links of e with exactly that rel, in document order; if none match, the list is
// empty.
QList<Link> linksOf(const Element &e, const QString &rel)
{
    QList<Link> out;
    for (const Link &l : e.links)
        if (l.rel == rel)
            out << l;
    return out;
}

// What an OPDS 1.2 catalogue requires, written down from its text (and
// Atom's, on which it builds): per kind of feed, the elements of the feed
// and of every entry, and the link relations with the types they carry.
struct FeedRule {
    const char *what;
    QStringList feedElements;         // atom:id, atom:title, atom:updated; atom:author (no entry need carry one)
    QList<std::pair<QString, QString>> feedLinks;   // rel, type ("" any)
    QStringList entryElements;
    QString entryLinkRel;             // every entry has at least one link of this rel ("" : a navigation rel)
};

// Navigation entries must carry content and have no fixed rel, so checkFeed tests the first link
// of each entry instead.
const FeedRule kNavigationRule{"navigation",
                               {"id", "title", "updated", "author"},
                               {{"self", kNav}, {"start", kNav}, {"search", "application/opensearchdescription+xml"}},
                               {"id", "title", "updated", "content"},
                               ""};
// In acquisition feeds the self link carries the acquisition type, while the start link still
// leads to the navigation root.
const FeedRule kAcquisitionRule{"acquisition",
                                {"id", "title", "updated", "author"},
                                {{"self", kAcq}, {"start", kNav}, {"search", "application/opensearchdescription+xml"}},
                                {"id", "title", "updated"},
                                OpdsTerm("acquisition")};

// The book formats and the types their acquisition links carry.
const std::pair<const char *, const char *> kFormatTypes[] = {
    {"epub", "application/epub+zip"},
    {"mobi", "application/x-mobipocket-ebook"},
    {"azw3", "application/vnd.amazon.ebook"},
    {"pdf", "application/pdf"},
    {"txt", "text/plain; charset=utf-8"},
};

// Checks one parsed feed against a rule. A fatal assertion ends only this helper, so later checks
// in the calling test still run. Each feed-level rel must occur exactly once with the listed type,
// and entry ids must be distinct. Navigation entries must lead on by a subsection or sort
// relation. Acquisition links must end in a known book suffix whose type matches kFormatTypes.
void checkFeed(const Feed &f, const FeedRule &rule, const std::string &where)
{
    ASSERT_TRUE(f.wellFormed) << where;
    for (const QString &e : rule.feedElements)
        EXPECT_TRUE(f.head.children.contains(e)) << where << " feed lacks " << e.toStdString();
    for (const auto &[rel, type] : rule.feedLinks) {
        const QList<Link> l = linksOf(f.head, rel);
        ASSERT_EQ(l.size(), 1) << where << " rel " << rel.toStdString();
        EXPECT_EQ(l[0].type, type) << where << " rel " << rel.toStdString();
    }
    QSet<QString> ids;
    for (const Element &e : f.entries) {
        for (const QString &c : rule.entryElements)
            EXPECT_TRUE(e.children.contains(c)) << where << " entry " << e.title.toStdString() << " lacks " << c.toStdString();
        EXPECT_FALSE(ids.contains(e.id)) << where << " id twice " << e.id.toStdString();
        ids.insert(e.id);
        if (rule.entryLinkRel.isEmpty()) {
            // A navigation entry leads to another catalogue feed.
            ASSERT_FALSE(e.links.isEmpty()) << where;
            EXPECT_TRUE(e.links[0].type == kNav || e.links[0].type == kAcq) << where;
            EXPECT_TRUE(e.links[0].rel == "subsection" || e.links[0].rel.startsWith(OpdsTerm("sort/"))) << where;
        } else {
            const QList<Link> got = linksOf(e, rule.entryLinkRel);
            EXPECT_FALSE(got.isEmpty()) << where << " " << e.title.toStdString();
            for (const Link &l : got) {
                // The suffix comes from the percent-decoded href, so an encoded CJK name ending in
                // .epub still reads as epub.
                const QString ext = QFileInfo(QUrl::fromPercentEncoding(l.href.toUtf8())).suffix().toLower();
                bool known = false;
                for (const auto &[format, type] : kFormatTypes)
                    if (ext == format) {
                        EXPECT_EQ(l.type, QString(type)) << where << " " << l.href.toStdString();
                        known = true;
                    }
                EXPECT_TRUE(known) << l.href.toStdString();
            }
        }
    }
}

// An EPUB of the members given, the first stored.
void makeEpub(const QString &path, const QList<std::pair<QString, QByteArray>> &members)
{
    // ZIP_TRUNCATE empties any existing file at the path. A member named mimetype is stored
    // uncompressed with ZIP_CM_STORE.
    int code = 0;
    zip_t *zip = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    ASSERT_TRUE(zip);
    QList<QByteArray> kept;   // libzip reads the buffers at close
    for (const auto &[name, bytes] : members) {
        kept << bytes;
        // freep 0 tells libzip not to free the buffer; the bytes stay owned by kept.
        zip_source_t *s = zip_source_buffer(zip, kept.last().constData(), zip_uint64_t(kept.last().size()), 0);
        const zip_int64_t i = zip_file_add(zip, name.toUtf8().constData(), s, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(i, 0);
        if (name == "mimetype")
            zip_set_file_compression(zip, zip_uint64_t(i), ZIP_CM_STORE, 0);
    }
    ASSERT_EQ(zip_close(zip), 0);
}

// Points to OEBPS/content.opf, the member name the tests give makeEpub for the package document.
const QByteArray kContainer = "<?xml version=\"1.0\"?><container version=\"1.0\" "
                              "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"
                              "<rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
                              "</rootfiles></container>";

// Builds an OPF 2.0 package with title, creator, zh-Hans language, description and a fresh UUID
// identifier. The cover meta names the item at images/cover.png, relative to OEBPS. Arguments go
// in without escaping, so callers pass markup such as &amp; already escaped.
QByteArray opf(const QString &title, const QString &author, const QString &description)
{
    return QStringLiteral("<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\" "
                          "unique-identifier=\"id\"><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
                          "<dc:title>%1</dc:title><dc:creator>%2</dc:creator><dc:language>zh-Hans</dc:language>"
                          "<dc:description>%3</dc:description><dc:identifier id=\"id\">urn:uuid:%4</dc:identifier>"
                          "<meta name=\"cover\" content=\"c\"/></metadata><manifest>"
                          "<item id=\"c\" href=\"images/cover.png\" media-type=\"image/png\"/></manifest></package>")
        .arg(title, author, description, QUuid::createUuid().toString(QUuid::WithoutBraces))
        .toUtf8();
}

// A 160 × 256 red image saved as PNG in memory. It serves as the EPUB cover, so the cover and
// thumbnail links can return a decodable image.
QByteArray pngBytes()
{
    QImage picture(160, 256, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    picture.save(&b, "PNG");
    return bytes;
}

// Calls the catalogue handler directly with a fixed host, which shows up in absolute URLs such as
// the OpenSearch template.
BookResponse get(const QString &path, const QString &folder, const QHash<QString, QString> &args = {})
{
    return HandleOpdsRequest(path, args, folder, "192.168.1.5:8080");
}

} // namespace

TEST(Opds, TheFormatsOwnNamesByteForByte)
{
    // Reading apps compare these names byte for byte; written here as bytes.
    const auto bytes = [](const char *hex) { return QString::fromLatin1(QByteArray::fromHex(hex)); };
    EXPECT_EQ(OpdsTerm("acquisition"), bytes("687474703a2f2f6f7064732d737065632e6f72672f6163717569736974696f6e"));
    EXPECT_EQ(OpdsTerm("2010/catalog"), bytes("687474703a2f2f6f7064732d737065632e6f72672f323031302f636174616c6f67"));
    EXPECT_EQ(OpenSearchNamespace(), bytes("687474703a2f2f61392e636f6d2f2d2f737065632f6f70656e7365617263682f312e312f"));
}

// Three files share one title in three formats and must merge into one entry with three
// acquisition links. Together with 山河 and 旧文 that makes three book entries.
TEST(Opds, FeedsHoldWhatTheCatalogueFormatRequires)
{
    QTemporaryDir dir;
    makeEpub(dir.filePath("青石巷的钟表匠.epub"), {{"mimetype", "application/epub+zip"},
                                              {"META-INF/container.xml", kContainer},
                                              {"OEBPS/content.opf", opf("青石巷的钟表匠", "林听雨", "一位老人 &amp; 一只怀表。")},
                                              {"OEBPS/images/cover.png", pngBytes()}});
    writeBytes(dir.filePath("青石巷的钟表匠.mobi"), "BOOKMOBI");
    writeBytes(dir.filePath("青石巷的钟表匠.azw3"), "BOOKMOBI");
    writeBytes(dir.filePath("山河.txt"), "山河");
    writeBytes(dir.filePath("旧文.pdf"), "%PDF");
    writeBytes(dir.filePath("ADList.txt"), "rules");   // the program's own file: not a book

    // For each feed path and its arguments: the rule the feed must follow and its expected entry
    // count.
    const struct {
        const char *path;
        QHash<QString, QString> args;
        const FeedRule *rule;
        int entries;
    } feeds[] = {
        {"/opds", {}, &kNavigationRule, 3},
        {"/opds/recent", {}, &kAcquisitionRule, 3},
        {"/opds/titles", {}, &kAcquisitionRule, 3},
        {"/opds/authors", {}, &kNavigationRule, 2},
        {"/opds/author", {{"name", "林听雨"}}, &kAcquisitionRule, 1},
        {"/opds/search", {{"q", "钟表"}}, &kAcquisitionRule, 1},
    };
    for (const auto &c : feeds) {
        const BookResponse r = get(c.path, dir.path(), c.args);
        EXPECT_EQ(r.status, 200) << c.path;
        // The response type is the navigation or the acquisition type, by kind of feed.
        EXPECT_EQ(r.contentType, c.rule == &kNavigationRule ? kNav : kAcq) << c.path;
        const Feed f = parseFeed(r.body);
        checkFeed(f, *c.rule, c.path);
        EXPECT_EQ(f.entries.size(), c.entries) << c.path << "\n" << r.body.toStdString();
    }
    // The root leads to the newest books with the "new" sort relation.
    const Feed root = parseFeed(get("/opds", dir.path()).body);
    // The root's first entry carries the sort/new relation.
    EXPECT_EQ(linksOf(root.entries[0], OpdsTerm("sort/new")).size(), 1);

    // One entry per book: title, author, language, summary, size, covers and
    // one acquisition link per format, at the web page's download address.
    const QByteArray titles = get("/opds/titles", dir.path()).body;
    const Feed f = parseFeed(titles);
    const auto book = std::find_if(f.entries.begin(), f.entries.end(), [](const Element &e) { return e.title == "青石巷的钟表匠"; });
    ASSERT_NE(book, f.entries.end());
    for (const char *child : {"author", "language", "summary", "extent"})
        EXPECT_TRUE(book->children.contains(child)) << child;
    // The description's &amp; is read as & and written back escaped, so the summary shows the same
    // markup.
    EXPECT_TRUE(titles.contains("<summary type=\"text\">一位老人 &amp; 一只怀表。</summary>"));
    EXPECT_TRUE(titles.contains("<dc:language>zh-Hans</dc:language>"));
    EXPECT_TRUE(book->id.startsWith("urn:uuid:"));
    const QList<Link> acquisitions = linksOf(*book, OpdsTerm("acquisition"));
    ASSERT_EQ(acquisitions.size(), 3);
    for (const Link &l : acquisitions) {
        // Each acquisition href is served by the download handler, and it is the same link the web
        // page uses, minus the leading slash.
        const BookResponse download = HandleBookRequest(l.href, dir.path());
        EXPECT_EQ(download.status, 200) << l.href.toStdString();
        EXPECT_FALSE(download.filePath.isEmpty()) << l.href.toStdString();
        // The page links the same address, relative to the root.
        EXPECT_TRUE(ListingPage(dir.path()).contains("href=\"" + l.href.mid(1) + "\"")) << l.href.toStdString();
    }
    // The cover and the thumbnail each have one link, whose address serves a decodable image with
    // the type the link names.
    for (const QString &rel : {OpdsTerm("image"), OpdsTerm("image/thumbnail")}) {
        const QList<Link> image = linksOf(*book, rel);
        ASSERT_EQ(image.size(), 1) << rel.toStdString();
        const BookResponse picture = get(image[0].href, dir.path());
        EXPECT_EQ(picture.status, 200) << rel.toStdString();
        EXPECT_EQ(picture.contentType, image[0].type) << rel.toStdString();
        EXPECT_FALSE(QImage::fromData(picture.body).isNull()) << rel.toStdString();
    }
    EXPECT_FALSE(titles.contains("ADList"));
    // The web page leads to the catalogue.
    EXPECT_TRUE(ListingPage(dir.path()).contains("href=\"/opds\""));

    // The OpenSearch description names the search feed.
    const BookResponse search = get("/opds/opensearch.xml", dir.path());
    // The template joins the host passed by get with the {searchTerms} placeholder.
    EXPECT_EQ(search.contentType, "application/opensearchdescription+xml");
    EXPECT_TRUE(search.body.contains("<Url type=\"" + QByteArray(kOpdsAcquisitionType) +
                                     "\" template=\"http://192.168.1.5:8080/opds/search?q={searchTerms}\"/>"));
    // Unknown catalogue paths, covers of books that are not EPUB, and encoded climbing paths all
    // give 404.
    EXPECT_EQ(get("/opds/nothing", dir.path()).status, 404);
    EXPECT_EQ(get("/opds/cover/山河.txt", dir.path()).status, 404);
    EXPECT_EQ(get("/opds/cover/..%2F..%2Fetc%2Fpasswd.epub", dir.path()).status, 404);
}

// Search is expected to match title and author by characters, by full pinyin and by initials, such
// as qsx for 青石巷. A capitalised, spaced pinyin query for the author also matches. An unknown or
// empty query gives no entries, and the text file, having no metadata, is found by its file name.
TEST(Opds, SearchByCharactersAndPinyin)
{
    QTemporaryDir dir;
    makeEpub(dir.filePath("a.epub"), {{"mimetype", "application/epub+zip"},
                                      {"META-INF/container.xml", kContainer},
                                      {"OEBPS/content.opf", opf("青石巷的钟表匠", "林听雨", "")}});
    writeBytes(dir.filePath("红楼梦.txt"), "x");
    const struct {
        const char *q;
        QStringList titles;
    } cases[] = {
        {"钟表", {"青石巷的钟表匠"}},  {"qingshixiang", {"青石巷的钟表匠"}}, {"qsx", {"青石巷的钟表匠"}},
        {"Lin Ting", {"青石巷的钟表匠"}}, {"hongloumeng", {"红楼梦"}},        {"红楼", {"红楼梦"}},
        {"xyz", {}},                   {"", {}},
    };
    for (const auto &c : cases) {
        const Feed f = parseFeed(get("/opds/search", dir.path(), {{"q", c.q}}).body);
        QStringList got;
        for (const Element &e : f.entries)
            got << e.title;
        EXPECT_EQ(got, c.titles) << c.q;
    }
}

// At 50 books per page, 120 books make pages of 50, 50 and 20. Page 9 lies past the end and is
// expected to give the last page's 20 entries and links. The first and last links point at pages 1
// and 3 from every page.
TEST(Opds, LargeFoldersComeInPages)
{
    QTemporaryDir dir;
    // Zero-padded names from book000 to book119 sort the same as text and as numbers, so page 1
    // begins with book000.
    for (int i = 0; i < 120; ++i)
        writeBytes(dir.filePath(QStringLiteral("book%1.txt").arg(i, 3, 10, QChar('0'))), "x");
    const struct {
        int page, entries;
        bool previous, next;
    } cases[] = {{1, 50, false, true}, {2, 50, true, true}, {3, 20, true, false}, {9, 20, true, false}};
    for (const auto &c : cases) {
        const Feed f = parseFeed(get("/opds/titles", dir.path(), {{"page", QString::number(c.page)}}).body);
        checkFeed(f, kAcquisitionRule, "page " + std::to_string(c.page));
        EXPECT_EQ(f.entries.size(), c.entries) << c.page;
        EXPECT_EQ(linksOf(f.head, "previous").size(), c.previous ? 1 : 0) << c.page;
        EXPECT_EQ(linksOf(f.head, "next").size(), c.next ? 1 : 0) << c.page;
        EXPECT_EQ(linksOf(f.head, "last").value(0).href, "/opds/titles?page=3");
        EXPECT_EQ(linksOf(f.head, "first").value(0).href, "/opds/titles?page=1");
    }
    // With no page argument the first page is served, and its next link points at page 2.
    const Feed first = parseFeed(get("/opds/titles", dir.path()).body);
    EXPECT_EQ(first.entries[0].title, "book000");
    EXPECT_EQ(linksOf(first.head, "next").value(0).href, "/opds/titles?page=2");
}

// An EPUB that is broken, huge or hostile gives an entry without metadata,
// at once.
TEST(Opds, HostileEpubsGiveAnEntryWithoutMetadata)
{
    QTemporaryDir dir;
    // Nested entity declarations: lol3 stands for 10 × 10 = 100 copies of lol.
    const QByteArray laughs = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">"
                              "<!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
                              "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">]>"
                              "<package xmlns=\"http://www.idpf.org/2007/opf\"><metadata "
                              "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>&lol3;</dc:title></metadata></package>";
    // An entity declared as a reference to an external file.
    const QByteArray external = "<?xml version=\"1.0\"?><!DOCTYPE p [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                                "<package><metadata><title>&x;</title></metadata></package>";
    // 100 MB of package document, deflated to little: a zip bomb and a huge
    // document in one.
    const QByteArray huge = opf("大", "大", QString()) + QByteArray(100 * 1024 * 1024, ' ');
    const struct {
        const char *name;
        QByteArray opfBytes;
    } cases[] = {{"laughs", laughs}, {"external", external}, {"huge", huge}};
    for (const auto &c : cases)
        makeEpub(dir.filePath(QString(c.name) + ".epub"),
                 {{"mimetype", "application/epub+zip"}, {"META-INF/container.xml", kContainer}, {"OEBPS/content.opf", c.opfBytes}});
    // A zip local-header signature followed by 5000 filler bytes; then an empty file, and an
    // archive holding only mimetype with no container.
    writeBytes(dir.filePath("broken.epub"), QByteArray("PK\x03\x04") + QByteArray(5000, 'x'));
    writeBytes(dir.filePath("empty.epub"), "");
    makeEpub(dir.filePath("nocontainer.epub"), {{"mimetype", "application/epub+zip"}});

    // The titles feed over these six files must come back within five seconds and still pass the
    // acquisition rule, with each book titled by its file name.
    QElapsedTimer t;
    t.start();
    const Feed f = parseFeed(get("/opds/titles", dir.path()).body);
    EXPECT_LT(t.elapsed(), 5000);
    checkFeed(f, kAcquisitionRule, "hostile");
    QStringList titles;
    for (const Element &e : f.entries)
        titles << e.title;
    titles.sort();
    EXPECT_EQ(titles, (QStringList{"broken", "empty", "external", "huge", "laughs", "nocontainer"}));
    // ReadEpubMetadata reports read as false for every one of them.
    for (const char *name : {"laughs", "external", "huge", "broken", "empty", "nocontainer"})
        EXPECT_FALSE(ReadEpubMetadata(dir.filePath(QString(name) + ".epub")).read) << name;
}
