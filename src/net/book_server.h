#pragma once

#include "net/book_library.h"

#include <QString>

#include <chrono>
#include <memory>

// The machine's first IPv4 address in dotted decimal, or the empty text.
QString MachineAddress();

// What the server allows its clients, so that slow or greedy ones cannot
// take it from the others.
struct BookServerLimits {
    // From accepting a connection until its request (head and any body) is
    // read; a client sending its head a line at a time is dropped then.
    std::chrono::milliseconds requestDeadline{10000};
    // A connection that neither sends nor takes a byte for this long is
    // closed (a stalled download, a silent client).
    std::chrono::seconds idleTimeout{30};
    // Connections one client address may hold at once; more are refused. A
    // phone's browser uses a handful.
    unsigned perAddress = 64;
    // Connections the server holds at once.
    unsigned connections = 4000;
};

// The HTTP server around the handler: all local IPv4 addresses (or one), one request
// per connection. A few threads wait on all connections together, so idle,
// slow or stalled clients cost a socket each, never a thread.
class BookServer {
public:
    BookServer();
    ~BookServer();
    BookServer(const BookServer &) = delete;
    BookServer &operator=(const BookServer &) = delete;

    // Stops a running server and starts sharing folder on port (0: any free
    // port), on every IPv4 address or only on address (dotted decimal).
    // False when the port or the address cannot be had.
    bool Start(const QString &folder, int port = 8080, const QString &address = {});
    void Stop();
    bool IsRunning() const;
    int Port() const;
    QString Folder() const;

    // Takes effect at the next start.
    void SetLimits(const BookServerLimits &limits);

    // Restarts sharing folder. The status line's text, and the address a
    // device's browser is to open ("host:port"; empty when not serving).
    struct WifiStatus {
        QString text;
        QString address;
    };
    // With an address, the server listens there only and names it.
    WifiStatus OpenWifi(const QString &folder, int port = 8080, const QString &address = {});

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
