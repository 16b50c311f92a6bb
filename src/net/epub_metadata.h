#pragma once

#include <QByteArray>
#include <QString>

// What a reading app's catalogue shows of an EPUB, read from the book's own
// package document, never by converting it.
struct EpubMetadata {
    bool read = false;      // false: the file gave nothing (broken, hostile, too large)
    QString title;
    QString author;
    QString language;
    QString description;
    QString identifier;
    QString coverHref;      // the cover picture's member name in the archive; empty: none
    QString coverType;      // its media type
};

// Limits that keep a hostile file from costing more than a moment: a
// package document or container larger than this, or one that declares a
// document type (entity tricks), gives no metadata.
constexpr qint64 kLargestPackageDocument = 1024 * 1024;
constexpr qint64 kLargestCoverPicture = 10 * 1024 * 1024;

EpubMetadata ReadEpubMetadata(const QString &path);

// The same, kept per file and modification time: a book read once is not
// read again until it changes.
EpubMetadata CachedEpubMetadata(const QString &path, qint64 modifiedNs, qint64 size);

// The bytes of the archive's member name, at most limit bytes; empty when
// it is missing or larger.
QByteArray ReadEpubMember(const QString &path, const QString &name, qint64 limit);
