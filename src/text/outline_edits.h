#pragma once

#include "model/outline.h"

// The two corrections of the outline. Both take node texts as the tree holds
// them, end with Renumber when they changed something, and answer whether
// they did. Neither removes text from the book: a merged volume's chapters
// join the volume before it, a removed chapter's lines join the chapter
// before it.

bool MergeVolume(TocDocument &toc, int lineCount, const QString &volumeNodeText);
// parentNodeText is the volume node's text, or empty for a chapter of a
// single-volume book (whose nodes have no parent).
bool MergeChapter(TocDocument &toc, int lineCount, const QString &chapterNodeText,
                  const QString &parentNodeText);

// On TocList and BookLines.
bool MergeVolume(const QString &volumeNodeText);
bool MergeChapter(const QString &chapterNodeText, const QString &parentNodeText);
