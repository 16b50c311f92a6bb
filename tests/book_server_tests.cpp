// The book server against what a hostile or careless client may send:
// downloads of files the listing does not show, byte ranges, slow heads and
// crowds of connections.

#include "net/book_server.h"
#include "test_support.h"

#include <QElapsedTimer>
#include <QDir>
#include <QFileInfo>

#include <httplib.h>

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

QByteArray numberedBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i % 251);
    return bytes;
}

} // namespace

TEST(BookLibrary, OnlyListedBooksAreServed)
{
    QTemporaryDir root;
    const QString dir = root.filePath("shared");
    QDir().mkpath(dir + "/sub");
    QDir().mkpath(dir + "/folder.txt");
    for (const char *name : {"book.txt", "UPPER.PDF", "Mixed.Azw3", "notes.txt.bak", "config.pdf.key", "sub/deep.txt",
                             "inside.bin"})
        writeBytes(dir + "/" + name, "bytes of " + QByteArray(name));
    writeBytes(root.filePath("outside.mobi"), "secret");
    QFile::link(root.filePath("outside.mobi"), dir + "/out-link.mobi");
    QFile::link(dir + "/inside.bin", dir + "/in-link.mobi");
    QFile::link(dir + "/gone.txt", dir + "/dangling.txt");

    QStringList listed;
    for (const SharedBook &b : ListSharedBooks(dir))
        listed << b.name;
    EXPECT_EQ(listed, (QStringList{"Mixed.Azw3", "UPPER.PDF", "book.txt", "in-link.mobi"}));
    const QString page = ListingPage(dir);
    EXPECT_FALSE(page.contains("out-link")) << "a link pointing out of the folder is not listed";

    const struct {
        const char *path;
        int status;
    } cases[] = {
        {"/book.txt", 200},
        {"/UPPER.PDF", 200},
        {"/Mixed.Azw3", 200},
        {"/in-link.mobi", 200},        // a link to a file inside the folder
        {"/notes.txt.bak", 404},       // ".txt" inside the name, not its extension
        {"/config.pdf.key", 404},
        {"/sub/deep.txt", 404},        // not directly in the folder
        {"/sub%2Fdeep.txt", 404},
        {"/out-link.mobi", 404},       // a link pointing out
        {"/dangling.txt", 404},
        {"/folder.txt", 404},          // a folder is no book
        {"/inside.bin?x=.txt", 200},   // the query is no part of the path: the listing
        {"/missing.txt", 404},         // a book that is not there
    };
    for (const auto &c : cases) {
        const BookResponse r = HandleBookRequest(c.path, dir);
        EXPECT_EQ(r.status, c.status) << c.path;
        if (c.status == 404) {
            EXPECT_TRUE(r.filePath.isEmpty()) << c.path;
            EXPECT_FALSE(r.body.contains("secret") || r.body.contains("bytes of")) << c.path;
        }
    }
    EXPECT_EQ(HandleBookRequest("/in-link.mobi", dir).length, QFileInfo(dir + "/inside.bin").size());
}

TEST(BookLibrary, AConversionInProgressShowsOnlyFinishedBooks)
{
    // What a conversion holds in the folder while it runs: the older book,
    // its temporary archive and the staging folder where the converter
    // writes the new .mobi.
    QTemporaryDir dir;
    writeBytes(dir.filePath("书.mobi"), "the older book");
    writeBytes(dir.filePath(".书.epub.4242-a1b2c3.kavor-part"), "half an archive");
    writeBytes(dir.filePath(".书.mobi.4242-a1b2c3.kavor-part"), "half a book");
    // Hidden books: the user's, and what names our records would have.
    writeBytes(dir.filePath(".hidden.mobi"), "a hidden book");
    writeBytes(dir.filePath(".书.kavor-owner.epub"), "not a book");
    QDir().mkpath(dir.filePath("xml"));
    writeBytes(dir.filePath("xml/书.mobi"), "half a book");
    QStringList listed;
    for (const SharedBook &b : ListSharedBooks(dir.path()))
        listed << b.name;
    EXPECT_EQ(listed, QStringList{"书.mobi"});
    EXPECT_FALSE(ListingPage(dir.path()).contains("kavor-part"));
    EXPECT_FALSE(ListingPage(dir.path()).contains(".hidden.mobi"));
    for (const char *path : {"/.书.mobi.4242-a1b2c3.kavor-part", "/xml/书.mobi", "/xml%2F书.mobi", "/.hidden.mobi",
                             "/%2Ehidden.mobi", "/.书.kavor-owner.epub"}) {
        const BookResponse r = HandleBookRequest(QString::fromUtf8(path), dir.path());
        EXPECT_NE(r.status, 200) << path;
        EXPECT_TRUE(r.filePath.isEmpty()) << path;
    }
}

