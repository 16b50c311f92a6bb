#pragma once

#include <QList>
#include <QStringList>

// Headings of books whose headings are not tidy: a prefix before 第, plain
// numbers, Latin words, volume and chapter on one line, headings glued into a
// paragraph. Every line is read against a table of heading shapes
// (heading_shapes); of the sequences the shapes form, the one that best reads
// as a book's chapters wins, and only its lines (plus front and back matter)
// become chapters.

struct SmartEntry {
    int line = 0;
    QString text;     // the clean title: no prefix, no watermark
    QString arabic;   // the same with the heading's number in Arabic digits
};

struct SmartHeadings {
    QStringList lines;             // the book; glued headings now stand on lines of their own
    QList<SmartEntry> chapters;    // in line order
    QList<SmartEntry> volumes;     // in line order; a volume may share its line with a chapter
    double quality = 0;            // SequenceQuality (heading_chains) of the chapters found
    QList<std::pair<int, int>> contents;   // tables of contents found, as lines [from, to) of the book given
};

// Linear in the size of the book (n log n in the number of headings). No
// chapters when no shape forms a sequence. maybe, when given, lists the lines
// for which MayHoldHeading holds (a caller that walks the book anyway finds
// them on the way); the others are not read again.
// trace, when given, records why each heading was taken.
SmartHeadings FindSmartHeadings(const QStringList &lines, const QList<int> *maybe = nullptr,
                                struct HeadingTrace *trace = nullptr);
