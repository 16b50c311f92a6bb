#include "net/book_server.h"

#include "net/pinyin.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QUrl>

#include <microhttpd.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <mutex>
#include <net/if.h>
#include <netdb.h>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace {

const QString kCrLf = QStringLiteral("\r\n");

bool isBookExtension(const QString &suffix)
{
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

bool isSharedName(const QString &name)
{
    return isBookExtension(QFileInfo(name).suffix()) && !isProgramFile(name);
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

QString hrefOf(const QString &name)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(name));
}

bool isDownloadPath(const QString &path)
{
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
        if (target.isEmpty() || !target.startsWith(root + QLatin1Char('/')))
            return false;
    }
    return info.isFile();
}

// The byte range a Range header asks of a file, or why none is served. Only
// one range of the "bytes" unit is honoured: many ranges in one request could
// ask for the same bytes over and over.
enum class RangeAsk { Whole, Part, PastTheEnd };

RangeAsk rangeOf(const QString &header, qint64 size, qint64 &first, qint64 &last)
{
    const QString value = header.trimmed();
    if (size <= 0 || !value.startsWith(QLatin1String("bytes="), Qt::CaseInsensitive))
        return RangeAsk::Whole;
    const QString asked = value.mid(6).trimmed();
    const qsizetype dash = asked.indexOf(QLatin1Char('-'));
    if (dash < 0 || asked.contains(QLatin1Char(',')))
        return RangeAsk::Whole;
    const auto number = [](const QString &digits, qint64 &out) {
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
        last = std::min(end, size - 1);
    }
    return first < size ? RangeAsk::Part : RangeAsk::PastTheEnd;
}

BookResponse textAnswer(int status, const QByteArray &text)
{
    BookResponse r;
    r.status = status;
    r.contentType = QStringLiteral("text/plain; charset=utf-8");
    r.body = text;
    return r;
}

} // namespace

QString SizeText(qint64 bytes)
{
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
    if (localtime_r(&when, &local)) {
        char day[40];   // wide enough for any int field: no truncation warning
        std::snprintf(day, sizeof day, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
        b.date = QString::fromLatin1(day);
    }
    b.size = size;
    b.sizeText = SizeText(size);
    b.format = QFileInfo(name).suffix().toUpper();
    return b;
}

SharedBook bookOf(const QFileInfo &info)
{
    SharedBook b;
    b.name = info.fileName();
    QDateTime created = info.birthTime();
    if (!created.isValid())
        created = info.lastModified();
    b.date = created.toLocalTime().toString(QStringLiteral("yyyy-MM-dd"));
    b.size = info.size();
    b.sizeText = SizeText(b.size);
    b.format = info.suffix().toUpper();
    return b;
}

} // namespace

QList<SharedBook> ListSharedBooks(const QString &folder)
{
    QList<SharedBook> books;
    const QString root = QFileInfo(folder).canonicalFilePath();
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return books;
    ::tzset();   // the time zone, read once for the whole list
    const int at = ::dirfd(dir);
    while (const dirent *e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        const QString name = QFile::decodeName(e->d_name);
        if (!isSharedName(name))
            continue;
        if (e->d_type == DT_REG) {
            struct statx st {};
            if (::statx(at, e->d_name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_BTIME, &st) != 0 ||
                !S_ISREG(st.stx_mode))
                continue;
            books << bookOf(name, qint64(st.stx_size), st.stx_btime, st.stx_mask, st.stx_mtime);
        } else if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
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
        QStringLiteral("    <!--   标题栏目-->"),
        QStringLiteral("    <div class=\"top\">"),
        QStringLiteral("        <div class=\"top1\" style=\"width:65%\"> 文件名称</div>"),
        QStringLiteral("        <div class=\"top1\" style=\"width:20%\"> 创建时间</div>"),
        QStringLiteral("        <div class=\"top1\" style=\"width:14%\"> 大小 </div>"),
        QStringLiteral("    </div>"),
    };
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
    l << QStringLiteral("       </div>") << QStringLiteral("</body>") << QStringLiteral("</html>");
    return l.join(kCrLf) + kCrLf;
}

QString DownloadName(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString base = dot >= 0 ? fileName.left(dot) : fileName;
    const QString ext = dot >= 0 ? fileName.mid(dot) : QString();
    return ToPinyin(ToGbk(base), 255).trimmed() + ext;
}

namespace {

// The request's path without its query, percent-decoded once.
QString requestPath(const QString &rawPath)
{
    QString path = rawPath;
    if (const qsizetype q = path.indexOf(QLatin1Char('?')); q >= 0)
        path.truncate(q);
    return QUrl::fromPercentEncoding(path.toUtf8());
}

} // namespace

