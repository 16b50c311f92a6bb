#pragma once

#include "model/parameters.h"

#include <QStringList>

// Single-line heading tests over HeadingRules, built once from the parameters.

// Removes characters of code U+0020 or lower at both ends (U+3000 stays).
QStringView TrimLow(QStringView text);
QString TrimLow(const QString &text);

// Trimmed, then leading ideographic spaces (U+3000) and U+E5E5 stripped.
QStringView CleanLine(QStringView line);

// Cut at "/", ",", "\" and "|"; empty words kept; no words for "".
QStringList SplitWords(const QString &text);

// atStart: the first word the line begins with (an empty word ends the search
// with no result); otherwise the last word of the list found anywhere in it.
QStringView FindWord(QStringView line, const QStringList &words, bool atStart);

struct HeadingRules {
    ZMode Types = ZMode::isStr;
    QString Zone, Zend, Text;        // trimmed as a whole
    QStringList zoneWords, zendWords;
    int Zlength = 0, ItemLength = 0;
    bool Enadble = false;
    QString Jone, Jend;
    QStringList joneWords, jendWords;
    int Jlength = 0;
    bool CH = false;

    static HeadingRules From(const TTXTPram &p);
};

bool IsChapterLine(QStringView line, const HeadingRules &r);
bool IsStrHeading(QStringView line, const HeadingRules &r);
bool IsNumHeading(QStringView line, const HeadingRules &r);
bool IsLineMarker(QStringView line, const HeadingRules &r);
bool IsVolumeLine(QStringView line, const HeadingRules &r);
QString VolumeNameOf(QStringView title, const HeadingRules &r);
QString ArabicTitle(const QString &title, const HeadingRules &r);
