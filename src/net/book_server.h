#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>

// The book library: the .mobi, .pdf, .txt and .azw3 files directly in one
// folder, listed on a web page and downloadable under pinyin names.

struct SharedBook {
    QString name;       // file name with extension
    QString date;       // creation time, local, yyyy-MM-dd
    QString sizeText;
    QString format;     // extension without its dot, in capitals
    qint64 size = 0;
};

QList<SharedBook> ListSharedBooks(const QString &folder);
QString SizeText(qint64 bytes);
QString ListingPage(const QString &folder);

// The name a book downloads under: its base name in pinyin, trimmed, with
// the extension.
QString DownloadName(const QString &fileName);

// What the handler answers; a download names the file to stream instead of
// carrying its bytes.
struct BookResponse {
    int status = 200;
    QString contentType;
    QByteArray body;
    QString filePath;        // set for a download of a non-empty file
    qint64 fileSize = 0;
    QString disposition;     // the Content-Disposition value of a download
};

// One request: the path as sent (percent-encoded, without the query) and the
// shared folder. Paths that lead outside the folder get 404.
BookResponse HandleBookRequest(const QString &rawPath, const QString &folder);

// The machine's first IPv4 address in dotted decimal, or the empty text.
QString MachineAddress();

// The HTTP server around the handler: all local IPv4 addresses, one request
// per connection, each connection on a thread of its own.
class BookServer {
public:
    BookServer();
    ~BookServer();
    BookServer(const BookServer &) = delete;
    BookServer &operator=(const BookServer &) = delete;

    // Stops a running server and starts sharing folder on port (0: any free
    // port). False when the port cannot be had.
    bool Start(const QString &folder, int port = 8080);
    void Stop();
    bool IsRunning() const;
    int Port() const;
    QString Folder() const;

    // Restarts sharing folder and answers the status line's text.
    QString OpenWifi(const QString &folder, int port = 8080);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
