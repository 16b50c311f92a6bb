// Holds many connections to an HTTP server, each sending its request head a
// header line every one to two seconds and never finishing it; a connection
// the server closes is opened again. The connections come from several
// loopback addresses (127.0.1.1, 127.0.1.2, ...), as from many devices.
// Prints how many connections it opened, how many the server cut, and how
// many were open at the end.
// Usage: slow_clients PORT [CONNECTIONS=1000] [SECONDS=20] [ADDRESSES=25]

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Slow {
    int fd = -1;
    Clock::time_point next;
};

int open(const std::string &source, int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    static const char head[] = "GET / HTTP/1.1\r\nHost: library\r\n";
    if (::bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0 ||
        ::send(fd, head, sizeof head - 1, MSG_NOSIGNAL) != ssize_t(sizeof head - 1)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: slow_clients PORT [CONNECTIONS] [SECONDS] [ADDRESSES]\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const int count = argc > 2 ? std::atoi(argv[2]) : 1000;
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 20;
    const int addresses = argc > 4 ? std::atoi(argv[4]) : 25;

    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);

    std::mt19937 random(42);
    std::uniform_int_distribution<int> pause(1000, 2000);
    const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
    std::vector<Slow> slow(static_cast<size_t>(count));
    long opened = 0, cut = 0, failed = 0;
    auto source = [addresses](size_t i) { return "127.0.1." + std::to_string(1 + int(i) % addresses); };
    for (size_t i = 0; i < slow.size(); ++i) {
        // One at a time, as devices come: a burst would overflow a small
        // listen backlog and never reach the server at all.
        usleep(5000);
        slow[i].fd = open(source(i), port);
        slow[i].next = Clock::now() + std::chrono::milliseconds(pause(random));
        slow[i].fd >= 0 ? ++opened : ++failed;
    }
    std::vector<pollfd> waits;
    while (Clock::now() < end) {
        waits.clear();
        for (const Slow &s : slow)
            waits.push_back({s.fd, POLLIN, 0});
        ::poll(waits.data(), waits.size(), 100);
        const Clock::time_point now = Clock::now();
        for (size_t i = 0; i < slow.size(); ++i) {
            Slow &s = slow[i];
            bool closed = s.fd < 0;
            if (!closed && (waits[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                char buffer[4096];
                const ssize_t got = ::recv(s.fd, buffer, sizeof buffer, MSG_DONTWAIT);
                closed = got == 0 || (got < 0 && errno != EAGAIN);
            }
            if (!closed && now >= s.next) {
                static const char line[] = "X-Slow: still here\r\n";
                closed = ::send(s.fd, line, sizeof line - 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN;
                s.next = now + std::chrono::milliseconds(pause(random));
            }
            if (closed) {
                if (s.fd >= 0) {
                    ::close(s.fd);
                    ++cut;
                }
                s.fd = open(source(i), port);
                s.fd >= 0 ? ++opened : ++failed;
            }
        }
    }
    long stillOpen = 0;
    for (const Slow &s : slow)
        stillOpen += s.fd >= 0;
    std::printf("slow clients: %d wanted, %ld opened, %ld cut by the server, %ld refused at connect, %ld open at the end\n",
                count, opened, cut, failed, stillOpen);
    return 0;
}
