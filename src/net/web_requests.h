#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>

// Plain HTTP GETs to the maker's web service (or any address). Failures are
// empty answers; every request has a time limit and a size limit.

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

// Redirects followed; the body decoded by the charset the answer declares
// (UTF-8 when it declares none or one that is unknown). Empty on any failure
// or an HTTP error status.
QString WebGetText(const QString &url, qint64 maxBytes = kDocumentAnswerLimit);
// No redirects. True when a 2xx answer brought a non-empty body.
bool WebGetStream(const QString &url, QByteArray &stream, qint64 maxBytes = kPictureAnswerLimit);

// Query values: letters, digits and ! $ ' ( ) * - . @ _ stay, a blank becomes
// "+", the rest %XX of its UTF-8 bytes.
QString URLEncode(const QString &value);

// Whether offered is newer than this program's version.
bool IsNewVersion(const QString &offered);
bool IsNewVersion(const QString &offered, const QString &own);

// How long one request may take as a whole, from connecting to the last
// byte of the answer, redirects included (10 s unless set); tests shorten it.
void SetWebTimeout(std::chrono::milliseconds limit);
