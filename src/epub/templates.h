#pragma once

#include <QDate>
#include <QString>

#include "model/parameters.h"

// The text templates of the EPUB package. Lines are joined by CR LF; the
// package file writer fixes the bytes that reach the disk.

QString RandomId(int n);
QString NewGuidText();

// Escapes text for XML content and attribute values.
// XmlEscape's text appended to out.
void AppendXmlEscaped(QString &out, QStringView text);
QString XmlEscape(const QString &text);

QString StylesheetText(const TBookPram &book);
// language: the book's language tag ("zh-Hans", "zh-Hant"), in dc:language
// and the pages' xml:lang.
QString OpfHeadText(const QString &uid, const TBookPram &book, const QString &language,
                    const QDate &today = QDate::currentDate());
QString ChapterPageText(const QString &fragment, const QString &language);
// The same page around its fragment: head + fragment + tail, for writers
// that do not put the whole page together.
struct ChapterPageFrame {
    QString head, tail;
};
ChapterPageFrame ChapterPageFrameText(const QString &language);
QString NcxHeadText(const QString &uid, const QString &language);

