#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>

// Plain HTTP GETs to the maker's web service (or any address). Failures are
// empty answers; every request has a time limit and size limits. The calls
// block and may come from any thread.

// The maker's host; key "host" of section [system] overrides it.
QString MakerHost();
// "http://" + MakerHost() + path.
QString MakerUrl(const QString &pathAndQuery);

// The most an answer's body may hold. Documents (update information, the
// rule list, search results) are a few KB; pictures a few hundred. A body
// larger than its limit fails the request like a broken connection, before
// it is held in memory.
inline constexpr qint64 kDocumentAnswerLimit = 4 * 1024 * 1024;
inline constexpr qint64 kPictureAnswerLimit = 20 * 1024 * 1024;
// The most an answer's head (status line and header lines together) may
// hold, and its status line alone; a longer one fails the request as it
// arrives. Real heads are well under a kilobyte.
inline constexpr qint64 kAnswerHeadLimit = 64 * 1024;
inline constexpr qint64 kStatusLineLimit = 8 * 1024;

using WebClock = std::chrono::steady_clock;
inline constexpr WebClock::time_point kNoEnd = WebClock::time_point::max();

// Redirects followed; the body decoded by the charset the answer declares
// (UTF-8 when it declares none or one that is unknown). Empty on any failure
// or an HTTP error status. A request ends at its own time limit, or at
// notAfter when that comes first (a caller's deadline over many requests).
QString WebGetText(const QString &url, qint64 maxBytes = kDocumentAnswerLimit, WebClock::time_point notAfter = kNoEnd);
// No redirects. True when a 2xx answer brought a non-empty body.
bool WebGetStream(const QString &url, QByteArray &stream, qint64 maxBytes = kPictureAnswerLimit,
                  WebClock::time_point notAfter = kNoEnd);

// Query values: letters, digits and ! $ ' ( ) * - . @ _ stay, a blank becomes
// "+", the rest %XX of its UTF-8 bytes.
QString URLEncode(const QString &value);

// Whether offered is newer than this program's version.
bool IsNewVersion(const QString &offered);
bool IsNewVersion(const QString &offered, const QString &own);

// How long one request may take as a whole, from looking up the host name
// to the last byte of the answer, redirects included (10 s unless set);
// tests shorten it.
void SetWebTimeout(std::chrono::milliseconds limit);

// Whether a name look-up that hangs is cut off at the request's deadline:
// names are looked up on a thread of their own that a request can give up
// on, and the HTTP library is handed the addresses.
bool WebLookupHasDeadline();
