/*
 * Serves the books lying directly in one folder over HTTP. ListSharedBooks scans the folder,
 * ListingPage turns that list into an HTML page, and HandleBookRequest decides per request between
 * that page, an error answer and a download. Every name that reaches the folder passes the same
 * filter, isSharedName, and links and downloads also pass the containment check isSharedEntry
 * against the folder's canonical path. A download answer carries no bytes: it names the file, an
 * offset and a length for the caller to stream, after rangeOf has resolved any Range header to one
 * span.
 */
#include "net/book_library.h"

#include "net/pinyin.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Ends each line of the listing page, the last one included.
const QString kCrLf = QStringLiteral("\r\n");

bool isBookExtension(const QString &suffix)
{
    // Matched against the lower-cased suffix, the text after the last dot, so "Book.PDF" counts
    // and "book.pdf.bak" does not.
    static const QStringList books{QStringLiteral("mobi"), QStringLiteral("pdf"), QStringLiteral("txt"),
                                   QStringLiteral("azw3"), QStringLiteral("epub")};
    return books.contains(suffix.toLower());
}

// The program's own files that share a folder with books: the starter rule
// list, the ad logs, the converter's diagnosis. (Partial files of a
// conversion under way carry no book extension.)
bool isProgramFile(const QString &name)
{
    return name.compare(QLatin1String("ADList.txt"), Qt::CaseInsensitive) == 0 ||
           name.compare(QLatin1String("mobi_bug.txt"), Qt::CaseInsensitive) == 0 ||
           name.endsWith(QLatin1String(".adlog.txt"), Qt::CaseInsensitive);
}

// A name starting with a dot is hidden: the user's or ours (the records
// beside the books), never listed or served.
bool isSharedName(const QString &name)
{
    return !name.startsWith(QLatin1Char('.')) && isBookExtension(QFileInfo(name).suffix()) && !isProgramFile(name);
}

QString contentTypeFor(const QString &suffix)
{
    const QString s = suffix.toLower();
    if (s == QLatin1String("pdf"))
        return QStringLiteral("application/pdf");
    if (s == QLatin1String("txt"))
        return QStringLiteral("text/plain");
    if (s == QLatin1String("mobi"))
        return QStringLiteral("application/x-mobipocket-ebook");
    if (s == QLatin1String("azw3"))
        return QStringLiteral("application/x-mobi8-ebook");
    if (s == QLatin1String("epub"))
        return QStringLiteral("application/epub+zip");
    return QStringLiteral("application/octet-stream");
}

// Every character but the unreserved ones is percent-encoded from UTF-8, the slash included, so
// each link stays one relative segment naming a file of the folder.
QString hrefOf(const QString &name)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(name));
}

bool isDownloadPath(const QString &path)
{
    // A book extension anywhere in the path makes it a download request, not only at its end; such
    // a path that is no shared name, such as "/x.pdf/y", then gets 404 rather than the listing.
    for (const char *ext : {".mobi", ".pdf", ".txt", ".azw3", ".epub"})
        if (path.contains(QLatin1String(ext), Qt::CaseInsensitive))
            return true;
    return false;
}

// Whether an entry of the shared folder is a book to share: a book
// extension, and a link only when it points to a file inside the folder.
bool isSharedEntry(const QFileInfo &info, const QString &root)
{
    if (!isSharedName(info.fileName()))
        return false;
    if (info.isSymLink()) {
        const QString target = info.canonicalFilePath();
        // Callers pass the folder's canonical path, and the added slash keeps a sibling folder
        // with the same prefix out: with root /srv/books, a link to /srv/books2/a.pdf is refused,
        // while one to a file at any depth beneath /srv/books passes. A dangling link has an empty
        // canonical path and is refused.
        if (target.isEmpty() || !target.startsWith(root + QLatin1Char('/')))
            return false;
    }
    // isFile follows the link, so a link to a folder is refused here too.
    return info.isFile();
}

