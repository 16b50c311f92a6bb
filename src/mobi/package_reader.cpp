/*
 * Reads a book package through a source callback, in a fixed order. content.opf is read first and
 * gives the metadata, the manifest and the spine. Each spine page is then split into its title,
 * its body and the attributes of its `<body>` tag, and pageOf maps the page's cleaned href to its
 * index. Only after that are the toc.ncx targets resolved through pageOf, which is why the pages
 * must come first. Stylesheets are joined in a fixed order and the cover picture is copied last.
 * With bodiesOnDemand each page keeps only the size and hash of its body, plus a closure that
 * reads it again; MobiPage::Body compares those two values.
 */
#include "mobi/mobi_writer.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QXmlStreamReader>

#include <algorithm>
#include <memory>

namespace kmobi {

namespace {

// One manifest entry, kept under its id in Opf::manifest.
struct ManifestItem {
    QString href;
    QString mediaType;
};

// What readOpf gathers for ReadPackage beyond the metadata: ids that resolve through the manifest,
// and the cover page's cleaned href.
struct Opf {
    QHash<QString, ManifestItem> manifest;
    QStringList spine;
    QString ncxId;
    QString coverId;
    QString coverPageHref;
};

// Reads the whole file into bytes and answers whether no read error occurred.
bool readFile(const QString &path, QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // One buffer of the file's size: readAll grows its own, up to twice that.
    const qint64 size = f.size();
    // A file that changed size between size() and read() makes the single read come up short, and
    // readAll then takes whatever is there; an empty file leaves bytes empty and still succeeds.
    bytes.resize(size);
    if (size > 0 && f.read(bytes.data(), size) != size)
        bytes = f.readAll();
    return f.error() == QFileDevice::NoError;
}

// Drops any fragment and normalizes the path, so that spine and NCX references become equal keys:
// "text/../p1.xhtml#ch2" becomes "p1.xhtml".
QString hrefPath(const QString &href)
{
    const qsizetype hash = href.indexOf(QLatin1Char('#'));
    return QDir::cleanPath(hash >= 0 ? href.left(hash) : href);
}

// Elements are matched by local name, so a prefixed dc:title counts as title. A missing spine is
// not an error here; it later yields NoPages.
bool readOpf(const QByteArray &xml, MobiBook &book, Opf &opf)
{
    QXmlStreamReader r(xml);
    while (!r.atEnd()) {
        if (r.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = r.name();
        const QXmlStreamAttributes a = r.attributes();
        // Title, creator and description keep the first value found, including one already set in
        // book by the caller; language, date, publisher and contributor take the last one. The
        // vertical flag is only ever turned on.
        if (name == u"title" && book.title.isEmpty())
            book.title = r.readElementText().trimmed();
        else if (name == u"creator" && book.author.isEmpty())
            book.author = r.readElementText().trimmed();
        else if (name == u"language")
            book.language = r.readElementText().trimmed();
        else if (name == u"date")
            book.date = r.readElementText().trimmed();
        else if (name == u"publisher")
            book.publisher = r.readElementText().trimmed();
        else if (name == u"contributor")
            book.contributor = r.readElementText().trimmed();
        else if (name == u"description" && book.description.isEmpty())
            book.description = r.readElementText().trimmed();
        else if (name == u"meta" && a.value(QLatin1String("name")) == u"primary-writing-mode")
            book.vertical = book.vertical || a.value(QLatin1String("content")).startsWith(u"vertical");
        else if (name == u"meta" && a.value(QLatin1String("name")) == u"cover")
            opf.coverId = a.value(QLatin1String("content")).toString();
        else if (name == u"item")
            opf.manifest.insert(a.value(QLatin1String("id")).toString(),
                                {a.value(QLatin1String("href")).toString(), a.value(QLatin1String("media-type")).toString()});
        else if (name == u"spine") {
            // The spine's toc attribute is a manifest id, resolved to the NCX file later in
            // ReadPackage.
            opf.ncxId = a.value(QLatin1String("toc")).toString();
            book.vertical = book.vertical || a.value(QLatin1String("page-progression-direction")) == u"rtl";
        }
        else if (name == u"itemref")
            opf.spine << a.value(QLatin1String("idref")).toString();
        else if (name == u"reference" && a.value(QLatin1String("type")) == u"cover")
            opf.coverPageHref = hrefPath(a.value(QLatin1String("href")).toString());
    }
    // Fails only when the XML itself is malformed.
    return !r.hasError();
}

// Recursive, so nesting of any depth is followed. A point whose target is not one of the read
// pages (the skipped cover page, say) is dropped together with all of its children.
void readNavPoints(QXmlStreamReader &r, QList<MobiNavPoint> &into, const QHash<QString, int> &pageOf)
{
    // At a <navPoint> start: its label, its target and its children.
    MobiNavPoint point;
    point.page = -1;
    while (r.readNextStartElement()) {
        if (r.name() == u"navLabel") {
            while (r.readNextStartElement()) {
                if (r.name() == u"text")
                    point.label = r.readElementText().trimmed();
                else
                    r.skipCurrentElement();
            }
        } else if (r.name() == u"content") {
            // An unknown src gives -1, and the point is not kept.
            point.page = pageOf.value(hrefPath(r.attributes().value(QLatin1String("src")).toString()), -1);
            r.skipCurrentElement();
        } else if (r.name() == u"navPoint") {
            // Children are read before the parent is known to resolve, so they are parsed even if
            // the parent is later discarded.
            readNavPoints(r, point.children, pageOf);
        } else {
            r.skipCurrentElement();
        }
    }
    if (point.page >= 0)
        into << point;
}

// The loop steps into ncx and navMap without skipping them, so their navPoints are reached. Every
// other top-level element, such as head or docTitle, is skipped whole.
bool readNcx(const QByteArray &xml, QList<MobiNavPoint> &toc, const QHash<QString, int> &pageOf)
{
    QXmlStreamReader r(xml);
    while (r.readNextStartElement()) {
        // `continue` without skipCurrentElement makes the next readNextStartElement descend into
        // this element's children.
        if (r.name() == u"ncx" || r.name() == u"navMap")
            continue;
        if (r.name() == u"navPoint")
            readNavPoints(r, toc, pageOf);
        else
            r.skipCurrentElement();
    }
    return !r.hasError();
}

// Takes the page apart in place: the body is what stays of xhtml.
bool splitPage(QByteArray &&xhtml, MobiPage &page)
{
    // Takes the first "<body", the '>' that ends that tag, and the last "</body>", so a closing
    // tag inside the content does not end the body early.
    const qsizetype bodyAt = xhtml.indexOf("<body");
    const qsizetype open = bodyAt < 0 ? -1 : xhtml.indexOf('>', bodyAt);
    const qsizetype close = xhtml.lastIndexOf("</body>");
    if (open < 0 || close < open)
        return false;
    // The offset 5 steps past "<body": for `<body class="x">` the attributes are `class="x"`.
    page.bodyAttributes = xhtml.mid(bodyAt + 5, open - bodyAt - 5).trimmed();
    // A self-closing `<body/>` has no body to take, and the page counts as unreadable.
    if (page.bodyAttributes.endsWith('/'))
        return false;
    const qsizetype t = xhtml.indexOf("<title>");
    const qsizetype te = t < 0 ? -1 : xhtml.indexOf("</title>", t);
    if (te > t)
        page.title = QString::fromUtf8(xhtml.mid(t + 7, te - t - 7)).trimmed();
    // The tail is cut first, while open is still a valid offset; then the head is removed. The
    // body ends up in xhtml's own buffer without a copy.
    xhtml.truncate(close);
    xhtml.remove(0, open + 1);
    page.body = std::move(xhtml);
    return true;
}

} // namespace

// A page held in memory returns its body. A page read on demand is read again and must match the
// size and hash recorded at the first read.
QByteArray MobiPage::Body() const
{
    if (!fetch)
        return body;
    QByteArray again;
    // A failed read, or a body of another length or hash, throws PageLost rather than returning
    // text that differs from what the layout was planned on.
    if (!fetch(again) || again.size() != fetchedSize || qHash(again) != fetchedHash)
        throw PageLost();
    return again;
}

MobiStatus ReadPackageFolder(const QString &folder, MobiBook &book, bool bodiesOnDemand)
{
    const QDir dir(folder);
    // The QDir is captured by value, so the source resolves every name relative to folder for as
    // long as the lambda lives.
    return ReadPackage([dir](const QString &name, QByteArray &bytes) { return readFile(dir.filePath(name), bytes); },
                       book, bodiesOnDemand);
}

// On failure, book may already hold metadata and pages read up to that point.
MobiStatus ReadPackage(const PackageSource &source, MobiBook &book, bool bodiesOnDemand)
{
    // Pages read on demand share one copy of the source.
    const auto shared = bodiesOnDemand ? std::make_shared<PackageSource>(source) : nullptr;
    QByteArray bytes;
    Opf opf;
    // bytes is reused for every file: each source call refills it, including after splitPage has
    // moved its contents out.
    if (!source(QStringLiteral("content.opf"), bytes) || !readOpf(bytes, book, opf))
        return MobiStatus::PackageUnreadable;

    QHash<QString, int> pageOf;
    // A spine idref missing from the manifest gives an empty href, and the entry is skipped. A
    // page listed twice is read twice, and pageOf keeps the later index.
    for (const QString &idref : opf.spine) {
        const ManifestItem item = opf.manifest.value(idref);
        const QString href = hrefPath(item.href);
        if (href.isEmpty() || href == opf.coverPageHref)
            continue;
        MobiPage page;
        if (!source(href, bytes) || !splitPage(std::move(bytes), page))
            return MobiStatus::PageUnreadable;
        // Each closure holds the shared copy of source, which lives as long as any page does;
        // whatever that source itself refers to must still stay valid.
        if (shared) {
            page.fetchedSize = page.body.size();
            page.fetchedHash = qHash(page.body);
            page.body = QByteArray();
            // The closure splits the page again and hands back only the body; the title and
            // attributes from the first read stay in the page.
            page.fetch = [shared, href](QByteArray &body) {
                QByteArray bytes;
                MobiPage again;
                if (!(*shared)(href, bytes) || !splitPage(std::move(bytes), again))
                    return false;
                body = std::move(again.body);
                return true;
            };
        }
        // Keys are cleaned hrefs, the same form readNavPoints looks up.
        pageOf.insert(href, int(book.pages.size()));
        book.pages << page;
    }
    if (book.pages.isEmpty())
        return MobiStatus::NoPages;

    // Stylesheets in a fixed order, the book's own first.
    QStringList sheets;
    // The manifest is a hash with no defined iteration order, so the sort below is what fixes the
    // order of the sheets.
    for (const ManifestItem &item : opf.manifest)
        if (item.mediaType == u"text/css")
            sheets << hrefPath(item.href);
    // Sheets whose names start with "page_" go after all others, and each group is in name order:
    // "page_styles.css" and "stylesheet.css" join as "stylesheet.css" first.
    std::sort(sheets.begin(), sheets.end(), [](const QString &a, const QString &b) {
        const bool pa = a.startsWith(u"page_"), pb = b.startsWith(u"page_");
        return pa != pb ? pb : a < b;
    });
    for (const QString &sheet : sheets) {
        if (!source(sheet, bytes))
            continue;
        // Those three leading bytes are dropped, so they cannot appear in the middle of the joined
        // stylesheet.
        if (bytes.startsWith("\xEF\xBB\xBF"))
            bytes.remove(0, 3);
        // A sheet the source cannot supply is skipped without error. Each sheet is followed by a
        // newline, so the last rule of one cannot run into the next.
        book.stylesheet += bytes + '\n';
    }

    const ManifestItem ncx = opf.manifest.value(opf.ncxId);
    // Unlike the cover, the NCX is required: no id, no file or bad XML makes the whole package
    // unreadable.
    if (ncx.href.isEmpty() || !source(hrefPath(ncx.href), bytes) || !readNcx(bytes, book.toc, pageOf))
        return MobiStatus::PackageUnreadable;

    // A cover the package names but does not hold is no error: the book
    // is made without one.
    const ManifestItem cover = opf.manifest.value(opf.coverId);
    // If the read fails, book.cover keeps whatever it held before.
    if (!cover.href.isEmpty() && source(hrefPath(cover.href), bytes))
        book.cover = bytes;
    return MobiStatus::Ok;
}

} // namespace kmobi
