// The window's parts that need no running window: the preview page's head,
// the knob steps, the folder choice, dropped files and the tree build.
#include "ui_test_support.h"

#include "jobs/jobs.h"
#include "model/book_state.h"
#include "ui/outline_tree.h"
#include "ui/output_strip.h"
#include "ui/preview_frame.h"

#include <QUrl>

#include <gtest/gtest.h>

// The four book sizes go in as text and come back inside the head's style rules as em values:
// TextSisz 1 gives font-size:1em, HangSize 1.3 the line-height, DuanSize 0.5 the margin and
// ItemSize 1.2 the strong font-size.
TEST(PreviewPage, HeadCarriesTheSizesAndTheChineseLanguage)
{
    TBookPram book;
    book.TextSisz = "1";
    book.HangSize = "1.3";
    book.ItemSize = "1.2";
    book.DuanSize = "0.5";
    const QString head = PreviewHeadText(book);
    // The head joins its lines with CRLF, so splitting on it must give exactly 13 lines before any
    // index below is read.
    const QStringList lines = head.split("\r\n");
    ASSERT_EQ(lines.size(), 13);
    EXPECT_EQ(lines[2], "  <title>章节显示</title>");
    EXPECT_EQ(lines[6], "p{display: block;font-size:1em; line-height:1.3em;  margin:0.5em auto; border:0pt}");
    EXPECT_EQ(lines[7], "strong {display: block;font-size:1.2em;margin:0.5em auto;line-height:1.3em; border:0pt}");
    EXPECT_EQ(lines[11], " <body >");
    EXPECT_TRUE(lines[0].contains("lang=\"zh-CN\""));
}

TEST(PreviewKnobs, StepsTable)
{
    // Each case is the knob's current text, the step, the pressed button and the text expected
    // back; low and high default to 0 and 1e9, so most rows are bounded only at zero.
    struct Case {
        const char *badge;
        double step;
        Qt::MouseButton button;
        const char *shown;
        double low = 0, high = 1e9;
    } cases[] = {
        {"1.2", 0.1, Qt::LeftButton, "1.3"},   {"1.3", 0.1, Qt::LeftButton, "1.4"},
        {"0", 0.1, Qt::RightButton, "0"},      {"0.1", 0.1, Qt::RightButton, "0"},
        {"1", 0.1, Qt::MiddleButton, "1"},     {"2", 1, Qt::RightButton, "1"},
        {"0.9", 0.1, Qt::LeftButton, "1"},     {"abc", 0.1, Qt::LeftButton, "0.1"},
        {"abc", 0.1, Qt::LeftButton, "0.5", 0.5, 5},
        // A reader's floor and ceiling: text never shrinks to nothing.
        {"0.5", 0.1, Qt::RightButton, "0.5", 0.5, 5}, {"5", 0.1, Qt::LeftButton, "5", 0.5, 5},
        {"0.1", 0.1, Qt::LeftButton, "0.5", 0.5, 5},
    };
    // Traced from the table: "1.2" with left adds 0.1 and gives "1.3"; "0.1" with right gives "0",
    // and "0.9" with left gives "1" with no trailing decimals; "abc" counts as 0, so left gives
    // "0.1", but with a floor of 0.5 it is lifted to "0.5"; the middle button leaves the text as
    // it was; a ceiling of 5 keeps "5" at "5".
    for (const Case &c : cases)
        EXPECT_EQ(StepKnobValue(QString::fromLatin1(c.badge), c.step, c.button, c.low, c.high),
                  QString::fromLatin1(c.shown))
            << c.badge;
}

TEST(FolderChoice, TrailingSeparatorOnceAndCancelGivesNothing)
{
    // A root that already ends in a separator gets no second one.
    EXPECT_EQ(FolderChoiceFrom("/").folder, "/");
    EXPECT_EQ(FolderChoiceFrom("/tmp/books").folder, "/tmp/books/");
    EXPECT_TRUE(FolderChoiceFrom("/tmp/books").chosen);
    // An empty path stands for a cancelled dialog: nothing is chosen and the folder stays empty.
    EXPECT_FALSE(FolderChoiceFrom(QString()).chosen);
    EXPECT_TRUE(FolderChoiceFrom(QString()).folder.isEmpty());
}

TEST(DroppedFiles, OnlyTxtInAnyCase)
{
    // The extension is matched without regard to case, and the local path comes back as given.
    EXPECT_EQ(DroppedTextFile({QUrl::fromLocalFile("/tmp/book.txt")}), "/tmp/book.txt");
    EXPECT_EQ(DroppedTextFile({QUrl::fromLocalFile("/tmp/book.TXT")}), "/tmp/book.TXT");
    EXPECT_EQ(DroppedTextFile({QUrl::fromLocalFile("/tmp/book.Txt"), QUrl::fromLocalFile("/tmp/x.png")}),
              "/tmp/book.Txt");
    // Only ".txt" counts; a longer extension such as ".text" is refused.
    EXPECT_TRUE(DroppedTextFile({QUrl::fromLocalFile("/tmp/book.text")}).isEmpty());
    // Only the first dropped URL is tried: a picture first gives nothing even when a text file
    // follows, while a picture after the text file is simply ignored.
    EXPECT_TRUE(DroppedTextFile({QUrl::fromLocalFile("/tmp/x.png"), QUrl::fromLocalFile("/tmp/book.txt")}).isEmpty());
    EXPECT_TRUE(DroppedTextFile({}).isEmpty());
}

