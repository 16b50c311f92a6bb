#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The book library: the .mobi, .pdf, .txt and .azw3 files directly in one
// folder, listed on a web page and downloadable under pinyin names.

struct SharedBook {
    QString name;       // file name with extension
    QString date;       // creation time, local, yyyy-MM-dd
    QString sizeText;
    QString format;     // extension without its dot, in capitals
    qint64 size = 0;
    qint64 modifiedNs = 0;   // last modification, nanoseconds since the epoch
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
    qint64 fileSize = 0;     // the whole file's size
    qint64 offset = 0;       // the part of the file to send: all of it, or
    qint64 length = 0;       // the one range asked for (status 206)
    QString contentRange;    // the Content-Range value of a 206 or 416 answer
    QString disposition;     // the Content-Disposition value of a download
};

// A short plain-text answer (an error page).
BookResponse TextAnswer(int status, const QByteArray &text);

// Whether a request's path (as sent) asks for the listing page rather than
// a book.
bool IsListingRequest(const QString &rawPath);

// One request: the path as sent (percent-encoded, without the query), the
// shared folder and the request's Range header, if any. Only the books the
// listing shows are served: files directly in the folder with a book
// extension; any other download path gets 404, as does a book that is not
// there (500: one that is there but cannot be read). One byte range is answered
// with 206 (or 416 when it lies past the end); a header asking for several
// ranges, or one that does not parse, is ignored and the whole file sent.
BookResponse HandleBookRequest(const QString &rawPath, const QString &folder, const QString &range = {});
