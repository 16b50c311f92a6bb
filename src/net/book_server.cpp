#include "net/book_server.h"

#include "net/opds_catalog.h"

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

// Downloads the kernel sends: the answer announced its length, and a file
// cut short meanwhile cannot make it good; sendfile then just stops sending
// and the client would wait until the idle time-out. A watch looks at each
// such file twice a second and shuts the connection of one that shrank, so
// the client learns at once that the download broke.
class DownloadWatch {
public:
    DownloadWatch() : thread_([this] { run(); }) {}
    ~DownloadWatch()
    {
        {
            std::lock_guard l(lock_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
        for (const auto &[c, w] : watched_)
            ::close(w.file);
    }
    // file: a descriptor of the watch's own; end: the byte the answer ends at.
    void Watch(const MHD_Connection *c, int socket, int file, off_t end)
    {
        std::lock_guard l(lock_);
        if (const auto it = watched_.find(c); it != watched_.end())
            ::close(it->second.file);
        watched_[c] = {socket, file, end};
    }
    // When the connection closes, before the server closes its socket.
    void Forget(const MHD_Connection *c)
    {
        std::lock_guard l(lock_);
        if (const auto it = watched_.find(c); it != watched_.end()) {
            ::close(it->second.file);
            watched_.erase(it);
        }
    }

private:
    struct Watched {
        int socket, file;
        off_t end;
    };
    void run()
    {
        std::unique_lock l(lock_);
        while (!wake_.wait_for(l, std::chrono::milliseconds(500), [this] { return stopping_; })) {
            for (auto it = watched_.begin(); it != watched_.end();) {
                struct stat st {};
                if (::fstat(it->second.file, &st) == 0 && st.st_size < it->second.end) {
                    ::shutdown(it->second.socket, SHUT_RDWR);
                    ::close(it->second.file);
                    it = watched_.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::unordered_map<const MHD_Connection *, Watched> watched_;
    std::thread thread_;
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
    DownloadWatch downloads;
};

void onConnection(void *cls, MHD_Connection *c, void **, MHD_ConnectionNotificationCode code)
{
    auto *serving = static_cast<Serving *>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        if (const MHD_ConnectionInfo *info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD))
            serving->deadlines.Opened(c, info->connect_fd);
    } else {
        serving->deadlines.Done(c);
        serving->downloads.Forget(c);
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

// The kernel sends the file (sendfile) straight from the page cache: no
// copy through this process. The server owns fd from here on, closing it
// with the answer.
MHD_Response *bookPartAnswer(int fd, const BookResponse &r)
{
    return MHD_create_response_from_fd_at_offset64(uint64_t(r.length), fd, uint64_t(r.offset));
}

// The catalogue for reading apps. The query's arguments arrive still
// percent-encoded (the server keeps escapes for the handler to decode).
MHD_Result opdsAnswer(MHD_Connection *c, const char *url, const QString &folder)
{
    QHash<QString, QString> args;
    for (const char *name : {"q", "page", "name"}) {
        const char *value = MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, name);
        if (!value)
            continue;
        QByteArray raw(value);
        raw.replace('+', ' ');
        args.insert(QString::fromLatin1(name), QUrl::fromPercentEncoding(raw));
    }
    const char *host = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
    return bufferAnswer(c, HandleOpdsRequest(QString::fromUtf8(url), args, folder,
                                             host ? QString::fromLatin1(host) : QString()));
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
        BookResponse refused = TextAnswer(405, QByteArrayLiteral("Method Not Allowed"));
        MHD_Response *response = MHD_create_response_from_buffer(size_t(refused.body.size()),
                                                                 const_cast<char *>(refused.body.constData()),
                                                                 MHD_RESPMEM_MUST_COPY);
        if (!response)
            return MHD_NO;
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD, POST");
        return queue(c, refused, response);
    }

    if (IsOpdsRequest(QString::fromUtf8(url)))
        return opdsAnswer(c, url, serving->folder);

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
        return bufferAnswer(c, TextAnswer(404, QByteArrayLiteral("Not Found")));
    MHD_Response *response = fd >= 0 ? bookPartAnswer(fd, r) : nullptr;
    if (!response) {
        if (fd >= 0)
            ::close(fd);
        return bufferAnswer(c, TextAnswer(500, QStringLiteral("无法打开文件: %1").arg(QFileInfo(r.filePath).fileName()).toUtf8()));
    }
    if (const MHD_ConnectionInfo *info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD)) {
        const int watched = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (watched >= 0)
            serving->downloads.Watch(c, info->connect_fd, watched, off_t(r.offset + r.length));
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

bool BookServer::Start(const QString &folder, int port, const QString &address)
{
    Stop();
    if (port < 0 || port > 65535)
        return false;
    sockaddr_in listenAt {};
    listenAt.sin_family = AF_INET;
    listenAt.sin_port = htons(uint16_t(port));
    listenAt.sin_addr.s_addr = htonl(INADDR_ANY);
    if (!address.isEmpty() && ::inet_pton(AF_INET, address.toLatin1().constData(), &listenAt.sin_addr) != 1)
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
        MHD_OPTION_SOCK_ADDR, reinterpret_cast<const sockaddr *>(&listenAt),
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

BookServer::WifiStatus BookServer::OpenWifi(const QString &folder, int port, const QString &address)
{
    Stop();
    const QString host = address.isEmpty() ? MachineAddress() : address;
    if (!Start(folder.trimmed(), port, address))
        return {address.isEmpty() ? QStringLiteral("端口%1已被占用，无法开启服务").arg(port)
                                  : QStringLiteral("无法在 %1:%2 上开启服务（地址不属于本机或端口已被占用）").arg(address).arg(port),
                {}};
    const QString shown = host + QLatin1Char(':') + QString::number(Port());
    return {QStringLiteral("设备上的浏览器请输入: ") + shown, shown};
}