// The byte range a Range header asks of a file, or why none is served. Only
// one range of the "bytes" unit is honoured: many ranges in one request could
// ask for the same bytes over and over.
enum class RangeAsk { Whole, Part, PastTheEnd };

// With a 1000-byte file, "bytes=-300" gives 700 to 999, "bytes=100-" and "bytes=100-5000" give 100
// to 999, "bytes=1000-" and "bytes=-0" lie past the end, and "bytes=5-2" gives the whole file.
// first may already be overwritten when Whole is returned after the start parsed, so callers set
// both again.
RangeAsk rangeOf(const QString &header, qint64 size, qint64 &first, qint64 &last)
{
    const QString value = header.trimmed();
    // An empty file has no byte to range over, so any header yields the whole, empty file.
    if (size <= 0 || !value.startsWith(QLatin1String("bytes="), Qt::CaseInsensitive))
        return RangeAsk::Whole;
    const QString asked = value.mid(6).trimmed();
    const qsizetype dash = asked.indexOf(QLatin1Char('-'));
    if (dash < 0 || asked.contains(QLatin1Char(',')))
        return RangeAsk::Whole;
    const auto number = [](const QString &digits, qint64 &out) {
        // At most 18 digits keeps the value below 10^18, inside qint64, so toLongLong cannot
        // overflow; signs, spaces and other characters are refused.
        if (digits.isEmpty() || digits.size() > 18)
            return false;
        for (const QChar c : digits)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        out = digits.toLongLong();
        return true;
    };
    const QString from = asked.left(dash).trimmed(), to = asked.mid(dash + 1).trimmed();
    if (from.isEmpty()) {   // the last n bytes
        qint64 n = 0;
        if (!number(to, n))
            return RangeAsk::Whole;
        if (n == 0)
            return RangeAsk::PastTheEnd;
        // Asking for more bytes than the file holds clamps to the whole file.
        first = std::max<qint64>(0, size - n);
        last = size - 1;
        return RangeAsk::Part;
    }
    if (!number(from, first))
        return RangeAsk::Whole;
    last = size - 1;
    if (!to.isEmpty()) {
        qint64 end = 0;
        if (!number(to, end) || end < first)
            return RangeAsk::Whole;
        // An end past the file is cut to its last byte rather than refused.
        last = std::min(end, size - 1);
    }
    // A start at or after the size, such as 1000 in a 1000-byte file, cannot be served.
    return first < size ? RangeAsk::Part : RangeAsk::PastTheEnd;
}

} // namespace

BookResponse TextAnswer(int status, const QByteArray &text)
{
    BookResponse r;
    r.status = status;
    r.contentType = QStringLiteral("text/plain; charset=utf-8");
    r.body = text;
    return r;
}

QString SizeText(qint64 bytes)
{
    // Binary units with two decimals: 1023 gives "1023 bytes", 1536 gives "1.50 KB", 5 * 1024 *
    // 1024 gives "5.00 MB".
    constexpr qint64 KB = 1024, MB = KB * 1024, GB = MB * 1024, TB = GB * 1024;
    if (bytes < KB)
        return QStringLiteral("%1 bytes").arg(bytes);
    if (bytes < MB)
        return QString::asprintf("%.2f KB", double(bytes) / KB);
    if (bytes < GB)
        return QString::asprintf("%.2f MB", double(bytes) / MB);
    if (bytes < TB)
        return QString::asprintf("%.2f GB", double(bytes) / GB);
    return QString::asprintf("%.2f TB", double(bytes) / TB);
}