TEST(BookLibrary, ByteRanges)
{
    QTemporaryDir dir;
    writeBytes(dir.filePath("book.mobi"), numberedBytes(1000));
    writeBytes(dir.filePath("empty.txt"), "");
    const struct {
        const char *range;
        int status;
        qint64 offset, length;
        const char *contentRange;
    } cases[] = {
        {"", 200, 0, 1000, ""},
        {"bytes=0-99", 206, 0, 100, "bytes 0-99/1000"},
        {"bytes=900-", 206, 900, 100, "bytes 900-999/1000"},
        {"bytes=-100", 206, 900, 100, "bytes 900-999/1000"},
        {"bytes=-5000", 206, 0, 1000, "bytes 0-999/1000"},
        {"bytes=990-5000", 206, 990, 10, "bytes 990-999/1000"},
        {"BYTES=7-7", 206, 7, 1, "bytes 7-7/1000"},
        {"bytes=1000-", 416, 0, 0, "bytes */1000"},
        {"bytes=5000-6000", 416, 0, 0, "bytes */1000"},
        {"bytes=-0", 416, 0, 0, "bytes */1000"},
        // Several ranges, overlapping or not, and ranges that do not parse:
        // the whole file, once.
        {"bytes=0-1,0-1", 200, 0, 1000, ""},
        {"bytes=0-99,200-299", 200, 0, 1000, ""},
        {"bytes=9-3", 200, 0, 1000, ""},
        {"bytes=abc-", 200, 0, 1000, ""},
        {"bytes=99999999999999999999-", 200, 0, 1000, ""},
        {"items=0-5", 200, 0, 1000, ""},
    };
    for (const auto &c : cases) {
        const BookResponse r = HandleBookRequest("/book.mobi", dir.path(), c.range);
        EXPECT_EQ(r.status, c.status) << c.range;
        EXPECT_EQ(r.contentRange, c.contentRange) << c.range;
        EXPECT_EQ(r.fileSize, 1000) << c.range;
        if (c.status != 416) {
            EXPECT_EQ(r.offset, c.offset) << c.range;
            EXPECT_EQ(r.length, c.length) << c.range;
            EXPECT_FALSE(r.filePath.isEmpty()) << c.range;
        } else {
            EXPECT_TRUE(r.filePath.isEmpty()) << c.range;
        }
    }
    const BookResponse empty = HandleBookRequest("/empty.txt", dir.path(), "bytes=0-10");
    EXPECT_EQ(empty.status, 200);
    EXPECT_TRUE(empty.body.isEmpty() && empty.filePath.isEmpty());
    const BookResponse listing = HandleBookRequest("/", dir.path(), "bytes=0-10");
    EXPECT_EQ(listing.status, 200);
    EXPECT_TRUE(listing.body.contains("book.mobi"));
}

