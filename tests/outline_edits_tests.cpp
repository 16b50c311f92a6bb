#include "model/outline.h"
#include "text/outline_edits.h"

#include <gtest/gtest.h>

namespace {

// Volumes A (chapters 1-3), B (4-5), C (6); chapter k's heading is line 10k.
TocDocument book()
{
    TocDocument toc;
    int page = 10;
    for (int count : {3, 2, 1}) {
        TocVolume v{EncodeName(QStringLiteral("V")), page - 1, 0, {}};
        for (int k = 0; k < count; ++k, page += 10)
            v.list.append(TocChapter{EncodeName(QStringLiteral("C%1").arg(page / 10)), page, 0, 0});
        toc.append(v);
    }
    Renumber(toc, 100);
    return toc;
}

QList<int> pages(const TocVolume &v)
{
    QList<int> p;
    for (const TocChapter &c : v.list)
        p << c.Page;
    return p;
}

} // namespace

TEST(OutlineEdits, MergeVolumeJoinsThePreviousOne)
{
    TocDocument toc = book();
    ASSERT_TRUE(MergeVolume(toc, 100, VolumeNodeText(toc[1])));
    ASSERT_EQ(toc.size(), 2);
    EXPECT_EQ(pages(toc[0]), (QList<int>{10, 20, 30, 40, 50}));
    EXPECT_EQ(toc[0].list[4].id, 5);
    EXPECT_EQ(toc[1].id, 2);
    EXPECT_EQ(toc[0].list[2].next, 40);

    // The first volume has no volume before it; a stale id matches nothing.
    const TocDocument before = book();
    TocDocument same = before;
    EXPECT_FALSE(MergeVolume(same, 100, VolumeNodeText(same[0])));
    EXPECT_FALSE(MergeVolume(same, 100, QStringLiteral("{\"id\":9}")));
    EXPECT_FALSE(MergeVolume(same, 100, QStringLiteral("garbage")));
    EXPECT_EQ(pages(same[0]), pages(before[0]));
    EXPECT_EQ(same.size(), 3);
}

TEST(OutlineEdits, MergeChapterGivesItsLinesToTheChapterBefore)
{
    TocDocument toc = book();
    // Chapter 5 (the last of B): chapter 4 now runs to C's first chapter.
    ASSERT_TRUE(MergeChapter(toc, 100, ChapterNodeText(toc[1].list[1]), VolumeNodeText(toc[1])));
    EXPECT_EQ(toc[1].list.size(), 1);
    EXPECT_EQ(toc[1].list[0].next, 60);

    // The only chapter of C: the volume goes, the last chapter runs to the end.
    ASSERT_TRUE(MergeChapter(toc, 100, ChapterNodeText(toc[2].list[0]), VolumeNodeText(toc[2])));
    EXPECT_EQ(toc.size(), 2);
    EXPECT_EQ(toc[1].list.back().next, 100);

    // The book's first chapter keeps its place: its text would leave the book.
    EXPECT_FALSE(MergeChapter(toc, 100, ChapterNodeText(toc[0].list[0]), VolumeNodeText(toc[0])));
    EXPECT_EQ(toc[0].list.size(), 3);

    // A single-volume book: chapter nodes have no parent.
    TocDocument single;
    single.append(TocVolume{EncodeName(QStringLiteral("无卷")), -1, 0, {}});
    for (int k = 1; k <= 8; ++k)
        single[0].list.append(TocChapter{QString(), k * 10, 0, 0});
    Renumber(single, 90);
    ASSERT_TRUE(MergeChapter(single, 90, QStringLiteral("{\"id\":7}"), QString()));
    EXPECT_EQ(single[0].list.size(), 7);
    EXPECT_EQ(single[0].list[5].next, 80);
    EXPECT_FALSE(MergeChapter(single, 90, QStringLiteral("{\"id\":7}"), QStringLiteral("{\"id\":4}")));
}
