#pragma once

#include <QString>
#include <QStringList>

// The title and author a downloaded novel states about itself near its top:
// "《书名》", "书名：…", "作者：…". Download sites put them in the first
// lines; a story line that merely mentions a book further down is not read.
struct BookMeta {
    QString title;    // empty when the text names none
    QString author;   // empty when the text names none
};

BookMeta DetectBookMeta(const QStringList &lines);

// The title for a book: the one the text states, else the file's name
// (without the 《》 download sites wrap it in).
QString BookTitleFor(const BookMeta &meta, const QString &fileBookName);