bool IsListingRequest(const QString &rawPath)
{
    return !isDownloadPath(requestPath(rawPath));
}

BookResponse HandleBookRequest(const QString &rawPath, const QString &folder, const QString &range)
{
    BookResponse r;
    const QString path = requestPath(rawPath);

    if (!isDownloadPath(path)) {
        r.contentType = QStringLiteral("text/html;Charset=UTF-8");
        r.body = ListingPage(folder).toUtf8();
        return r;
    }

    // A book's name, one segment long: no subfolders, no way out of the
    // folder (parent segments, backslashes, absolute paths).
    const QString name = path.startsWith(QLatin1Char('/')) ? path.mid(1) : path;
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
        name.contains(QChar(u'\0')) || name == QLatin1String("..") || name == QLatin1String(".") ||
        !isSharedName(name) || root.isEmpty())
        return textAnswer(404, QByteArrayLiteral("Not Found"));
    const QString file = root + QLatin1Char('/') + name;
    const QFileInfo info(file);
    const bool missing = !info.exists() && !info.isSymLink();
    if (!missing && !isSharedEntry(info, root))
        return textAnswer(404, QByteArrayLiteral("Not Found"));
    if (missing)
        return textAnswer(404, QByteArrayLiteral("Not Found"));
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))   // there, but not to be read
        return textAnswer(500, QStringLiteral("无法打开文件: %1").arg(name).toUtf8());
    r.fileSize = f.size();
    if (r.fileSize == 0)
        return r;

    qint64 first = 0, last = r.fileSize - 1;
    switch (rangeOf(range, r.fileSize, first, last)) {
    case RangeAsk::PastTheEnd: {
        BookResponse past = textAnswer(416, QByteArrayLiteral("Range Not Satisfiable"));
        past.fileSize = r.fileSize;
        past.contentRange = QStringLiteral("bytes */%1").arg(r.fileSize);
        return past;
    }
    case RangeAsk::Part:
        r.status = 206;
        r.contentRange = QStringLiteral("bytes %1-%2/%3").arg(first).arg(last).arg(r.fileSize);
        break;
    case RangeAsk::Whole:
        first = 0;
        last = r.fileSize - 1;
        break;
    }
    r.offset = first;
    r.length = last - first + 1;
    r.filePath = file;
    r.contentType = contentTypeFor(info.suffix());
    r.disposition = QStringLiteral("attachment; filename=\"") + DownloadName(name) + QLatin1Char('"');
    return r;
}

QString MachineAddress()
{
    // The host name first, as a phone on the same network knows it; many
    // systems map that name to a loopback address, which no other device can
    // reach, so an interface's address is taken instead then.
    QString loopback;
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0) {
        host[31] = '\0';
        addrinfo hints{};
        hints.ai_family = AF_INET;
        addrinfo *found = nullptr;
        if (getaddrinfo(host, nullptr, &hints, &found) == 0) {
            for (addrinfo *a = found; a; a = a->ai_next) {
                const auto *in = reinterpret_cast<const sockaddr_in *>(a->ai_addr);
                char text[INET_ADDRSTRLEN] = {};
                if (!inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
                    continue;
                if ((ntohl(in->sin_addr.s_addr) >> 24) != 127) {
                    freeaddrinfo(found);
                    return QString::fromLatin1(text);
                }
                if (loopback.isEmpty())
                    loopback = QString::fromLatin1(text);
            }
            freeaddrinfo(found);
        }
    }
    ifaddrs *interfaces = nullptr;
    if (getifaddrs(&interfaces) == 0) {
        for (ifaddrs *i = interfaces; i; i = i->ifa_next) {
            if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_LOOPBACK) ||
                !(i->ifa_flags & IFF_UP))
                continue;
            char text[INET_ADDRSTRLEN] = {};
            const auto *in = reinterpret_cast<const sockaddr_in *>(i->ifa_addr);
            if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) {
                freeifaddrs(interfaces);
                return QString::fromLatin1(text);
            }
        }
        freeifaddrs(interfaces);
    }
    return loopback;
}

