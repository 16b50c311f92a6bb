#pragma once

#include "model/outline.h"
#include "model/parameters.h"

#include <QStringList>

// One chapter as an HTML fragment: the title, then one paragraph per line of
// text that is not empty after CleanLine, indented by Space - 1 ideographic
// spaces. The same fragment goes into the book's page and the preview.
// Space 0 is written back as 3.
QString ChapterHtml(const TocChapter &chapter, const QStringList &lines, TBookPram &book);

// On BookLines and CurParm.
QString ChapterHtml(const TocChapter &chapter);
// From a chapter's node text; the empty text for an empty or blank one.
QString ChapterHtml(const QString &nodeText);
