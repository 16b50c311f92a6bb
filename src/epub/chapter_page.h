#pragma once

#include "model/outline.h"
#include "model/parameters.h"

#include <QStringList>

#include <functional>

// One chapter as an HTML fragment: the title, then one paragraph per line of
// text that is not empty after CleanLine, indented by Space - 1 ideographic
// spaces (Space 0 counts as 3). The same fragment goes into the book's page
// and the preview.
QString ChapterHtml(const TocChapter &chapter, const QStringList &lines, const TBookPram &book);
// The same page piece by piece into sink (a paragraph at a time), for a
// writer that does not hold the page whole.
void ChapterHtmlPieces(const TocChapter &chapter, const QStringList &lines, const TBookPram &book,
                       const std::function<void(QStringView)> &sink);

// The indent value pages use: 0 stands for 3.
int EffectiveSpace(int space);

// On BookLines and CurParm; a Space of 0 in CurParm is written back as 3.
QString ChapterHtml(const TocChapter &chapter);
// From a chapter's node text; the empty text for an empty or blank one.
QString ChapterHtml(const QString &nodeText);
