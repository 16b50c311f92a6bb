#pragma once

#include <QList>
#include <QStringList>

// Headings of books whose headings are not tidy: a prefix before 第, plain
// numbers, Latin words, volume and chapter on one line, headings glued into a
// paragraph. Every line is scored against a table of heading shapes; the
// shape whose numbers best form a rising sequence spread through the book
// wins, and only its lines (plus front and back matter) become chapters.

struct SmartEntry {
    int line = 0;
    QString text;     // the clean title: no prefix, no watermark
    QString arabic;   // the same with the heading's number in Arabic digits
};

struct SmartHeadings {
    QStringList lines;             // the book; glued headings now stand on lines of their own
    QList<SmartEntry> chapters;    // in line order
    QList<SmartEntry> volumes;     // in line order; a volume may share its line with a chapter
};

// Linear in the size of the book. No chapters when no shape forms a sequence.
SmartHeadings FindSmartHeadings(const QStringList &lines);
