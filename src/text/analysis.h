#pragma once

#include "model/outline.h"
#include "model/parameters.h"

#include <QStringList>

// Builds the outline from the loaded lines by the volume and chapter rules
// (J50 0 counts as 50). Progress goes through MainBox_Show.
// With smartLines, the heading pass for untidy books runs for the method
// isSmart and for the text rule with autoChangItem: with the rules as the
// panel first shows them its best sequence is weighed against the rules'
// chapters and the better one kept; with rules the user edited it runs only
// where they find no chapter. When its outline is kept, smartLines receives
// the book as that pass split it, which the outline's lines point into.
// With the heading pass, a book no reading finds a chapter in still gets an
// outline (its volume lines as chapters, else one chapter). trace, when
// given, records why the outline came out as it did.
TocDocument AnalyseLines(const QStringList &lines, const TTXTPram &rules, bool autoChangItem,
                         QStringList *smartLines = nullptr, struct HeadingTrace *trace = nullptr);

// The rules as they stand after an analysis: CH2 cleared when titles are
// rewritten, J50 0 written as 50.
void NormaliseAnalysedRules(TTXTPram &rules);

// BookLines and CurParm into TocList, then CurParm's rules normalised as
// above; AutoChangItem comes from the settings.

// index / count * 100, rounded to the nearest integer with halves to even.
int PercentHalfEven(qint64 index, qint64 count);