namespace {

// Records the texts the tree build shows.
class TextRecorder final : public ProgressSink {
public:
    bool IsShown() const override { return false; }
    void SetButtons(bool, bool) override {}
    // Keeps every progress text in the order the build sends it; the other overrides do nothing.
    void SetText(const QString &text) override { texts << text; }
    void Hide() override {}
    QStringList texts;
};

// Names and titles pass through EncodeName, the stored form the tree build reads.
TocVolume volume(const QString &name, int page, QList<TocChapter> chapters)
{
    TocVolume v;
    v.juanName = EncodeName(name);
    v.Page = page;
    v.list = std::move(chapters);
    return v;
}

TocChapter chapter(const QString &title, int page)
{
    TocChapter c;
    c.item = EncodeName(title);
    c.Page = page;
    return c;
}

} // namespace

TEST(OutlineTreeBuild, ShapesTextsAndWhatMayBeDeleted)
{
    TextRecorder recorder;
    // The sink is process-wide, so it is cleared at the end before the stack-held recorder goes
    // away.
    SetProgressSink(&recorder);
    TOutlineTree tree(nullptr);

    // One volume: its chapters stand at the root; the first offers no delete.
    TocDocument single{volume("无卷", -1, {chapter("第1章 甲", 0), chapter("第2章 乙", 5), chapter("第3章 丙", 9)})};
    // Renumber is called on each document before it is built.
    Renumber(single, 12);
    tree.Build(single);
    // A document with a single volume puts its three chapters at the root rather than under a
    // volume node.
    ASSERT_EQ(tree.topLevelItemCount(), 3);
    EXPECT_EQ(TOutlineTree::Tag(tree.topLevelItem(0)), TOutlineTree::ChapterTag);
    EXPECT_FALSE(TOutlineTree::MayDelete(tree.topLevelItem(0)));
    EXPECT_TRUE(TOutlineTree::MayDelete(tree.topLevelItem(1)));
    // The third chapter carries 2.0 as its position.
    EXPECT_EQ(tree.topLevelItem(2)->data(0, TOutlineTree::PositionRole).toDouble(), 2.0);

    // Two volumes of two chapters: numbers run through the book.
    recorder.texts.clear();
    TocDocument two{volume("上部|第一卷|序", 0, {chapter("第1章", 1), chapter("第2章", 1234)}),
                    volume("第二卷", 2000, {chapter("第3章", 2001), chapter("第4章", 2100)})};
    Renumber(two, 2200);
    tree.Build(two);
    // One text per chapter, counted through both volumes from 1 to 4, then a closing text; the
    // volumes add no texts of their own.
    EXPECT_EQ(recorder.texts, QStringList({"正在格式列表 1", "正在格式列表 2", "正在格式列表 3", "正在格式列表 4",
                                           "格式列表完成"}));
    ASSERT_EQ(tree.topLevelItemCount(), 2);
    QTreeWidgetItem *first = tree.topLevelItem(0), *second = tree.topLevelItem(1);
    // The text before the first "|" is dropped.
    EXPECT_EQ(first->text(0), "第一卷|序");   // everything after the first "|"
    EXPECT_EQ(second->text(0), "第二卷");
    // Volume nodes are built collapsed.
    EXPECT_FALSE(first->isExpanded());
    // The page is kept as text, so chapter page 1234 reads back as "1234".
    EXPECT_EQ(first->child(1)->data(0, TOutlineTree::PageRole).toString(), "1234");
    EXPECT_EQ(NodeTextId(TOutlineTree::Json(second)), 2);
    EXPECT_EQ(NodeTextId(TOutlineTree::Json(second->child(1))), 2);
    // The first volume and the book's first chapter are protected; every other volume and chapter
    // may be deleted.
    EXPECT_FALSE(TOutlineTree::MayDelete(first));
    EXPECT_TRUE(TOutlineTree::MayDelete(second));
    EXPECT_FALSE(TOutlineTree::MayDelete(first->child(0)));
    EXPECT_TRUE(TOutlineTree::MayDelete(first->child(1)));
    EXPECT_TRUE(TOutlineTree::MayDelete(second->child(0)));

    // Building an empty document leaves the tree with no items.
    tree.Build({});
    EXPECT_EQ(tree.topLevelItemCount(), 0);
    SetProgressSink(nullptr);
}