namespace {

// A TCP connection to the server on loopback from a chosen source address
// (every 127.x.y.z address is this machine), so that tests can play several
// devices.
int connectFrom(const char *source, int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

bool sendText(int fd, const char *text)
{
    return ::send(fd, text, strlen(text), MSG_NOSIGNAL | MSG_DONTWAIT) == ssize_t(strlen(text));
}

// Whether the server closes the connection within limitMs, while the client
// keeps sending a header line every 100 ms. Answers read meanwhile are
// dropped.
bool closedWhileTrickling(int fd, int limitMs)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < limitMs) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char buffer[4096];
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
                return true;
        }
        sendText(fd, "X-Slow: still here\r\n");
    }
    return false;
}

// Many clients that keep sending their head a line at a time.
class SlowClients {
public:
    SlowClients(int port, int count, int addresses)
    {
        for (int i = 0; i < count; ++i) {
            // Paced as devices come: a burst would overflow a small listen
            // backlog and never reach the server.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const std::string source = "127.0.1." + std::to_string(1 + i % addresses);
            const int fd = connectFrom(source.c_str(), port);
            if (fd >= 0 && sendText(fd, "GET / HTTP/1.1\r\nHost: library\r\n"))
                fds_.push_back(fd);
        }
        thread_ = std::thread([this] {
            while (!stop_) {
                for (int fd : fds_)
                    sendText(fd, "X-Slow: still here\r\n");
                for (int i = 0; i < 5 && !stop_; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    ~SlowClients()
    {
        stop_ = true;
        thread_.join();
        for (int fd : fds_)
            ::close(fd);
    }
    size_t connected() const { return fds_.size(); }

private:
    std::vector<int> fds_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Served {
    QTemporaryDir dir;
    BookServer server;
    explicit Served(const BookServerLimits &limits = {})
    {
        server.SetLimits(limits);
        EXPECT_TRUE(server.Start(dir.path(), 0));
    }
    httplib::Client client(int timeoutSeconds = 10) const
    {
        httplib::Client c("127.0.0.1", server.Port());
        c.set_connection_timeout(timeoutSeconds, 0);
        c.set_read_timeout(timeoutSeconds, 0);
        return c;
    }
};

} // namespace

TEST(BookServer, RangesOverTheWire)
{
    Served s;
    const QByteArray book = numberedBytes(7000);
    writeBytes(s.dir.filePath("book.mobi"), book);
    httplib::Client c = s.client();

    auto part = c.Get("/book.mobi", {{"Range", "bytes=0-99"}});
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 0-99/7000");
    EXPECT_EQ(part->get_header_value("Content-Length"), "100");
    EXPECT_EQ(part->body, book.left(100).toStdString());
    auto tail = c.Get("/book.mobi", {{"Range", "bytes=6990-"}});
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->status, 206);
    EXPECT_EQ(tail->body, book.right(10).toStdString());

    auto past = c.Get("/book.mobi", {{"Range", "bytes=100000-"}});
    ASSERT_TRUE(past);
    EXPECT_EQ(past->status, 416);
    EXPECT_EQ(past->get_header_value("Content-Range"), "bytes */7000");
    EXPECT_LT(std::stoll(past->get_header_value("Content-Length")), 100);

    // Six hundred overlapping ranges: the file once, not six hundred times.
    std::string ranges = "bytes=0-";
    for (int i = 1; i < 600; ++i)
        ranges += ",0-";
    auto many = c.Get("/book.mobi", {{"Range", ranges}});
    ASSERT_TRUE(many);
    EXPECT_EQ(many->status, 200);
    EXPECT_EQ(many->get_header_value("Content-Length"), "7000");
    EXPECT_EQ(many->body, book.toStdString());

    // A conditional range cannot be checked here: the whole file.
    auto conditional = c.Get("/book.mobi", {{"Range", "bytes=0-99"}, {"If-Range", "\"some-etag\""}});
    ASSERT_TRUE(conditional);
    EXPECT_EQ(conditional->status, 200);
    EXPECT_EQ(conditional->body.size(), 7000u);

    for (const char *path : {"/notes.txt.bak", "/sub/deep.txt", "/missing.mobi"}) {
        auto r = c.Get(path);
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 404) << path;
    }
    auto put = c.Put("/book.mobi", "x", "text/plain");
    ASSERT_TRUE(put);
    EXPECT_EQ(put->status, 405);
}

TEST(BookServer, SlowClientsDoNotHoldUpOthers)
{
    Served s;
    writeBytes(s.dir.filePath("book.mobi"), "bytes");
    // More slow clients than the server has threads, spread over addresses
    // so that no one address reaches its cap.
    SlowClients slow(s.server.Port(), 300, 10);
    ASSERT_EQ(slow.connected(), 300u);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    httplib::Client c = s.client(3);
    for (int i = 0; i < 5; ++i) {
        auto listing = c.Get("/");
        ASSERT_TRUE(listing) << "request " << i << " not answered";
        EXPECT_EQ(listing->status, 200);
        auto book = c.Get("/book.mobi");
        ASSERT_TRUE(book);
        EXPECT_EQ(book->body, "bytes");
    }
}

TEST(BookServer, RequestHeadHasADeadline)
{
    BookServerLimits limits;
    limits.requestDeadline = std::chrono::milliseconds(600);
    Served s(limits);
    const int trickling = connectFrom("127.0.0.2", s.server.Port());
    const int silent = connectFrom("127.0.0.3", s.server.Port());
    ASSERT_GE(trickling, 0);
    ASSERT_GE(silent, 0);
    ASSERT_TRUE(sendText(trickling, "GET / HTTP/1.1\r\n"));
    // A head sent a line every 100 ms is never idle, yet it is cut off.
    EXPECT_TRUE(closedWhileTrickling(trickling, 5000));
    EXPECT_TRUE(closedWhileTrickling(silent, 1000));
    ::close(trickling);
    ::close(silent);

    // A request sent at once is answered; the deadline only covers reading it.
    writeBytes(s.dir.filePath("book.mobi"), "bytes");
    auto r = s.client().Get("/book.mobi");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "bytes");
}

TEST(BookServer, ABookThatShrinksMidDownloadEndsTheConnection)
{
    // The answer announced 64 MB (a sparse file); after the first bytes the
    // file is cut to 1 KB. The client must learn at once that the download
    // broke, not after the idle time-out of 30 s.
    Served s;
    constexpr qint64 kAnnounced = qint64(64) << 20;
    QFile book(s.dir.filePath("big.mobi"));
    ASSERT_TRUE(book.open(QIODevice::WriteOnly) && book.resize(kAnnounced));
    book.close();
    const int fd = connectFrom("127.0.0.5", s.server.Port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendText(fd, "GET /big.mobi HTTP/1.1\r\nHost: library\r\n\r\n"));
    std::string head;
    char buffer[64 * 1024];
    while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        ASSERT_GT(got, 0) << "the answer did not start";
        head.append(buffer, size_t(got));
    }
    EXPECT_NE(head.find("Content-Length: 67108864"), std::string::npos) << head.substr(0, head.find("\r\n\r\n"));
    ASSERT_TRUE(QFile::resize(s.dir.filePath("big.mobi"), 1024));

    QElapsedTimer t;
    t.start();
    qint64 received = qint64(head.size());
    bool ended = false;
    while (!ended && t.elapsed() < 10000) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0)
            received += got;
        else
            ended = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    }
    ::close(fd);
    EXPECT_TRUE(ended) << "the connection stayed open after the file shrank";
    EXPECT_LT(t.elapsed(), 5000);
    EXPECT_LT(received, kAnnounced);
}

