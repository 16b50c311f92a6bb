// The batch queue: its rows and scheduling over the real core without
// widgets, and the window's queue page driven as a user would.

#include "epub/converter.h"
#include "jobs/jobs.h"
#include "model/book_state.h"
#include "ui/batch_queue.h"
#include "ui/pages/queue_page.h"
#include "ui_test_support.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeWidget>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A small made-up novel: its title and author near the top, then chapters.
QByteArray madeUpBook(const QString &title, int chapters)
{
    // The title in book brackets and the author line before the first chapter are what the look
    // reads as the book's title and author.
    QString text = QStringLiteral("《%1》\n作者：林听雨\n\n").arg(title);
    // The numerals repeat every six chapters, which is fine since the test books have at most
    // four.
    static const char *numerals[] = {"一", "二", "三", "四", "五", "六"};
    for (int c = 0; c < chapters; ++c) {
        text += QStringLiteral("第%1章 巷口的灯\n").arg(QString::fromUtf8(numerals[c % 6]));
        // Four paragraphs per chapter keep every made-up book above the ten-line minimum the look
        // enforces; short.txt, with two lines, is below it.
        for (int p = 0; p < 4; ++p)
            text += QStringLiteral("　　雨落在青石板上，钟表匠把第%1盏灯挂回门楣，街上的人都停下来看。\n").arg(p + 1);
    }
    return text.toUtf8();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // A failed ASSERT here leaves only this helper, so the test itself carries on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

const QueueRow *rowNamed(const BatchQueue &queue, const QString &fileName)
{
    // A row matches on its shown file name or on the end of its shown text, so the row for the
    // non-UTF-8 name can be found by its escaped form.
    for (const QueueRow &row : queue.Rows())
        if (QFileInfo(row.shown).fileName() == fileName || row.shown.endsWith(fileName))
            return &row;
    return nullptr;
}

// True once no row is still in the Looking state, that is, once every look has ended.
bool looked(const BatchQueue &queue)
{
    for (const QueueRow &row : queue.Rows())
        if (row.state == QueueState::Looking)
            return false;
    return true;
}

// A folder of good books and every kind of bad input beside them.
class QueueFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        books_ = dir_.filePath("books");
        out_ = dir_.filePath("out");
        QDir().mkpath(books_);
        QDir().mkpath(out_);
        writeFile(books_ + "/a.txt", madeUpBook("青石巷", 3));
        // Sharing a title with a.txt makes the converter pick a second output name.
        writeFile(books_ + "/b.txt", madeUpBook("青石巷", 2));   // the same title
        writeFile(books_ + "/c.txt", madeUpBook("钟表匠", 4));
        // The eight signature bytes are given with an explicit length; the row is refused by its
        // extension all the same.
        writeFile(books_ + "/cover.png", QByteArray("\x89PNG\r\n\x1a\n", 8));
        writeFile(books_ + "/empty.txt", {});
        writeFile(books_ + "/short.txt", "一行\n两行\n");
        // Two links that point at each other, so resolving either never ends.
        QFile::link(books_ + "/loop2.txt", books_ + "/loop1.txt");
        QFile::link(books_ + "/loop1.txt", books_ + "/loop2.txt");
        ::mkfifo(QFile::encodeName(books_ + "/pipe.txt").constData(), 0600);
        {
            QFile huge(books_ + "/huge.txt");
            ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
            // 257 MiB is one more than the 256 MB limit in the expected reason; resize makes the
            // file without writing its bytes.
            ASSERT_TRUE(huge.resize(qint64(257) * 1024 * 1024));   // sparse: no disk taken
        }
        // "书.txt" with its name in GBK bytes, as another system wrote it.
        gbkName_ = QFile::encodeName(books_) + "/\xca\xe9.txt";
        // The file is made through its byte name so those bytes reach the file system unchanged.
        const int fd = ::open(gbkName_.constData(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }

    // The folder listing cannot name it, so the temporary folder could not remove it.
    void TearDown() override { ::unlink(gbkName_.constData()); }

    // Every look in these tests uses the panel's default rules.
    ImportRequest look() const
    {
        ImportRequest r;
        r.rules = PanelDefaultRules();
        return r;
    }

    ConversionRequest conversion() const
    {
        ConversionRequest r;
        // With the builtin writer and saveEpub set, each finished book leaves an epub beside its
        // mobi.
        r.writer = ChooseConverter(QStringLiteral("builtin"), QString(), false);
        r.saveEpub = true;
        return r;
    }

    QTemporaryDir dir_;
    QString books_, out_;
    QByteArray gbkName_;
};

TEST_F(QueueFolder, BadInputsAreRowsWithTheirReasonAndTheRestConvertUnderDistinctNames)
{
    BatchQueue queue;
    queue.SetJobLimit(2);
    // Every entry of the folder becomes a row, good or bad: three books and eight bad inputs make
    // 11.
    EXPECT_EQ(queue.Add({books_}, look()), 11);
    // Edited while it is still being read: the edit outranks what the look finds.
    ASSERT_TRUE(queue.SetTitle(rowNamed(queue, "c.txt")->id, "  钟表匠新传 "));
    ASSERT_TRUE(WaitUntil([&] { return looked(queue); }, 60000));

    const struct {
        const char *file;
        const char *reason;   // empty: ready to convert
    } rows[] = {
        {"a.txt", ""},
        {"b.txt", ""},
        {"c.txt", ""},
        {"cover.png", "不是TXT文本文件"},
        {"empty.txt", "文件为空"},
        {"short.txt", "解析失败,文本的行数低于10行"},
        {"loop1.txt", "符号链接形成循环，指向自身"},
        {"loop2.txt", "符号链接形成循环，指向自身"},
        {"pipe.txt", "不是普通文件"},
        {"huge.txt", "文件过大（257 MB），超过256 MB的上限"},
        {"%CA%E9.txt", "文件名不是UTF-8编码，无法打开（请改名）"},
    };
    for (const auto &c : rows) {
        SCOPED_TRACE(c.file);
        const QueueRow *row = rowNamed(queue, QString::fromUtf8(c.file));
        ASSERT_NE(row, nullptr);
        // An empty reason marks a book that must end Ready, read as UTF-8.
        if (*c.reason) {
            EXPECT_EQ(row->state, QueueState::Failed);
            EXPECT_EQ(row->message, QString::fromUtf8(c.reason));
        } else {
            EXPECT_EQ(row->state, QueueState::Ready) << row->message.toStdString();
            EXPECT_EQ(row->encoding, "UTF8");
            EXPECT_EQ(row->author, "林听雨");
        }
    }
    EXPECT_EQ(rowNamed(queue, "a.txt")->title, "青石巷");
    EXPECT_EQ(rowNamed(queue, "c.txt")->title, "钟表匠新传");
    // Four chapters plus the opening text before the first one make 5.
    EXPECT_EQ(rowNamed(queue, "c.txt")->chapters, 5);   // with the text before the first chapter
    // Adding the folder again adds nothing.
    EXPECT_EQ(queue.Add({books_}, look()), 0);

    // The edited title is the one converted; two books of one title get two names.
    queue.ConvertAll(look(), conversion(), out_);
    EXPECT_TRUE(queue.Converting());
    EXPECT_EQ(queue.RunTotal(), 3);
    ASSERT_TRUE(WaitUntil([&] { return !queue.Converting(); }, 120000));
    EXPECT_EQ(RunningJobs(), 0);
    for (const char *file : {"a.txt", "b.txt", "c.txt"}) {
        SCOPED_TRACE(file);
        const QueueRow *row = rowNamed(queue, QString::fromUtf8(file));
        EXPECT_EQ(row->state, QueueState::Done) << row->message.toStdString();
        EXPECT_DOUBLE_EQ(row->progress, 1.0);
    }
    EXPECT_EQ(queue.RunFinished(), 3);
    // The second book of the same title gets " (2)" before its extension.
    for (const char *made : {"青石巷.mobi", "青石巷.epub", "青石巷 (2).mobi", "青石巷 (2).epub", "钟表匠新传.mobi"})
        EXPECT_TRUE(QFileInfo::exists(out_ + "/" + QString::fromUtf8(made))) << made;
    // Nothing half-made is left behind in the output folder; each book has
    // its hidden owner record.
    EXPECT_EQ(QDir(out_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 6);
    EXPECT_EQ(QDir(out_).entryList({".*.kavor-owner"}, QDir::Files | QDir::Hidden).size(), 3);
    // Six books and three hidden owner records make nine.
    EXPECT_EQ(QDir(out_).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 9);
    // A finished row's title can no longer be changed.
    EXPECT_FALSE(queue.SetTitle(rowNamed(queue, "a.txt")->id, "迟到的改名"));
}

TEST_F(QueueFolder, OneJobAtATimeAndStoppingLeavesTheWaitingBooksReady)
{
    BatchQueue queue;
    queue.SetJobLimit(1);
    queue.Add({books_ + "/a.txt", books_ + "/b.txt", books_ + "/c.txt"}, look());
    ASSERT_TRUE(WaitUntil([&] { return looked(queue); }, 60000));
    int most = 0;
    // Each row change records how many books are running at that moment, so most is the peak that
    // the job limit of 1 must hold to.
    QObject::connect(&queue, &BatchQueue::rowChanged, [&] { most = std::max(most, queue.RunningBooks()); });
    queue.ConvertAll(look(), conversion(), out_);
    // Straight after ConvertAll the first book has started and the other two wait.
    EXPECT_EQ(queue.RunningBooks(), 1);
    EXPECT_EQ(queue.WaitingBooks(), 2);
    // A converting row stays; a waiting one may go.
    const int running = queue.Rows().front().id;
    // Removing the running row is refused; removing the last waiting row is allowed and shrinks
    // the run from 3 to 2.
    EXPECT_FALSE(queue.Remove(running));
    EXPECT_TRUE(queue.Remove(queue.Rows().back().id));
    EXPECT_EQ(queue.RunTotal(), 2);
    // With one book running and one waiting, Stop reports 1.
    EXPECT_EQ(queue.Stop(), 1);
    ASSERT_TRUE(WaitUntil([&] { return !queue.Converting(); }, 60000));
    EXPECT_EQ(most, 1);
    EXPECT_EQ(queue.Rows().front().state, QueueState::Done);
    // The running book finishes, while the waiting one goes back to Ready and gives no output.
    EXPECT_EQ(queue.Rows()[1].state, QueueState::Ready);
    EXPECT_EQ(QDir(out_).entryList({"*.mobi"}, QDir::Files).size(), 1);
}

// "全部转换" pressed before the books are read: each still converts under
// the title and author written in it, not under its file name.
TEST_F(QueueFolder, ConvertingAtOnceStillTakesTheTitlesFromTheBooks)
{
    BatchQueue queue;
    queue.SetJobLimit(1);
    // ConvertAll follows Add straight away, while both books may still be in their look.
    queue.Add({books_ + "/a.txt", books_ + "/c.txt"}, look());
    queue.ConvertAll(look(), conversion(), out_);
    ASSERT_TRUE(WaitUntil([&] { return !queue.Converting(); }, 120000));
    EXPECT_EQ(rowNamed(queue, "a.txt")->title, "青石巷");
    EXPECT_EQ(rowNamed(queue, "c.txt")->author, "林听雨");
    for (const char *made : {"青石巷.mobi", "钟表匠.mobi"})
        EXPECT_TRUE(QFileInfo::exists(out_ + "/" + QString::fromUtf8(made))) << made;
    // The file name is never used as the book's name.
    EXPECT_FALSE(QFileInfo::exists(out_ + "/a.mobi"));
}

TEST_F(QueueFolder, AQueueGoneBeforeItsBooksEndIsNotCalled)
{
    {
        // The queue is destroyed while the looks it started may still be running.
        BatchQueue queue;
        queue.Add({books_ + "/a.txt", books_ + "/c.txt"}, look());
    }
    // The test passes as long as the jobs can end and report without a crash.
    WaitForJobs();
    QTest::qWait(50);   // the queued reports find no queue
    SUCCEED();
}

class QueueWindow : public WindowTest {
protected:
    void PrepareSettings() override
    {
        // Settings are written before the window starts, so converted books go to outDir_ with the
        // builtin writer.
        setIni("system", "dir", outDir_);
        setIni("system", "Writer", "builtin");
    }

    QueuePage *page() { return Child<QueuePage>(ws(), "QueuePage"); }
    QTreeWidget *tree() { return Child<QTreeWidget>(ws(), "tv1"); }
    QTableWidget *table() { return Child<QTableWidget>(ws(), "QueueTable"); }
    // Gives the first row whose title cell matches, or -1 when no row does.
    int tableRow(const QString &title)
    {
        for (int r = 0; r < table()->rowCount(); ++r)
            if (table()->item(r, 0)->text() == title)
                return r;
        return -1;
    }
    // Column 4 shows the row's status text, or its failure reason.
    QString status(int row) { return table()->item(row, 4)->text(); }
};

TEST_F(QueueWindow, DroppedFolderOfThreeBooksConvertsThroughTheQueue)
{
    const QString books = dir_.filePath("books");
    QDir().mkpath(books);
    writeFile(books + "/one.txt", madeUpBook("青石巷", 3));
    writeFile(books + "/two.txt", madeUpBook("钟表匠", 2));
    writeFile(books + "/three.txt", madeUpBook("雨后", 4));
    writeFile(books + "/notes.doc", "not a book");

    // Dropping a folder on the tree opens the queue page, not the working overlay.
    DropUrls(tree()->viewport(), {QUrl::fromLocalFile(books)});
    ASSERT_NE(page(), nullptr);
    EXPECT_TRUE(page()->isVisible());
    EXPECT_FALSE(OverlayUp());
    ASSERT_TRUE(WaitUntil([&] { return tableRow("雨后") >= 0 && status(tableRow("雨后")) == "待转换"; }));
    ASSERT_TRUE(WaitUntil([&] { return tableRow("青石巷") >= 0 && tableRow("钟表匠") >= 0 && status(tableRow("青石巷")) == "待转换" && status(tableRow("钟表匠")) == "待转换"; }));
    // The three books plus the .doc file make four rows; the rejected row shows its file name in
    // the title column.
    EXPECT_EQ(table()->rowCount(), 4);
    const int bad = tableRow("notes.doc");
    ASSERT_GE(bad, 0);
    EXPECT_EQ(status(bad), "不是TXT文本文件");
    const int rain = tableRow("雨后");
    EXPECT_EQ(table()->item(rain, 1)->text(), "林听雨");
    EXPECT_EQ(table()->item(rain, 2)->text(), "UTF8");
    EXPECT_EQ(table()->item(rain, 3)->text(), "5");

    // The title is edited in its cell as a user types it.
    table()->item(tableRow("钟表匠"), 0)->setText("钟表匠的夜");
    // The edited cell keeps the typed title, so the row is now found under it.
    EXPECT_EQ(table()->item(tableRow("钟表匠的夜"), 0)->text(), "钟表匠的夜");

    auto *convert = Child<QPushButton>(page(), "QueueConvertAllButton");
    ASSERT_NE(convert, nullptr);
    EXPECT_TRUE(convert->isEnabled());
    QTest::mouseClick(convert, Qt::LeftButton);
    // The window stays free while the books convert; its caption counts them.
    EXPECT_FALSE(OverlayUp());
    // The caption counts finished books out of the three in the run.
    EXPECT_TRUE(win().windowTitle().startsWith("Kavor - 0/3")) << win().windowTitle().toStdString();
    SaveScreen(&win(), "queue_running");
    ASSERT_TRUE(WaitUntil([&] { return !page()->Busy(); }, 120000));
    for (const char *title : {"青石巷", "钟表匠的夜", "雨后"}) {
        SCOPED_TRACE(title);
        const int r = tableRow(QString::fromUtf8(title));
        ASSERT_GE(r, 0);
        EXPECT_TRUE(status(r).startsWith("完成")) << status(r).toStdString();
        EXPECT_TRUE(QFileInfo::exists(outDir_ + "/" + QString::fromUtf8(title) + ".epub"));
        EXPECT_TRUE(QFileInfo::exists(outDir_ + "/" + QString::fromUtf8(title) + ".mobi"));
    }
    EXPECT_EQ(status(bad), "不是TXT文本文件");
    EXPECT_EQ(win().windowTitle(), "Kavor");
    // The summary names the folder the books went to, and offers to open it.
    EXPECT_EQ(Child<QLabel>(page(), "QueueSummary")->text(), "共4本：完成3，失败1，待转换0，已保存到 " + outDir_);
    EXPECT_TRUE(Child<QPushButton>(page(), "QueueOpenFolderButton")->isVisible());
    // Once no row is left Ready, the convert button is disabled.
    EXPECT_FALSE(convert->isEnabled());
    SaveScreen(&win(), "queue_done");

    // A double click opens the book in the workspace; the queue stays reachable.
    const int r = tableRow("雨后");
    const QRect cell = table()->visualRect(table()->model()->index(r, 3));
    // A single click first selects the cell, then the double click opens that row's book.
    QTest::mouseClick(table()->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    QTest::mouseDClick(table()->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(page()->isVisible());
    EXPECT_GT(tree()->topLevelItemCount(), 0);
    // Opening the book makes it the current book held in CurParm.
    EXPECT_EQ(CurParm.BookPram.BookName, "雨后");
    auto *back = Child<QWidget>(ws(), "QueueButton");
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->isVisible());
    QTest::mouseClick(back, Qt::LeftButton);
    EXPECT_TRUE(page()->isVisible());
}

TEST_F(QueueWindow, AnEmptyFolderOpensNoQueueAndSaysSo)
{
    QDir().mkpath(dir_.filePath("nothing"));
    DropUrls(tree()->viewport(), {QUrl::fromLocalFile(dir_.filePath("nothing"))});
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(OkShown());
    EXPECT_EQ(OverlayText(), "没有找到TXT文件");
    PressOk();
    // The page may never have been made, so a missing page also counts.
    EXPECT_TRUE(page() == nullptr || !page()->isVisible());
    // With no queue, the button that returns to it stays hidden.
    EXPECT_FALSE(Child<QWidget>(ws(), "QueueButton")->isVisible());
}

TEST_F(QueueWindow, ClosingWhileTheQueueRunsFinishesTheRunningBooksAndSaysHowManyRemain)
{
    const QString books = dir_.filePath("books");
    QDir().mkpath(books);
    for (int i = 0; i < 4; ++i)
        writeFile(books + QStringLiteral("/b%1.txt").arg(i), madeUpBook(QStringLiteral("书%1").arg(i), 3));
    QStringList paths;
    for (int i = 0; i < 4; ++i)
        paths << books + QStringLiteral("/b%1.txt").arg(i);
    DropUrls(tree()->viewport(), {QUrl::fromLocalFile(paths[0]), QUrl::fromLocalFile(paths[1]),
                                    QUrl::fromLocalFile(paths[2]), QUrl::fromLocalFile(paths[3])});
    ASSERT_NE(page(), nullptr);
    // The limit is set before converting so that one book runs while three wait.
    page()->Queue().SetJobLimit(1);
    ASSERT_TRUE(WaitUntil([&] {
        for (const QueueRow &row : page()->Queue().Rows())
            if (row.state != QueueState::Ready)
                return false;
        return true;
    }));
    QTest::mouseClick(Child<QPushButton>(page(), "QueueConvertAllButton"), Qt::LeftButton);
    ASSERT_EQ(page()->Queue().RunningBooks(), 1);
    // Closing is put off while a book converts: the window stays up and marks the close as
    // pending.
    win().close();
    EXPECT_TRUE(win().isVisible());
    EXPECT_TRUE(win().ClosePending());
    EXPECT_EQ(Child<QLabel>(page(), "QueueSummary")->text(), "正在关闭：等待正在转换的1本书完成，另有3本书未转换");
    // The window closes by itself once the running book ends; the three waiting books are never
    // started, so only one mobi is made.
    ASSERT_TRUE(WaitUntil([&] { return !win().isVisible(); }, 60000));
    EXPECT_EQ(QDir(outDir_).entryList({"*.mobi"}, QDir::Files).size(), 1);
}

} // namespace
