#pragma once

#include <QDate>
#include <QDateTime>
#include <QSize>
#include <QString>

#include "model/parameters.h"

// The text templates of the EPUB package. Lines are joined by CR LF; the
// package file writer fixes the bytes that reach the disk.

QString RandomId(int n);
QString NewGuidText();

// The book's identifier: "urn:uuid:" and a name-based UUID of the title and
// author, the same the Kindle files carry, so a reading app that keeps a
// library updates its copy when the book is converted again.
QString BookIdentifier(const QString &title, const QString &author);

// What a package carries besides the text and typography.
struct EpubOptions {
    bool epub3 = false;       // EPUB 3 (nav.xhtml beside the NCX) instead of EPUB 2
    bool vertical = false;    // top to bottom, right to left; EPUB 3 only
    QSize coverSize{500, 800};
    QString description;      // the book's 简介 for dc:description; empty: none
    QDate today = QDate::currentDate();
    QDateTime modified = QDateTime::currentDateTimeUtc();   // dcterms:modified (EPUB 3)
};

// Escapes text for XML content and attribute values.
// XmlEscape's text appended to out.
void AppendXmlEscaped(QString &out, QStringView text);
QString XmlEscape(const QString &text);

// With vertical, the pages are set top to bottom, right to left.
QString StylesheetText(const TBookPram &book, bool vertical = false);
// language: the book's language tag ("zh-Hans", "zh-Hant"), in dc:language
// and the pages' xml:lang.
QString OpfHeadText(const QString &uid, const TBookPram &book, const QString &language,
                    const EpubOptions &options = {});
// title: the chapter's title, the page's <title>.
QString ChapterPageText(const QString &fragment, const QString &language, const QString &title,
                        bool epub3 = false);
// The same page around its fragment: head + fragment + tail, for writers
// that do not put the whole page together.
struct ChapterPageFrame {
    QString head, tail;
};
ChapterPageFrame ChapterPageFrameText(const QString &language, const QString &title, bool epub3 = false);
// bookTitle: the navigation's docTitle.
QString NcxHeadText(const QString &uid, const QString &language, const QString &bookTitle);

