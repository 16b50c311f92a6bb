#pragma once

#include <QString>
#include <QStringView>

// The text of a heading line after its number, as the heading pass reads it
// (heading_shapes): what makes it a sentence rather than a title, and the
// title cleaned of what download sites add.

// A title that reads as a sentence is story text that happens to start like
// a heading; a title that only announces a later update is no chapter.
bool TitleReadsAsSentence(QStringView title);

// The title after a heading's number, without site noise (addresses, pleas
// for votes, page entities and tags), decoration, and the colon, period or
// closing bracket that joins it to the number.
QString CleanTitleTail(QStringView title);

// What download sites add (addresses, pleas for votes, page entities and
// tags) cut from text.
void RemoveTitleNoise(QString &text);

// The heading (第N章, with 〇 for a round zero) and its cleaned title, one
// blank between.
QString HeadWithTail(QStringView head, const QString &tail);

// s without blanks (IsBlankChar) at either end.
QStringView BlanksTrimmed(QStringView s);