TEST(BookServer, ConnectionsPerAddressAreCapped)
{
    BookServerLimits limits;
    limits.perAddress = 4;
    Served s(limits);
    std::vector<int> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(connectFrom("127.0.0.4", s.server.Port()));
        ASSERT_GE(held.back(), 0);
        ASSERT_TRUE(sendText(held.back(), "GET / HTTP/1.1\r\n"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int fifth = connectFrom("127.0.0.4", s.server.Port());
    ASSERT_GE(fifth, 0);   // the kernel accepts it; the server drops it
    EXPECT_TRUE(closedWhileTrickling(fifth, 2000));
    ::close(fifth);
    // The four still wait for the rest of their heads; other addresses are served.
    for (int fd : held) {
        pollfd p{fd, POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 0), 0);
    }
    auto r = s.client().Get("/");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    for (int fd : held)
        ::close(fd);
}

// The listing answer is kept between requests, yet always shows the folder
// as it is: books added, removed or renamed at once, a book rewritten in
// place within a second or so.
TEST(BookServer, ListingFollowsTheFolder)
{
    Served s;
    writeBytes(s.dir.filePath("一.mobi"), QByteArray(10, 'x'));
    httplib::Client c = s.client();
    auto page = [&c] {
        auto r = c.Get("/");
        EXPECT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->get_header_value("Content-Type"), "text/html;Charset=UTF-8");
        EXPECT_EQ(r->get_header_value("Connection"), "close");
        return QString::fromStdString(r->body);
    };
    EXPECT_EQ(page(), ListingPage(s.dir.path()));
    EXPECT_EQ(page(), ListingPage(s.dir.path()));
    writeBytes(s.dir.filePath("二.txt"), QByteArray(20, 'x'));
    EXPECT_TRUE(page().contains(QStringLiteral("二.txt")));
    ASSERT_TRUE(QFile::rename(s.dir.filePath("一.mobi"), s.dir.filePath("三.mobi")));
    const QString renamed = page();
    EXPECT_FALSE(renamed.contains(QStringLiteral("一.mobi")));
    EXPECT_TRUE(renamed.contains(QStringLiteral("三.mobi")));
    ASSERT_TRUE(QFile::remove(s.dir.filePath("二.txt")));
    EXPECT_EQ(page(), ListingPage(s.dir.path()));

    // Rewritten in place, the folder's times stay: the size shows once the
    // kept page is a second old.
    QFile book(s.dir.filePath("三.mobi"));
    ASSERT_TRUE(book.open(QIODevice::WriteOnly | QIODevice::Truncate));
    book.write(QByteArray(3000, 'y'));
    book.close();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_TRUE(page().contains(QStringLiteral("2.93 KB")));
    EXPECT_EQ(page(), ListingPage(s.dir.path()));
    auto head = c.Head("/");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_TRUE(head->body.empty());
}