namespace {

// A book of the folder from what one statx of it told; links and entries
// whose kind the folder does not tell are left to QFileInfo.
SharedBook bookOf(const QString &name, qint64 size, const struct statx_timestamp &birth, quint32 mask,
                  const struct statx_timestamp &modified)
{
    SharedBook b;
    b.name = name;
    // A birth time of the epoch itself is no birth time, as for QFileInfo.
    const bool born = (mask & STATX_BTIME) && (birth.tv_sec != 0 || birth.tv_nsec >= 1000000);
    const time_t when = born ? time_t(birth.tv_sec) : time_t(modified.tv_sec);
    struct tm local {};
    // localtime_r uses the zone read by tzset in ListSharedBooks; when it fails the date stays
    // empty.
    if (localtime_r(&when, &local)) {
        char day[40];   // wide enough for any int field: no truncation warning
        std::snprintf(day, sizeof day, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
        b.date = QString::fromLatin1(day);
    }
    b.size = size;
    b.modifiedNs = qint64(modified.tv_sec) * 1000000000 + modified.tv_nsec;
    b.sizeText = SizeText(size);
    b.format = QFileInfo(name).suffix().toUpper();
    return b;
}

SharedBook bookOf(const QFileInfo &info)
{
    SharedBook b;
    b.name = info.fileName();
    // Where the file system keeps no birth time, the modification time gives the date, as in the
    // statx path.
    QDateTime created = info.birthTime();
    if (!created.isValid())
        created = info.lastModified();
    b.date = created.toLocalTime().toString(QStringLiteral("yyyy-MM-dd"));
    b.size = info.size();
    // Millisecond precision scaled to nanoseconds, so the value has the same unit as the statx
    // path's but is coarser.
    b.modifiedNs = info.lastModified().toMSecsSinceEpoch() * 1000000;
    b.sizeText = SizeText(b.size);
    b.format = info.suffix().toUpper();
    return b;
}

} // namespace

QList<SharedBook> ListSharedBooks(const QString &folder)
{
    QList<SharedBook> books;
    // Canonical, so link targets resolved by canonicalFilePath can be compared with it.
    const QString root = QFileInfo(folder).canonicalFilePath();
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    // A folder that cannot be opened lists no books.
    if (!dir)
        return books;
    ::tzset();   // the time zone, read once for the whole list
    // statx runs relative to the open directory, so each entry is looked up by its bare name
    // without building its path.
    const int at = ::dirfd(dir);
    while (const dirent *e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        const QString name = QFile::decodeName(e->d_name);
        if (!isSharedName(name))
            continue;
        // Regular files take the fast path, one statx that does not follow links; an entry that
        // statx cannot read, or that is no longer a regular file, is skipped.
        if (e->d_type == DT_REG) {
            struct statx st {};
            if (::statx(at, e->d_name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_BTIME, &st) != 0 ||
                !S_ISREG(st.stx_mode))
                continue;
            books << bookOf(name, qint64(st.stx_size), st.stx_btime, st.stx_mask, st.stx_mtime);
        } else if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
            // Links, and entries of file systems that report no type, go through QFileInfo and the
            // containment check; folders, FIFOs, devices and sockets are never listed.
            const QFileInfo info(QDir(folder).filePath(name));
            if (isSharedEntry(info, root))
                books << bookOf(info);
        }
    }
    ::closedir(dir);
    // By name, as QDir sorts them: code unit by code unit.
    std::sort(books.begin(), books.end(),
              [](const SharedBook &a, const SharedBook &b) { return a.name.compare(b.name) < 0; });
    return books;
}

