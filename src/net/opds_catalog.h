#pragma once

#include "net/book_library.h"

#include <QHash>
#include <QString>

// The shared folder as an OPDS 1.2 catalogue for reading apps (KOReader,
// 静读天下, Foliate, …), beside the web page: the same books (what the page
// lists), the same download addresses.
//   /opds                 navigation: recent, by title, by author
//   /opds/recent          acquisition, newest first
//   /opds/titles          acquisition, by the title's pinyin
//   /opds/authors         navigation, one entry per author
//   /opds/author?name=    acquisition, one author's books
//   /opds/search?q=       acquisition, title or author, in characters or pinyin
//   /opds/opensearch.xml  the OpenSearch description of the search
//   /opds/cover/NAME, /opds/thumb/NAME   the cover of the EPUB NAME, whole or small
// Acquisition feeds come in pages of kOpdsPageSize books (?page=N, from 1).

constexpr int kOpdsPageSize = 50;

inline const char *const kOpdsNavigationType = "application/atom+xml;profile=opds-catalog;kind=navigation";
inline const char *const kOpdsAcquisitionType = "application/atom+xml;profile=opds-catalog;kind=acquisition";

// The catalogue format's own names: its link relations and XML namespace
// (OpdsTerm("acquisition"), OpdsTerm("image/thumbnail"), OpdsTerm("2010/catalog"))
// and the namespace of the search description, "OpenSearch 1.1". All stand
// under the hosts that publish those formats; written byte for byte as
// reading apps compare them.
QString OpdsTerm(const QString &path);
QString OpenSearchNamespace();

// Whether the path as sent (without the query) asks for the catalogue.
bool IsOpdsRequest(const QString &rawPath);

// One catalogue request: the path as sent, the query's arguments decoded
// (q, page, name), the shared folder, and the Host the client named (for the
// search template's absolute address; empty: a relative one).
BookResponse HandleOpdsRequest(const QString &rawPath, const QHash<QString, QString> &args, const QString &folder,
                               const QString &host = {});

// The catalogue's address for a device: "http://host:port/opds".
QString OpdsAddress(const QString &hostAndPort);
