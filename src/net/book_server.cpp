#include "net/book_server.h"

#include "net/pinyin.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QUrl>

#include <httplib.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <fstream>
#include <netdb.h>
#include <thread>
#include <unistd.h>

namespace {

const QString kCrLf = QStringLiteral("\r\n");

bool isBookExtension(const QString &suffix)
{
    static const QStringList books{QStringLiteral("mobi"), QStringLiteral("pdf"), QStringLiteral("txt"),
                                   QStringLiteral("azw3")};
    return books.contains(suffix.toLower());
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
    return QStringLiteral("application/octet-stream");
}

QString hrefOf(const QString &name)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(name));
}

bool isDownloadPath(const QString &path)
{
    for (const char *ext : {".mobi", ".pdf", ".txt", ".azw3"})
        if (path.contains(QLatin1String(ext), Qt::CaseInsensitive))
            return true;
    return false;
}

// The file a download path names inside the folder, or empty when the path
// leads anywhere else (parent segments, backslashes, absolute paths, links
// pointing out).
QString resolveInside(const QString &folder, const QString &path)
{
    QString relative = path;
    if (relative.startsWith(QLatin1Char('/')))
        relative.remove(0, 1);
    if (relative.isEmpty() || relative.startsWith(QLatin1Char('/')) || relative.contains(QLatin1Char('\\')) ||
        relative.contains(QChar(u'\0')))
        return {};
    for (const QString &segment : relative.split(QLatin1Char('/')))
        if (segment == QLatin1String("..") || segment == QLatin1String("."))
            return {};
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (root.isEmpty())
        return {};
    const QString candidate = root + QLatin1Char('/') + relative;
    const QFileInfo info(candidate);
    if (!info.exists())
        return candidate;   // inside by construction; opening it fails with 500
    const QString real = info.canonicalFilePath();
    if (!real.startsWith(root + QLatin1Char('/')))
        return {};
    return real;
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

QList<SharedBook> ListSharedBooks(const QString &folder)
{
    QList<SharedBook> books;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QFileInfo &info : entries) {
        if (!isBookExtension(info.suffix()))
            continue;
        SharedBook b;
        b.name = info.fileName();
        QDateTime created = info.birthTime();
        if (!created.isValid())
            created = info.lastModified();
        b.date = created.toLocalTime().toString(QStringLiteral("yyyy-MM-dd"));
        b.size = info.size();
        b.sizeText = SizeText(b.size);
        b.format = info.suffix().toUpper();
        books << b;
    }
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

BookResponse HandleBookRequest(const QString &rawPath, const QString &folder)
{
    BookResponse r;
    QString path = rawPath;
    if (const qsizetype q = path.indexOf(QLatin1Char('?')); q >= 0)
        path.truncate(q);
    path = QUrl::fromPercentEncoding(path.toUtf8());

    if (!isDownloadPath(path)) {
        r.contentType = QStringLiteral("text/html;Charset=UTF-8");
        r.body = ListingPage(folder).toUtf8();
        return r;
    }

    const QString file = resolveInside(folder, path);
    if (file.isEmpty()) {
        r.status = 404;
        r.contentType = QStringLiteral("text/plain; charset=utf-8");
        r.body = QByteArrayLiteral("Not Found");
        return r;
    }
    QFile f(file);
    if (!QFileInfo(file).isFile() || !f.open(QIODevice::ReadOnly)) {
        r.status = 500;
        r.contentType = QStringLiteral("text/plain; charset=utf-8");
        r.body = QStringLiteral("无法打开文件: %1").arg(QFileInfo(path).fileName()).toUtf8();
        return r;
    }
    r.fileSize = f.size();
    if (r.fileSize == 0)
        return r;
    const QString name = QFileInfo(path).fileName();
    r.filePath = file;
    r.contentType = contentTypeFor(QFileInfo(name).suffix());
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

struct BookServer::Impl {
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    QString folder;
    int port = 0;
    mutable QMutex lock;
};

BookServer::BookServer() : d(std::make_unique<Impl>()) {}

BookServer::~BookServer()
{
    Stop();
}

namespace {

void answer(const httplib::Request &req, httplib::Response &res, const QString &folder)
{
    const QString raw = QString::fromStdString(req.target.empty() ? req.path : req.target);
    const BookResponse r = HandleBookRequest(raw, folder);
    res.status = r.status;
    if (r.filePath.isEmpty()) {
        res.set_content(r.body.constData(), size_t(r.body.size()), r.contentType.toStdString().c_str());
        return;
    }
    res.set_header("Content-Disposition", r.disposition.toStdString());
    const std::string path = QFile::encodeName(r.filePath).toStdString();
    auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
    res.set_content_provider(
        size_t(r.fileSize), r.contentType.toStdString(),
        [file](size_t offset, size_t length, httplib::DataSink &sink) {
            char buffer[64 * 1024];
            file->seekg(std::streamoff(offset));
            const size_t want = std::min(length, sizeof buffer);
            file->read(buffer, std::streamsize(want));
            const std::streamsize got = file->gcount();
            if (got <= 0)
                return false;
            return sink.write(buffer, size_t(got));
        });
}

} // namespace

bool BookServer::Start(const QString &folder, int port)
{
    Stop();
    auto server = std::make_unique<httplib::Server>();
    server->set_keep_alive_max_count(1);
    // Many devices at once: a large pool, so a slow download does not hold
    // up a listing.
    server->new_task_queue = [] { return new httplib::ThreadPool(64); };
    // Address reuse only: a port that another server listens on must fail
    // to bind, not be shared with it.
    server->set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    const QString shared = folder;
    auto handler = [shared](const httplib::Request &req, httplib::Response &res) { answer(req, res, shared); };
    server->Get(".*", handler);
    server->Post(".*", handler);

    int bound = port;
    if (port == 0)
        bound = server->bind_to_any_port("0.0.0.0");
    else if (!server->bind_to_port("0.0.0.0", port))
        bound = -1;
    if (bound <= 0)
        return false;

    QMutexLocker l(&d->lock);
    d->folder = folder;
    d->port = bound;
    d->server = std::move(server);
    httplib::Server *s = d->server.get();
    d->thread = std::thread([s] { s->listen_after_bind(); });
    // A stop that comes before the listener runs would not reach it.
    for (int waited = 0; !s->is_running() && waited < 5000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void BookServer::Stop()
{
    std::thread thread;
    std::unique_ptr<httplib::Server> server;
    {
        QMutexLocker l(&d->lock);
        if (!d->server)
            return;
        d->server->stop();
        thread = std::move(d->thread);
        server = std::move(d->server);
        d->port = 0;
    }
    if (thread.joinable())
        thread.join();
}

bool BookServer::IsRunning() const
{
    QMutexLocker l(&d->lock);
    return d->server != nullptr;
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

QString BookServer::OpenWifi(const QString &folder, int port)
{
    Stop();
    const QString address = MachineAddress();
    if (!Start(folder.trimmed(), port))
        return QStringLiteral("端口%1已被占用，无法开启服务").arg(port);
    return QStringLiteral("设备上的浏览器请输入: ") + address + QLatin1Char(':') + QString::number(Port());
}
