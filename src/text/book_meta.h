#pragma once

#include <QString>
#include <QStringList>

#include "model/outline.h"

// The title and author a downloaded novel states about itself near its top:
// "《书名》", "书名：…", "作者：…". Download sites put them in the first
// lines; a story line that merely mentions a book further down is not read.
struct BookMeta {
    QString title;    // empty when the text names none
    QString author;   // empty when the text names none
};

// A bare first line is the title when the next line names the author
// ("青石巷的钟表匠" over "作者：林听雨").
BookMeta DetectBookMeta(const QStringList &lines);

// The book's blurb: the paragraphs under a "简介"/"内容简介" line near the top
// (or its text after the colon), up to the next heading of the outline or
// the next field of the title page; empty when the book has none. At most
// about 2 000 characters, cut between paragraphs, paragraphs joined by "\n".
QString BookDescription(const QStringList &lines, const TocDocument &toc);

// The title for a book: the one the text states, else the file's name
// (without the 《》 download sites wrap it in).
QString BookTitleFor(const BookMeta &meta, const QString &fileBookName);