namespace {

// The folder's books as QDir and QFileInfo tell them, a stat or two for
// each: what the listing reads with one stat per file.
QList<SharedBook> booksByFileInfo(const QString &folder)
{
    QList<SharedBook> books;
    const QString root = QFileInfo(folder).canonicalFilePath();
    // Hidden files (a name starting with a dot) are never shared.
    for (const QFileInfo &info : QDir(folder).entryInfoList(QDir::Files, QDir::Name)) {
        const QString suffix = info.suffix().toLower();
        if (!QStringList{"mobi", "pdf", "txt", "azw3", "epub"}.contains(suffix))
            continue;
        if (info.isSymLink() && !info.canonicalFilePath().startsWith(root + "/"))
            continue;
        if (!info.isFile())
            continue;
        QDateTime created = info.birthTime();
        if (!created.isValid())
            created = info.lastModified();
        books.append({info.fileName(), created.toLocalTime().toString("yyyy-MM-dd"), SizeText(info.size()),
                      info.suffix().toUpper(), info.size()});
    }
    return books;
}

} // namespace

TEST(BookLibrary, ListedAsQDirAndQFileInfoTellIt)
{
    QTemporaryDir dir, outside;
    const QString f = dir.path() + "/";
    const char *names[] = {"b.mobi", "A.txt", "a.TXT", ".hidden.pdf", "中文.azw3", "x.doc", "Z.Pdf", "~tilde.txt",
                           "noext", ".mobi", "空 格.mobi"};
    int k = 0;
    for (const char *name : names)
        writeBytes(f + QString::fromUtf8(name), QByteArray(100 * ++k, 'x'));
    ASSERT_TRUE(QDir(f).mkdir("dir.mobi"));
    writeBytes(outside.filePath("far.mobi"), "far");
    ASSERT_TRUE(QFile::link(f + "b.mobi", f + "link.mobi"));
    ASSERT_TRUE(QFile::link(outside.filePath("far.mobi"), f + "out.mobi"));
    ASSERT_TRUE(QFile::link(f + "gone.mobi", f + "broken.txt"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(f + "pipe.txt").constData(), 0600), 0);
    // An old file: its date is the modification time where the file
    // system keeps no birth time.
    QFile old(f + "old.txt");
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.setFileTime(QDateTime(QDate(2001, 2, 3), QTime(12, 0)), QFileDevice::FileModificationTime);
    old.close();

    const QList<SharedBook> got = ListSharedBooks(dir.path()), want = booksByFileInfo(dir.path());
    ASSERT_EQ(got.size(), want.size());
    ASSERT_GE(got.size(), 8);
    for (qsizetype i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].name, want[i].name);
        EXPECT_EQ(got[i].date, want[i].date) << got[i].name.toStdString();
        EXPECT_EQ(got[i].size, want[i].size) << got[i].name.toStdString();
        EXPECT_EQ(got[i].sizeText, want[i].sizeText) << got[i].name.toStdString();
        EXPECT_EQ(got[i].format, want[i].format) << got[i].name.toStdString();
    }
    EXPECT_TRUE(ListSharedBooks(f + "missing").isEmpty());
}