namespace {

using Clock = std::chrono::steady_clock;

// Connections whose request is not yet read in full, with the time each was
// accepted. A client that sends its head a line every second never falls
// idle long enough for the idle time-out; once its deadline passes its socket
// is shut, and the server drops the connection at its next turn.
class RequestDeadlines {
public:
    explicit RequestDeadlines(std::chrono::milliseconds limit) : limit_(limit), thread_([this] { run(); }) {}
    ~RequestDeadlines()
    {
        {
            std::lock_guard l(lock_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    void Opened(const MHD_Connection *c, int fd)
    {
        std::lock_guard l(lock_);
        open_[c] = {fd, Clock::now() + limit_};
    }
    // Called when the request is answered, and when the connection closes,
    // before the server closes its socket: a socket still listed here is open.
    void Done(const MHD_Connection *c)
    {
        std::lock_guard l(lock_);
        open_.erase(c);
    }

private:
    struct Pending {
        int fd;
        Clock::time_point deadline;
    };
    void run()
    {
        const auto tick = std::clamp<std::chrono::milliseconds>(limit_ / 10, std::chrono::milliseconds(20),
                                                                 std::chrono::milliseconds(250));
        std::unique_lock l(lock_);
        while (!wake_.wait_for(l, tick, [this] { return stopping_; })) {
            const Clock::time_point now = Clock::now();
            for (auto it = open_.begin(); it != open_.end();) {
                if (it->second.deadline <= now) {
                    ::shutdown(it->second.fd, SHUT_RDWR);
                    it = open_.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }

    const std::chrono::milliseconds limit_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::unordered_map<const MHD_Connection *, Pending> open_;
    std::thread thread_;   // last: it starts once the rest is in place
};

// The answer to a listing request, made once per state of the folder and
// queued on any number of connections. Adding, removing or renaming a book
// changes the folder's times; a book rewritten in place does not, so the
// page is also made anew once it is a second old.
class ListingCache {
public:
    explicit ListingCache(const QString &folder) : folder_(folder), path_(QFile::encodeName(folder)) {}
    ~ListingCache()
    {
        if (response_)
            MHD_destroy_response(response_);
    }
    // Queues the listing's answer on the connection. The cache keeps one
    // reference to the answer; queueing takes another, under the lock, so
    // that an answer being replaced is never freed while it is queued.
    MHD_Result Queue(MHD_Connection *c, MHD_Response *(*make)(const QByteArray &page))
    {
        struct stat st {};
        const bool known = ::stat(path_.constData(), &st) == 0;
        const Clock::time_point now = Clock::now();
        std::lock_guard l(lock_);
        const bool fresh = known && response_ && now - madeAt_ < std::chrono::seconds(1) &&
                           st.st_dev == state_.st_dev && st.st_ino == state_.st_ino &&
                           st.st_mtim.tv_sec == state_.st_mtim.tv_sec && st.st_mtim.tv_nsec == state_.st_mtim.tv_nsec &&
                           st.st_ctim.tv_sec == state_.st_ctim.tv_sec && st.st_ctim.tv_nsec == state_.st_ctim.tv_nsec;
        if (!fresh) {
            MHD_Response *made = make(ListingPage(folder_).toUtf8());
            if (!made)
                return MHD_NO;
            if (response_)
                MHD_destroy_response(response_);
            response_ = made;
            state_ = st;
            madeAt_ = now;
            if (!known)   // made again at the next request
                madeAt_ = now - std::chrono::hours(1);
        }
        return MHD_queue_response(c, MHD_HTTP_OK, response_);
    }

private:
    const QString folder_;
    const QByteArray path_;
    std::mutex lock_;
    MHD_Response *response_ = nullptr;
    struct stat state_ {};
    Clock::time_point madeAt_;
};

// What the server's threads share while it runs.
struct Serving {
    Serving(const QString &shared, std::chrono::milliseconds deadline)
        : folder(shared), deadlines(deadline), listing(shared) {}
    const QString folder;
    RequestDeadlines deadlines;
    ListingCache listing;
};

void onConnection(void *cls, MHD_Connection *c, void **, MHD_ConnectionNotificationCode code)
{
    auto *serving = static_cast<Serving *>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        if (const MHD_ConnectionInfo *info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD))
            serving->deadlines.Opened(c, info->connect_fd);
    } else {
        serving->deadlines.Done(c);
    }
}

// The handler decodes the path itself, exactly once.
size_t keepEscapes(void *, MHD_Connection *, char *s)
{
    return std::strlen(s);
}

void addHeader(MHD_Response *response, const char *name, const QString &value)
{
    if (!value.isEmpty())
        MHD_add_response_header(response, name, value.toUtf8().constData());
}

void addHeaders(const BookResponse &r, MHD_Response *response)
{
    addHeader(response, MHD_HTTP_HEADER_CONTENT_TYPE, r.contentType);
    addHeader(response, MHD_HTTP_HEADER_CONTENT_DISPOSITION, r.disposition);
    addHeader(response, MHD_HTTP_HEADER_CONTENT_RANGE, r.contentRange);
    if (!r.filePath.isEmpty() || r.status == 416)
        MHD_add_response_header(response, MHD_HTTP_HEADER_ACCEPT_RANGES, "bytes");
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
}

MHD_Result queue(MHD_Connection *c, const BookResponse &r, MHD_Response *response)
{
    addHeaders(r, response);
    const MHD_Result queued = MHD_queue_response(c, unsigned(r.status), response);
    MHD_destroy_response(response);
    return queued;
}

MHD_Result bufferAnswer(MHD_Connection *c, const BookResponse &r)
{
    MHD_Response *response = MHD_create_response_from_buffer(size_t(r.body.size()), const_cast<char *>(r.body.constData()),
                                                             MHD_RESPMEM_MUST_COPY);
    return response ? queue(c, r, response) : MHD_NO;
}

// The part of a book a download sends, read as the connection takes it.
struct BookPart {
    int fd = -1;
    uint64_t offset = 0;
    uint64_t length = 0;
};

// The answer announced its length; a file that shrank or fails to read
// cannot make it good, and a client waiting for the missing bytes would sit
// idle until its time-out. Ending with an error closes the connection now.
ssize_t readBookPart(void *cls, uint64_t pos, char *buffer, size_t max)
{
    const auto *part = static_cast<BookPart *>(cls);
    if (pos >= part->length)
        return MHD_CONTENT_READER_END_OF_STREAM;
    const size_t want = size_t(std::min<uint64_t>(max, part->length - pos));
    ssize_t got;
    do {
        got = ::pread(part->fd, buffer, want, off_t(part->offset + pos));
    } while (got < 0 && errno == EINTR);
    return got > 0 ? got : ssize_t(MHD_CONTENT_READER_END_WITH_ERROR);
}

void freeBookPart(void *cls)
{
    auto *part = static_cast<BookPart *>(cls);
    ::close(part->fd);
    delete part;
}

MHD_Response *bookPartAnswer(int fd, const BookResponse &r)
{
    auto *part = new BookPart{fd, uint64_t(r.offset), uint64_t(r.length)};
    MHD_Response *response =
        MHD_create_response_from_callback(part->length, 64 * 1024, &readBookPart, part, &freeBookPart);
    if (!response)
        delete part;   // the caller still owns fd
    return response;
}

MHD_Result onRequest(void *cls, MHD_Connection *c, const char *url, const char *method, const char *,
                     const char *, size_t *uploadSize, void **state)
{
    static int headSeen;
    auto *serving = static_cast<Serving *>(cls);
    if (*state == nullptr) {   // the head is in; a body, if any, follows
        *state = &headSeen;
        return MHD_YES;
    }
    if (*uploadSize != 0) {    // request bodies are not used
        *uploadSize = 0;
        return MHD_YES;
    }
    serving->deadlines.Done(c);

    const std::string_view verb(method);
    if (verb != MHD_HTTP_METHOD_GET && verb != MHD_HTTP_METHOD_HEAD && verb != MHD_HTTP_METHOD_POST) {
        BookResponse refused = textAnswer(405, QByteArrayLiteral("Method Not Allowed"));
        MHD_Response *response = MHD_create_response_from_buffer(size_t(refused.body.size()),
                                                                 const_cast<char *>(refused.body.constData()),
                                                                 MHD_RESPMEM_MUST_COPY);
        if (!response)
            return MHD_NO;
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD, POST");
        return queue(c, refused, response);
    }

    if (IsListingRequest(QString::fromUtf8(url))) {
        return serving->listing.Queue(c, [](const QByteArray &page) {
            BookResponse r;
            r.contentType = QStringLiteral("text/html;Charset=UTF-8");
            MHD_Response *made =
                MHD_create_response_from_buffer(size_t(page.size()), const_cast<char *>(page.constData()),
                                                MHD_RESPMEM_MUST_COPY);
            if (made)
                addHeaders(r, made);
            return made;
        });
    }

    // A conditional range cannot be checked (the server gives no validators):
    // the whole file is the safe answer.
    const char *range = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_RANGE);
    const char *ifRange = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_IF_RANGE);
    BookResponse r = HandleBookRequest(QString::fromUtf8(url), serving->folder,
                                       range && !ifRange ? QString::fromLatin1(range) : QString());
    if (r.filePath.isEmpty())
        return bufferAnswer(c, r);
    const int fd = ::open(QFile::encodeName(r.filePath).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT)   // removed since it was looked at
        return bufferAnswer(c, textAnswer(404, QByteArrayLiteral("Not Found")));
    MHD_Response *response = fd >= 0 ? bookPartAnswer(fd, r) : nullptr;
    if (!response) {
        if (fd >= 0)
            ::close(fd);
        return bufferAnswer(c, textAnswer(500, QStringLiteral("无法打开文件: %1").arg(QFileInfo(r.filePath).fileName()).toUtf8()));
    }
    return queue(c, r, response);
}

// Room for every connection the server may hold, within what the system
// lets the process have.
unsigned connectionRoom(unsigned wanted)
{
    constexpr rlim_t kReserve = 128;   // the program's own files
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0)
        return std::min(wanted, 512u);
    if (files.rlim_cur != RLIM_INFINITY && files.rlim_cur < wanted + kReserve) {
        rlimit raised = files;
        raised.rlim_cur = files.rlim_max == RLIM_INFINITY ? wanted + kReserve
                                                          : std::min<rlim_t>(files.rlim_max, wanted + kReserve);
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            files = raised;
    }
    if (files.rlim_cur == RLIM_INFINITY)
        return wanted;
    return unsigned(std::clamp<rlim_t>(files.rlim_cur > kReserve ? files.rlim_cur - kReserve : 16, 16, wanted));
}

} // namespace

struct BookServer::Impl {
    MHD_Daemon *daemon = nullptr;
    std::unique_ptr<Serving> serving;
    BookServerLimits limits;
    QString folder;
    int port = 0;
    mutable QMutex lock;
};

BookServer::BookServer() : d(std::make_unique<Impl>()) {}

BookServer::~BookServer()
{
    Stop();
}

void BookServer::SetLimits(const BookServerLimits &limits)
{
    QMutexLocker l(&d->lock);
    d->limits = limits;
}

bool BookServer::Start(const QString &folder, int port)
{
    Stop();
    if (port < 0 || port > 65535)
        return false;
    BookServerLimits limits;
    {
        QMutexLocker l(&d->lock);
        limits = d->limits;
    }
    auto serving = std::make_unique<Serving>(folder, limits.requestDeadline);
    // One thread per core or two: the listing page is built on them, while
    // waiting on sockets costs none.
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    // Address reuse only (the library's default): a port that another server
    // listens on must fail to bind, not be shared with it.
    MHD_Daemon *daemon = MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL, uint16_t(port), nullptr, nullptr, &onRequest, serving.get(),
        MHD_OPTION_CONNECTION_LIMIT, connectionRoom(std::max(limits.connections, 1u)),
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, std::max(limits.perAddress, 1u),
        MHD_OPTION_CONNECTION_TIMEOUT, unsigned(std::max<qint64>(limits.idleTimeout.count(), 1)),
        MHD_OPTION_THREAD_POOL_SIZE, threads,
        MHD_OPTION_LISTEN_BACKLOG_SIZE, 1024u,
        MHD_OPTION_NOTIFY_CONNECTION, &onConnection, serving.get(),
        MHD_OPTION_UNESCAPE_CALLBACK, &keepEscapes, nullptr,
        MHD_OPTION_END);
    if (!daemon)
        return false;
    const MHD_DaemonInfo *bound = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT);
    QMutexLocker l(&d->lock);
    d->daemon = daemon;
    d->serving = std::move(serving);
    d->folder = folder;
    d->port = bound ? bound->port : port;
    return true;
}

void BookServer::Stop()
{
    MHD_Daemon *daemon = nullptr;
    std::unique_ptr<Serving> serving;
    {
        QMutexLocker l(&d->lock);
        daemon = std::exchange(d->daemon, nullptr);
        serving = std::move(d->serving);
        d->port = 0;
    }
    if (daemon)
        MHD_stop_daemon(daemon);   // drops the open connections
}

bool BookServer::IsRunning() const
{
    QMutexLocker l(&d->lock);
    return d->daemon != nullptr;
}

int BookServer::Port() const
{
    QMutexLocker l(&d->lock);
    return d->port;
}

QString BookServer::Folder() const
{
    QMutexLocker l(&d->lock);
    return d->folder;
}

BookServer::WifiStatus BookServer::OpenWifi(const QString &folder, int port)
{
    Stop();
    const QString host = MachineAddress();
    if (!Start(folder.trimmed(), port))
        return {QStringLiteral("端口%1已被占用，无法开启服务").arg(port), {}};
    const QString address = host + QLatin1Char(':') + QString::number(Port());
    return {QStringLiteral("设备上的浏览器请输入: ") + address, address};
}