QString ListingPage(const QString &folder)
{
    // Page head, styles and column headings; one link block per book follows, then the closing
    // tags.
    QStringList l{
        QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\">"),
        QStringLiteral("<head>"),
        QStringLiteral("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />"),
        QStringLiteral("<title>我的图书库</title>"),
        QStringLiteral("<style type=\"text/css\">"),
        QStringLiteral("h1,h2,h3{  font-size:2rem;  margin:0;  padding:0;}"),
        QStringLiteral("a:link {   font-size: 1ram;   color: #000000;   text-decoration: none;   display: block; }"),
        QStringLiteral(".Box{ width: 90%;padding: 1px;  width:90%;margin:1rem auto; height: auto;  }"),
        QStringLiteral(".title { background: #000;  padding: 1px; width:100%;margin:1rem auto;height: 3rem ;}"),
        QStringLiteral(".title h1 { line-height: 3rem; text-align:center;   background-position: 0 0; color: #FFF; }"),
        QStringLiteral(".bookname{font-size: 1.5rem}"),
        QStringLiteral(".a1{background-color: #f5fafe}"),
        QStringLiteral(".top{width: 100%; height: 1.5rem;border:1px solid #000; }"),
        QStringLiteral(".top1{ float: left; font-size: 1.2rem; }"),
        QStringLiteral(".list {width: 100%; height: 3rem;  float:left;border:1px solid #000;border-top-width: inherit; margin: auto; }"),
        QStringLiteral(".list div { float: left;height: 3rem; line-height: 3rem;  white-space:nowrap;  text-overflow:ellipsis;overflow: hidden;   }"),
        QStringLiteral("</style>"),
        QStringLiteral("</head>"),
        QStringLiteral("<body oncontextmenu=self.event.returnValue=false>"),
        QStringLiteral("<div class=\"Box\">"),
        QStringLiteral("<div class=\"title\"> <h1>图书列表</h1></div>"),
        // Reading apps (KOReader, 静读天下, …) browse the same books here.
        QStringLiteral("<p>阅读软件的书库（OPDS）：<a style=\"display:inline\" href=\"/opds\" type=\"application/atom+xml;profile=opds-catalog;kind=navigation\">/opds</a></p>"),
        QStringLiteral("    <!--   标题栏目-->"),
        QStringLiteral("    <div class=\"top\">"),
        QStringLiteral("        <div class=\"top1\" style=\"width:65%\"> 文件名称</div>"),
        QStringLiteral("        <div class=\"top1\" style=\"width:20%\"> 创建时间</div>"),
        QStringLiteral("        <div class=\"top1\" style=\"width:14%\"> 大小 </div>"),
        QStringLiteral("    </div>"),
    };
    // The list is built again for every page request, so the page shows the folder as it is at
    // that moment.
    for (const SharedBook &b : ListSharedBooks(folder)) {
        // Names are text in the page and addresses in the links: escaped for
        // the one, percent-encoded for the other.
        const QString text = b.name.toHtmlEscaped();
        l << QStringLiteral("<a href=\"") + hrefOf(b.name) + QStringLiteral("\" title=\"") + text +
                 QStringLiteral("\" download=\"") + text + QStringLiteral("\">")
          << QStringLiteral("<div class=\"list\">")
          << QStringLiteral("   <div  style=\"width:65%;font-size: 2rem;\">") + text + QStringLiteral("</div>")
          << QStringLiteral("   <div  style=\"width:20%\"> ") + b.date + QStringLiteral("</div>")
          << QStringLiteral("   <div  style=\"width:14%\"> ") + b.sizeText + QStringLiteral(" </div>")
          << QStringLiteral("</div>") << QStringLiteral("</a>");
    }
    // Closes the Box div opened above, then body and html.
    l << QStringLiteral("       </div>") << QStringLiteral("</body>") << QStringLiteral("</html>");
    return l.join(kCrLf) + kCrLf;
}

QString DownloadName(const QString &fileName)
{
    // The last dot splits off the extension: "a.b.mobi" gives the base "a.b" and ".mobi"; a name
    // without a dot is all base with no extension.
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString base = dot >= 0 ? fileName.left(dot) : fileName;
    const QString ext = dot >= 0 ? fileName.mid(dot) : QString();
    // Only the base is converted; the extension is appended unchanged, so the download keeps its
    // type.
    return ToPinyin(ToGbk(base), 255).trimmed() + ext;
}

