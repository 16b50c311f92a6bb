#include "model/book_state.h"
#include "net/cover_search.h"
#include "net/web_requests.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <net/if.h>
#include <sys/ioctl.h>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// Servers that break the rules of HTTP on purpose: heads that never end or
// are far too long, answers that trickle. Written on raw sockets, since a
// real server library would refuse to send them.

namespace {

bool sendAll(int fd, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// A loopback server that reads each request's head and lets the test write
// whatever it likes back, one connection after the other.
class RawServer {
public:
    using Answer = std::function<void(int fd, const std::string &request, const std::atomic<bool> &stopping)>;

    explicit RawServer(Answer answer) : answer_(std::move(answer))
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(listener_, 8);
        ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~RawServer()
    {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    QString url(const char *path = "/doc") const { return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path); }

private:
    void run()
    {
        for (;;) {
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0 || stopping_) {
                if (fd >= 0)
                    ::close(fd);
                return;
            }
            // The whole head is read, so that closing never resets the
            // connection under an answer the client is still reading.
            std::string request;
            char chunk[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0)
                    break;
                request.append(chunk, size_t(n));
            }
            answer_(fd, request, stopping_);
            ::shutdown(fd, SHUT_WR);
            ::close(fd);
        }
    }

    Answer answer_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// An answer sent a piece at a time, 100 ms apart, for at most six seconds:
// its head a header line at a time, or a proper head and then its body a
// byte at a time.
RawServer::Answer trickling(bool slowHead)
{
    return [slowHead](int fd, const std::string &, const std::atomic<bool> &stopping) {
        sendAll(fd, slowHead ? "HTTP/1.1 200 OK\r\n"
                             : "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100000\r\n\r\n");
        QElapsedTimer t;
        t.start();
        while (!stopping && t.elapsed() < 6000 && sendAll(fd, slowHead ? "X-Slow: yes\r\n" : "x"))
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (slowHead)
            sendAll(fd, "Content-Length: 4\r\n\r\nlate");
    };
}

std::string headerLines(int count, size_t width)
{
    std::string lines;
    for (int i = 0; i < count; ++i)
        lines += "X-Pad-" + std::to_string(i) + ": " + std::string(width, 'p') + "\r\n";
    return lines;
}

} // namespace

TEST(WebRequests, SlowAnswersEndAtTheDeadline)
{
    SetWebTimeout(std::chrono::milliseconds(1000));
    for (const bool slowHead : {true, false}) {
        RawServer server(trickling(slowHead));
        QElapsedTimer t;
        t.start();
        EXPECT_EQ(WebGetText(server.url()), QString()) << "slow head " << slowHead;
        EXPECT_LT(t.elapsed(), 3000) << "slow head " << slowHead;
        QByteArray stream;
        t.restart();
        EXPECT_FALSE(WebGetStream(server.url(), stream)) << "slow head " << slowHead;
        EXPECT_TRUE(stream.isEmpty());
        EXPECT_LT(t.elapsed(), 3000) << "slow head " << slowHead;
    }
    SetWebTimeout(std::chrono::seconds(10));
}

TEST(WebRequests, HeadsBeyondTheirLimitFailCleanly)
{
    const std::string ok = "Content-Length: 2\r\n\r\nok";
    const struct {
        const char *what;
        std::string answer;
        bool served;
    } cases[] = {
        {"a status line of 7 KB", "HTTP/1.1 200 " + std::string(7000, 'r') + "\r\n" + ok, true},
        {"a head of 60 KB", "HTTP/1.1 200 OK\r\n" + headerLines(590, 90) + ok, true},
        {"a status line of 30 KB", "HTTP/1.1 200 " + std::string(30000, 'r') + "\r\n" + ok, false},
        {"a status line of 200 KB", "HTTP/1.1 200 " + std::string(200000, 'r') + "\r\n" + ok, false},
        {"30 KB of no status at all", std::string(30000, '<') + "\r\n\r\nok", false},
        {"one header line of 70 KB", "HTTP/1.1 200 OK\r\nX-Big: " + std::string(70000, 'b') + "\r\n" + ok, false},
        {"a thousand header lines", "HTTP/1.1 200 OK\r\n" + headerLines(1000, 90) + ok, false},
        {"a length that is no number", "HTTP/1.1 200 OK\r\nContent-Length: lots\r\n\r\nok", false},
    };
    RawServer server([&cases](int fd, const std::string &request, const std::atomic<bool> &) {
        // The request line names the case: GET /<index> HTTP/1.1
        const size_t index = std::stoul(request.substr(5));
        if (index < std::size(cases))
            sendAll(fd, cases[index].answer);
    });
    SetWebTimeout(std::chrono::seconds(20));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto &c = cases[i];
        const QString url = server.url(("/" + std::to_string(i)).c_str());
        QElapsedTimer t;
        t.start();
        EXPECT_EQ(WebGetText(url), c.served ? QStringLiteral("ok") : QString()) << c.what;
        QByteArray stream("old");
        EXPECT_EQ(WebGetStream(url, stream), c.served) << c.what;
        EXPECT_EQ(stream, c.served ? QByteArray("ok") : QByteArray()) << c.what;
        EXPECT_LT(t.elapsed(), 5000) << c.what << ": ended by the deadline, not the limit";
    }
    SetWebTimeout(std::chrono::seconds(10));
}

