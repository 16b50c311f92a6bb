#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <stdexcept>

// Kavor's own Kindle writer: a joint MOBI (a MOBI 6 part for older readers
// and a KF8 part after a boundary record) or a KF8-only AZW3, from a book
// held in memory or read from an unpacked EPUB package folder.

namespace kmobi {

enum class MobiStatus {
    Ok,
    PackageUnreadable,   // content.opf or toc.ncx missing or not XML
    PageUnreadable,      // a page the spine names cannot be read
    NoPages,             // nothing to put into the book
    BookTooLarge,        // past what 16-bit record numbers can address
    WriteFailed,         // the output file could not be written whole
};

QString MobiStatusText(MobiStatus status);

enum class MobiFlavour {
    Joint,   // MOBI 6 + KF8 in one .mobi
    Azw3,    // KF8 only
};

// How a Kindle files the book (EXTH 501). A sideloaded "ebook" whose
// identifier the store does not know shows a blank cover in the library of
// later devices, so personal documents are the default.
enum class KindleDocType {
    PersonalDocument,   // PDOC
    Ebook,              // EBOK
};

// One reading page: the markup inside its <body>, UTF-8. A page read from
// a package folder may leave its body there (fetch set, body empty) and
// read it again each time the writer comes to it: the pages of a long
// novel are larger than its text, and the writer passes over them one at
// a time.
struct MobiPage {
    QString title;
    QByteArray body;
    QByteArray bodyAttributes;   // attributes of the <body> tag, as written
    std::function<bool(QByteArray &body)> fetch = {};
    qsizetype fetchedSize = 0;   // the body as it was first read: its size
    size_t fetchedHash = 0;      // and its hash

    // The body, fetched again where it is not held; throws PageLost when
    // the page can no longer be read as it was. The writer's plan and texts
    // read pages through it; the functions below that write a book catch
    // PageLost and answer PageUnreadable.
    QByteArray Body() const;
    qsizetype BodySize() const { return fetch ? fetchedSize : body.size(); }
};

// A page read on demand that has gone or changed since it was first read.
struct PageLost : std::runtime_error {
    PageLost() : std::runtime_error("a page of the package changed while the Kindle book was written") {}
};

// A table-of-contents entry; the book's contents are two levels deep
// (volumes holding chapters), entries point at the top of a page.
struct MobiNavPoint {
    QString label;
    int page = 0;
    QList<MobiNavPoint> children;
};

struct MobiBook {
    QString title;
    QString author;
    QString language = QStringLiteral("zh");
    QString publisher;
    QString contributor;   // the program that made the package
    QString date;          // ISO 8601
    QByteArray stylesheet; // CSS for the KF8 part
    QList<MobiPage> pages;
    QList<MobiNavPoint> toc;
    QByteArray cover;      // PNG, JPEG or GIF bytes; empty: no cover
    QByteArray thumbnail;  // a small cover; empty: the cover's bytes again
    QString tocTitle = QStringLiteral("目录");
    KindleDocType docType = KindleDocType::PersonalDocument;
    QString description;   // the blurb (EXTH 103); empty: none
    bool vertical = false; // vertical-rl writing, pages right to left (EXTH 525, 527)
};

// The identifier a Kindle knows the book by (EXTH 112 and 113): the same
// for every conversion of one title by one author, so that a new file
// replaces the old one on the device instead of standing beside it.
QString StableBookId(const QString &title, const QString &author);

// Reads folder/content.opf, the toc.ncx it names, the stylesheets, the
// spine's pages (the guide's cover page excepted: the cover travels as
// metadata) and the cover picture; with bodiesOnDemand the pages are read
// again from the folder whenever the writer needs them.
MobiStatus ReadPackageFolder(const QString &folder, MobiBook &book, bool bodiesOnDemand = false);

// The same from wherever source finds a package's files: source(name,
// bytes) fills bytes with the file name (relative to the package) and
// answers false when there is none.
using PackageSource = std::function<bool(const QString &name, QByteArray &bytes)>;
// With bodiesOnDemand the pages keep their bodies in the package and read
// them through source again when they are needed: source must stay valid
// for as long as the book is used.
MobiStatus ReadPackage(const PackageSource &source, MobiBook &book, bool bodiesOnDemand = false);

// The file's bytes; status tells why there are none.
QByteArray BuildMobi(const MobiBook &book, MobiFlavour flavour, MobiStatus *status = nullptr);

// BuildMobi into path, replaced only once it is complete. The record count
// is known before the text is compressed: a book past the format's limit
// of 65 535 records fails at once, with BookTooLarge.
MobiStatus WriteMobiFile(const MobiBook &book, MobiFlavour flavour, const QString &path);

// As WriteMobiFile; a book past the record limit is cut between pages into
// parts of about equal size, "BOOK (1).mobi", "BOOK (2).mobi"... beside
// path, each a book of its own titled "TITLE (1)"... A failure leaves no
// file: parts written before a later one failed are removed.
struct MobiWriteResult {
    MobiStatus status = MobiStatus::Ok;
    QStringList files;   // what was written: path, or the parts (none on failure)
};
constexpr qsizetype kMobiRecordLimit = 0xFFFF;
MobiWriteResult WriteMobiFiles(const MobiBook &book, MobiFlavour flavour, const QString &path,
                               qsizetype recordLimit = kMobiRecordLimit);

} // namespace kmobi