namespace {

// The request's path without its query, percent-decoded once.
QString requestPath(const QString &rawPath)
{
    QString path = rawPath;
    // The query is cut before decoding, so an encoded %3F stays part of the name instead of
    // starting a query.
    if (const qsizetype q = path.indexOf(QLatin1Char('?')); q >= 0)
        path.truncate(q);
    // Decoding runs once: "%252F" becomes the literal text "%2F", never a slash, so a doubly
    // encoded separator cannot reach the name checks as one.
    return QUrl::fromPercentEncoding(path.toUtf8());
}

} // namespace

bool IsListingRequest(const QString &rawPath)
{
    // Makes the same decision as HandleBookRequest, so a caller can tell beforehand which kind of
    // answer a path gets.
    return !isDownloadPath(requestPath(rawPath));
}

BookResponse HandleBookRequest(const QString &rawPath, const QString &folder, const QString &range)
{
    BookResponse r;
    const QString path = requestPath(rawPath);

    // Any path without a book extension, the root and unknown pages alike, gets the listing with
    // status 200.
    if (!isDownloadPath(path)) {
        r.contentType = QStringLiteral("text/html;Charset=UTF-8");
        r.body = ListingPage(folder).toUtf8();
        return r;
    }

    // A book's name, one segment long: no subfolders, no way out of the
    // folder (parent segments, backslashes, absolute paths).
    const QString name = path.startsWith(QLatin1Char('/')) ? path.mid(1) : path;
    const QString root = QFileInfo(folder).canonicalFilePath();
    // Checked before the file system is touched: an empty name, a separator, a NUL, a dot segment
    // or a name the listing would not show gets 404, and so does every download when the folder
    // cannot be resolved.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
        name.contains(QChar(u'\0')) || name == QLatin1String("..") || name == QLatin1String(".") ||
        !isSharedName(name) || root.isEmpty())
        return TextAnswer(404, QByteArrayLiteral("Not Found"));
    const QString file = root + QLatin1Char('/') + name;
    const QFileInfo info(file);
    // exists() follows links, so a dangling link does not count as missing; it then fails
    // isSharedEntry. Either way the answer is the same 404.
    const bool missing = !info.exists() && !info.isSymLink();
    if (!missing && !isSharedEntry(info, root))
        return TextAnswer(404, QByteArrayLiteral("Not Found"));
    if (missing)
        return TextAnswer(404, QByteArrayLiteral("Not Found"));
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))   // there, but not to be read
        return TextAnswer(500, QStringLiteral("无法打开文件: %1").arg(name).toUtf8());
    // An empty file gets 200 with no file path and no body, so nothing is streamed.
    r.fileSize = f.size();
    if (r.fileSize == 0)
        return r;

    qint64 first = 0, last = r.fileSize - 1;
    switch (rangeOf(range, r.fileSize, first, last)) {
    case RangeAsk::PastTheEnd: {
        BookResponse past = TextAnswer(416, QByteArrayLiteral("Range Not Satisfiable"));
        past.fileSize = r.fileSize;
        // The 416 answer carries the size in Content-Range so the client can ask again within it.
        past.contentRange = QStringLiteral("bytes */%1").arg(r.fileSize);
        return past;
    }
    case RangeAsk::Part:
        r.status = 206;
        r.contentRange = QStringLiteral("bytes %1-%2/%3").arg(first).arg(last).arg(r.fileSize);
        break;
    case RangeAsk::Whole:
        // rangeOf may have written first before giving up on the header, so the whole span is set
        // again here.
        first = 0;
        last = r.fileSize - 1;
        break;
    }
    r.offset = first;
    // first and last are inclusive: 0 to 999 is 1000 bytes.
    r.length = last - first + 1;
    r.filePath = file;
    r.contentType = contentTypeFor(info.suffix());
    // The header names the pinyin form, while filePath keeps the real name on disk.
    r.disposition = QStringLiteral("attachment; filename=\"") + DownloadName(name) + QLatin1Char('"');
    return r;
}