TEST(WebRequests, EndlessHeaderLinesStopAtTheHeadLimit)
{
    // Header lines as fast as the connection takes them: the client must
    // give up after its 64 KB, not hold on until the deadline. What the
    // server got out before the connection closed is what sat in the two
    // sockets' buffers plus the client's share.
    std::atomic<qint64> sent{0};
    RawServer server([&sent](int fd, const std::string &, const std::atomic<bool> &stopping) {
        sent = 0;
        const std::string block = "HTTP/1.1 200 OK\r\n" + headerLines(100, 200);
        for (std::string piece = block; !stopping && sendAll(fd, piece); piece = headerLines(100, 200))
            sent += qint64(piece.size());
    });
    SetWebTimeout(std::chrono::seconds(30));
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(WebGetText(server.url()), QString());
    QByteArray stream;
    EXPECT_FALSE(WebGetStream(server.url(), stream));
    EXPECT_LT(t.elapsed(), 5000);
    EXPECT_LT(sent.load(), qint64(32) << 20);
    SetWebTimeout(std::chrono::seconds(10));
}

TEST(WebRequests, RedirectsStayOnTheWeb)
{
    RawServer server([](int fd, const std::string &request, const std::atomic<bool> &) {
        const std::string target = request.substr(4, request.find(' ', 4) - 4);
        if (target == "/doc")
            sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\ndoc");
        else if (target == "/web")
            sendAll(fd, "HTTP/1.1 302 Found\r\nLocation: /doc\r\nContent-Length: 0\r\n\r\n");
        else if (target == "/file")
            sendAll(fd, "HTTP/1.1 302 Found\r\nLocation: file:///etc/hostname\r\nContent-Length: 0\r\n\r\n");
        else
            sendAll(fd, "HTTP/1.1 302 Found\r\nLocation: ftp://127.0.0.1/x\r\nContent-Length: 0\r\n\r\n");
    });
    EXPECT_EQ(WebGetText(server.url("/web")), "doc");
    EXPECT_EQ(WebGetText(server.url("/file")), QString());
    EXPECT_EQ(WebGetText(server.url("/ftp")), QString());
}

TEST(WebRequests, NameLookUpCanBeCutOffAtTheDeadline)
{
    // A look-up on the calling thread cannot be interrupted without signals,
    // which a program with threads cannot use.
    EXPECT_TRUE(WebLookupHasDeadline());
}

namespace {

// Brings up the loopback interface of a fresh network namespace.
bool loopbackUp()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request {};
    std::strcpy(request.ifr_name, "lo");
    const bool ok = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                    (request.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &request) == 0);
    if (fd >= 0)
        ::close(fd);
    return ok;
}

class SilentCoverView final : public CoverSearchView {
public:
    void ShowBusy(bool) override {}
    void ClearThumbnails() override {}
    void AddThumbnail(const QImage &) override {}
    void ShowStrip() override {}
};

} // namespace

// Run by NameServersThatNeverAnswer inside a private mount and network
// namespace whose resolv.conf names a server on the loopback that never
// answers: the resolver alone would wait 30 s per attempt.
TEST(WebDeadlineBlackholed, Child)
{
    if (qgetenv("KAVOR_BLACKHOLED_CHILD") != "1")
        GTEST_SKIP() << "run by WebRequests.NameServersThatNeverAnswer";
    ASSERT_TRUE(loopbackUp());
    const int server = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at {};
    at.sin_family = AF_INET;
    at.sin_port = htons(53);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(server, reinterpret_cast<const sockaddr *>(&at), sizeof at), 0);   // reads nothing, ever

    SettingsFolder settings;
    writeBytes(SettingsPath(), "[system]\nhost=kavor-blackholed.example.com\n");
    QElapsedTimer clock;
    // The request limit, the caller's own deadline and the cover search's.
    SetWebTimeout(std::chrono::seconds(2));
    clock.start();
    EXPECT_EQ(WebGetText("http://kavor-blackholed.example.com/a"), QString());
    EXPECT_GE(clock.elapsed(), 1900);   // the look-up hung: the deadline ended it
    EXPECT_LE(clock.elapsed(), 2600);

    QByteArray stream;
    clock.restart();
    EXPECT_FALSE(WebGetStream("http://kavor-blackholed.example.com/b", stream, 1000,
                              WebClock::now() + std::chrono::milliseconds(800)));
    EXPECT_LE(clock.elapsed(), 1400);

    SetWebTimeout(std::chrono::seconds(10));
    SetCoverSearchDeadline(std::chrono::milliseconds(1500));
    CurParm.BookPram.BookName = "三体";
    SilentCoverView view;
    clock.restart();
    GetImageNet(view, true);
    WaitForJobs();
    EXPECT_LE(clock.elapsed(), 2200);
    std::printf("blackholed child done\n");
    // Leaving does not wait for the look-ups still under way.
}

TEST(WebRequests, NameServersThatNeverAnswer)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a private mount and network namespace needs root";
    QTemporaryDir dir;
    writeBytes(dir.filePath("resolv.conf"), "nameserver 127.0.0.1\noptions timeout:30 attempts:3\n");
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KAVOR_BLACKHOLED_CHILD", "1");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer clock;
    clock.start();
    child.start("unshare", {"--mount", "--net", "sh", "-c",
                            "mount --bind \"$1\" /etc/resolv.conf && exec \"$0\" --gtest_filter=WebDeadlineBlackholed.Child",
                            QCoreApplication::applicationFilePath(), dir.filePath("resolv.conf")});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QByteArray said = child.readAll();
    if (said.contains("unshare failed") || said.contains("mount:"))
        GTEST_SKIP() << "no private namespace here: " << said.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << said.toStdString();
    EXPECT_TRUE(said.contains("blackholed child done")) << said.toStdString();
    EXPECT_TRUE(said.contains("[  PASSED  ] 1 test")) << said.toStdString();
    // Three requests with deadlines of 2, 0.8 and 1.5 s, and the ending of
    // the program, well inside what the resolver would take (90 s each).
    EXPECT_LT(clock.elapsed(), 12000);
}
