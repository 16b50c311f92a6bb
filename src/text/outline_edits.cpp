/*
 * Corrects the outline by merging a volume into the one before it or by removing a chapter so its
 * lines join the previous one. Both work on ids read from node texts, refuse the book's first
 * volume or first chapter, and call Renumber only after a change. The overloads without a document
 * act on TocList and BookLines.
 */
#include "text/outline_edits.h"

#include "model/book_state.h"
#include "text/text_loading.h"

namespace {

// Linear search by id; -1 when no volume has it.
qsizetype volumeIndex(const TocDocument &toc, int id)
{
    for (qsizetype v = 0; v < toc.size(); ++v)
        if (toc[v].id == id)
            return v;
    return -1;
}

} // namespace

bool MergeVolume(TocDocument &toc, int lineCount, const QString &volumeNodeText)
{
    const qsizetype v = volumeIndex(toc, NodeTextId(volumeNodeText));
    // The first volume has none before it to take its chapters.
    if (v <= 0)
        return false;
    // The chapters go to the end of the previous volume's list in their order.
    toc[v - 1].list.append(toc[v].list);
    toc.removeAt(v);
    Renumber(toc, lineCount);
    return true;
}

bool MergeChapter(TocDocument &toc, int lineCount, const QString &chapterNodeText,
                  const QString &parentNodeText)
{
    const int a = NodeTextId(chapterNodeText);
    // An empty parent stands for the single volume, looked up by id 1.
    const int b = parentNodeText.isEmpty() ? 1 : NodeTextId(parentNodeText);
    const qsizetype v = volumeIndex(toc, b);
    if (v < 0)
        return false;
    QList<TocChapter> &list = toc[v].list;
    for (qsizetype c = 0; c < list.size(); ++c) {
        if (list[c].id != a)
            continue;
        // The book's first chapter has no chapter before it to take its lines.
        if (v == 0 && c == 0)
            return false;
        list.removeAt(c);
        Renumber(toc, lineCount);
        return true;
    }
    // The chapter's id is not in that volume.
    return false;
}

bool MergeVolume(const QString &volumeNodeText)
{
    return MergeVolume(TocList, int(BookLines.size()), volumeNodeText);
}

bool MergeChapter(const QString &chapterNodeText, const QString &parentNodeText)
{
    return MergeChapter(TocList, int(BookLines.size()), chapterNodeText, parentNodeText);
}