TEST(BookLibrary, EpubIsABookAndTheProgramsOwnFilesAreNot)
{
    QTemporaryDir dir;
    const struct {
        const char *name;
        bool listed;
    } files[] = {
        {"三体.epub", true},       {"三体.mobi", true},          {"notes.txt", true},
        {"ADList.txt", false},     {"三体.adlog.txt", false},    {"mobi_bug.txt", false},
        {".三体.epub.123-abc.kavor-part", false}, {"Kavor.ini", false},
    };
    for (const auto &f : files)
        writeBytes(dir.filePath(QString::fromUtf8(f.name)), "x");
    QStringList listed;
    for (const SharedBook &b : ListSharedBooks(dir.path()))
        listed << b.name;
    for (const auto &f : files)
        EXPECT_EQ(listed.contains(QString::fromUtf8(f.name)), f.listed) << f.name;
    EXPECT_EQ(HandleBookRequest(QStringLiteral("/ADList.txt"), dir.path()).status, 404);
    EXPECT_EQ(HandleBookRequest(QStringLiteral("/%E4%B8%89%E4%BD%93.epub"), dir.path()).status, 200);
}

TEST(BookServer, ListensOnTheOneAddressItIsGiven)
{
    QTemporaryDir dir;
    writeBytes(dir.filePath("book.mobi"), "book");
    BookServer server;
    ASSERT_TRUE(server.Start(dir.path(), 0, "127.0.0.1"));
    const auto reaches = [&](const char *address) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(server.Port()));
        inet_pton(AF_INET, address, &to.sin_addr);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0;
        ::close(fd);
        return ok;
    };
    EXPECT_TRUE(reaches("127.0.0.1"));
    EXPECT_FALSE(reaches("127.0.0.2"));   // the machine's, but not the one given
    const BookServer::WifiStatus status = server.OpenWifi(dir.path(), 0, "127.0.0.1");
    EXPECT_TRUE(status.address.startsWith("127.0.0.1:")) << status.text.toStdString();
    // An address that is no address, or not this machine's.
    EXPECT_FALSE(server.Start(dir.path(), 0, "not-an-address"));
    EXPECT_FALSE(server.Start(dir.path(), 0, "192.0.2.77"));
    EXPECT_TRUE(server.OpenWifi(dir.path(), 0, "192.0.2.77").address.isEmpty());
}
