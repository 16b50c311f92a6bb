#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>

// Plain HTTP GETs to the maker's web service (or any address). Failures are
// empty answers; every request has a time limit.

// The maker's host; key "host" of section [system] overrides it.
QString MakerHost();
// "http://" + MakerHost() + path.
QString MakerUrl(const QString &pathAndQuery);

// Redirects followed; the body decoded by the charset the answer declares
// (UTF-8 when it declares none or one that is unknown). Empty on any failure
// or an HTTP error status.
QString WebGetText(const QString &url);
// No redirects. True when a 2xx answer brought a non-empty body.
bool WebGetStream(const QString &url, QByteArray &stream);

// Query values: letters, digits and ! $ ' ( ) * - . @ _ stay, a blank becomes
// "+", the rest %XX of its UTF-8 bytes.
QString URLEncode(const QString &value);

// Whether offered is newer than this program's version.
bool IsNewVersion(const QString &offered);
bool IsNewVersion(const QString &offered, const QString &own);

// How long one request may take to connect and to read; tests shorten it.
void SetWebTimeout(std::chrono::milliseconds limit);
