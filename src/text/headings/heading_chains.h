#pragma once

#include <QList>
#include <QStringList>

// Sequences of heading numbers, given in line order (-1 for a heading
// without a number); each answers positions into the numbers.

// Numbered shapes that also occur in plain text (lists, dates, "part 2"):
// the longest chain whose numbers rise by one to four and never start again.
QList<int> ConsecutiveChain(const QList<int> &numbers);

// Shapes that rarely occur by chance (第N章): the longest chain whose numbers
// rise by any step and may start again at 1 (volumes that count afresh);
// repeats allows the same number again. n log n.
QList<int> RisingChain(const QList<int> &numbers, bool repeats);

// Numbers skipped along a chain (at most three counted per step); a fresh
// start at 1 skips nothing.
int SkippedNumbers(const QList<int> &numbers, const QList<int> &chain);

// How well chapter headings, given by their numbers and titles in line order,
// read as one book's chapters: each heading on the rising chain counts one
// (parts of one number once), a number skipped costs a half, and a heading
// off the chain (a stray line, a title seen before) costs two, as it stands
// in the outline as a false chapter.
double SequenceQuality(QList<int> numbers, const QStringList &titles);
