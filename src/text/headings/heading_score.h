#pragma once

// One measure of how well a set of headings explains a book's chapters. Every
// choice the heading pass makes is taken with it: which numbering family leads,
// whether a segment of another family joins it, and whether the shapes' reading
// beats the rules' (SequenceQuality).

struct ChainFacts {
    int onChain = 0;   // headings on the rising chain (the parts of one number once)
    int skipped = 0;   // numbers the chain skips (at most three counted per step)
    int strays = 0;    // headings that would stand in the outline off the chain
    int leftOut = 0;   // lines of the family's shape that are not taken (lists, dates)
};

namespace score_weights {
// A heading on the chain: the unit of the score.
constexpr double kHeading = 1.0;
// A number missing along the chain: a heading missed, or a chain built of strays.
constexpr double kSkippedNumber = 0.5;
// A heading in the outline off the chain is a false chapter a reader meets.
constexpr double kFalseChapter = 2.0;
// A line of the shape left out costs little: lists and dates share the shape.
constexpr double kLineLeftOut = 0.1;
// A segment must hold at least this many headings, so stray lines cannot form one.
constexpr int kSegmentHeadings = 5;
// A short title line without a number is only half as sure a heading as a
// numbered one: numbered shapes win where both explain a book.
constexpr double kBareTitle = 0.5;
// Bare titles count only as a run of at least this many through the book.
constexpr int kBareTitles = 8;
} // namespace score_weights

double ChainScore(const ChainFacts &facts);
