#pragma once

#include "model/outline.h"
#include "model/parameters.h"

#include <QStringList>

// Builds the outline from the loaded lines by the volume and chapter rules.
// Writes back CH2 (cleared when titles are rewritten) and J50 (0 becomes 50).
// Progress goes through MainBox_Show.
TocDocument AnalyseLines(const QStringList &lines, TTXTPram &rules, bool autoChangItem);

// BookLines and CurParm into TocList; AutoChangItem comes from the settings.
void AnalyseBook();

// index / count * 100, rounded to the nearest integer with halves to even.
int PercentHalfEven(qint64 index, qint64 count);
