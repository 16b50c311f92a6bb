#pragma once

#include <QList>
#include <QString>

// The book's outline: volumes holding chapters, each chapter a range of line
// indexes into the loaded book. Names are kept in their stored form
// (EncodeName); node texts are the JSON objects the tree hands around.

struct TocChapter {
    QString item;   // stored form of the title
    int Page = 0;   // heading line
    int next = 0;   // end of the text, exclusive
    int id = 0;     // position in the volume, from 1
};

struct TocVolume {
    QString juanName;   // stored form of the name
    int Page = 0;       // heading line; -1 synthetic (卷首, 无卷), -2 forced split
    int id = 0;         // position in the outline, from 1
    QList<TocChapter> list;
};

using TocDocument = QList<TocVolume>;

QString EncodeName(const QString &text);
QString DecodeName(const QString &stored);
QString DisplayName(const QString &stored);

// Removes empty volumes and sets every id and next; lineCount is the number of
// lines of the book the outline points into.
void Renumber(TocDocument &toc, int lineCount);
void Renumber();   // TocList against BookLines

// Node texts: a volume or chapter written as JSON. The volume's node text
// carries its chapters under "list".
QString VolumeNodeText(const TocVolume &volume);
QString ChapterNodeText(const TocChapter &chapter);
// The id member of a node text; -1 when the text is no JSON object or has no
// integer id.
int NodeTextId(const QString &nodeText);
