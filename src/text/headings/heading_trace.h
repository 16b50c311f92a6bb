#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Why the heading pass read a book as it did: the families that competed and
// the score of each, and per heading the shape row and the step that took
// it. Filled only when asked for (kavor-convert --outline --explain); the
// pass costs nothing more without it.

struct TraceFamily {
    QString family;     // 第章, 1., 一 …, or a segment "第回 @ lines a–b"
    int lines = 0;      // lines of the family's shape
    int chain = 0;      // of them, on its rising chain
    double score = 0;
    QString verdict;    // chosen, segment, lost, too few …
};

struct TraceHeading {
    int line = 0;       // in the book as loaded (0-based)
    QString text;       // the title taken
    QString row;        // the shape row that read it
    QString step;       // the step of the pass that took it
};

struct HeadingTrace {
    QList<TraceFamily> families;
    QList<TraceHeading> headings;
    QStringList decisions;   // book-level choices, in the order they were taken

    void decide(const QString &why) { decisions.append(why); }
    // The whole trace as lines a person reads.
    QString text() const;
};
