#pragma once

#include "text/headings/heading_shapes.h"

#include <QList>
#include <QSet>
#include <QStringList>

// What the heading pass for untidy books (smart_headings) knows between its
// steps: every candidate read, the ones taken as headings so far, the lines
// they stand on, and the table of contents found, whose lines give no
// heading.
struct HeadingPass {
    explicit HeadingPass(const QStringList &book) : lines(book), n(int(book.size())) {}

    const QStringList &lines;
    int n = 0;
    QList<HeadingCandidate> all;
    QList<int> taken;         // indexes into all
    QSet<int> headingLines;   // lines of the taken headings
    int contentsFrom = -1, contentsTo = -1;
    QList<std::pair<int, int>> otherContents;   // further tables (a compilation's sub-books), [from, to)

    bool listed(int line) const
    {
        if (line >= contentsFrom && line < contentsTo)
            return true;
        for (const auto &[from, to] : otherContents)
            if (line >= from && line < to)
                return true;
        return false;
    }
    // Takes c as it is.
    void take(const HeadingCandidate &c);
    // A heading whatever its line says, unless the line already holds one
    // or belongs to the table of contents.
    void addHeading(int line, const QString &title);
};

// Headings the chain's neighbours show (heading_neighbours), each a step of
// the pass after the chain and its front and back matter are taken:
// - lines with the prefix nearly every heading carries (正文 上架感言);
void AddPrefixedLines(HeadingPass &pass, const QString &usual);
// - the line after each marker line that stands before nearly every
//   heading (a row of dashes, then 我一百八十二章);
void AddLinesAfterMarker(HeadingPass &pass);
// - the line before each line of the opening that follows nearly every
//   heading (an author's note above its 更新时间… 字数 line);
void AddLinesBeforeFollower(HeadingPass &pass);
// - a short text ending a paragraph after the mark that introduces nearly
//   every glued heading (###停更通知);
void AddMarkedGluedNotices(HeadingPass &pass);
// - bare numerals that fill a gap in the volume numbering (贰).
void FillVolumeGaps(HeadingPass &pass);
// - part lines right above chapter headings, twice or more in the book
//   (烟雨篇, 星河12·风起之卷 回旋): volumes without a number.
void AddPartLines(HeadingPass &pass);
