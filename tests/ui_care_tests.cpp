// The window's care for the user's files and time: files that are no text
// are refused, the rule list says what is in use, the menu acts on the page
// shown, long jobs stop on request without leaving half a book, menus show
// their items and the preview comes back after a question.

#include "model/book_state.h"
#include "text/rule_list.h"
#include "ui/batch_queue.h"
#include "ui/options_popup.h"
#include "ui/outline_tree.h"
#include "ui/output_strip.h"
#include "ui/overlay.h"
#include "ui/pages/queue_page.h"
#include "ui/preview_frame.h"
#include "ui/ui_kit.h"
#include "ui_test_support.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>

namespace {

// Sample book used by most tests. The status-bar test also checks that the last 8 characters of
// this name, "_gbk.txt", stay visible when the path is elided.
const char *kBook = "qingshixiang_gbk.txt";

// What a compressed archive member holds, with the legacy code page's 的
// sown in so that the bytes read as Chinese there.
QByteArray noiseWithMarkers(int n)
{
    // The buffer starts uninitialised, but the first loop writes every byte, so no undefined
    // content reaches the file.
    QByteArray out(n, Qt::Uninitialized);
    // A fixed seed gives the same bytes on every run, so a refusal seen once is seen every time.
    quint32 seed = 11;
    for (int i = 0; i < n; ++i) {
        // A linear congruential step in unsigned 32-bit arithmetic, whose overflow wraps by the
        // language's rules. Only the top byte is kept because the low bits of such a generator
        // repeat with short periods.
        seed = seed * 1664525u + 1013904223u;
        out[i] = char(seed >> 24);
    }
    // Places the two-byte pair every 501 bytes from offset 50, while a full pair still fits. For n
    // = 40000 that gives 80 pairs (offsets 50, 551 … 39629); for n = 60000 it gives 120.
    for (int i = 50; i + 1 < n; i += 501) {
        out[i] = char(0xB5);
        out[i + 1] = char(0xC4);
    }
    return out;
}

QByteArray renamedEpub()
{
    // The length 10 is passed explicitly because the header holds zero bytes, and a plain C string
    // would end at the first one. The result opens with the zip signature and the epub mimetype
    // text, followed by 40000 noise bytes.
    return QByteArray("PK\x03\x04\x0A\0\0\0\0\0", 10) + "mimetypeapplication/epub+zip" + noiseWithMarkers(40000);
}

// Builds a UTF-8 book: a 《title》 line, an author line and a blank line, then for each chapter a
// heading and four indented paragraphs. For example, madeUpBook("青石巷", 3) has 3 headings and 12
// paragraphs.
QByteArray madeUpBook(const QString &title, int chapters)
{
    // The tests find queue rows by this title line rather than by the file name, so good.txt shows
    // up as the row 青石巷.
    QString text = QStringLiteral("《%1》\n作者：林听雨\n\n").arg(title);
    for (int c = 1; c <= chapters; ++c) {
        text += QStringLiteral("第%1章 巷口的灯\n").arg(c);
        for (int p = 0; p < 4; ++p)
            text += QStringLiteral("　　雨落在青石板上，钟表匠把第%1盏灯挂回门楣，街上的人都停下来看。\n").arg(p + 1);
    }
    return text.toUtf8();
}

QStringList leftovers(const QString &folder)
{
    // Staging folders, temporary names and half books.
    QStringList found;
    // Hidden entries are included so that dot-named staging files count as leftovers. "." and ".."
    // are excluded so that an empty folder gives an empty list.
    for (const QFileInfo &f : QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        found << f.fileName();
    return found;
}

// Its PrepareSettings sends output to outDir_ and picks the builtin writer. Tests that need
// kindlegen overwrite the writer setting themselves. The helpers find the queue page, its table
// and the "tv1" tree by object name.
class CareWindow : public WindowTest {
protected:
    void PrepareSettings() override
    {
        setIni("system", "dir", outDir_);
        setIni("system", "Writer", "builtin");
    }
    QueuePage *page() { return Child<QueuePage>(ws(), "QueuePage"); }
    QTableWidget *table() { return Child<QTableWidget>(ws(), "QueueTable"); }
    QTreeWidget *tree() { return Child<QTreeWidget>(ws(), "tv1"); }
    // Scans column 0 and returns the first row whose title matches exactly, or -1 when none does.
    int tableRow(const QString &title)
    {
        for (int r = 0; r < table()->rowCount(); ++r)
            if (table()->item(r, 0)->text() == title)
                return r;
        return -1;
    }
    // Column 4 holds the row's status message, such as "待转换" or "无法识别TXT编码".
    QString status(int row) { return table()->item(row, 4)->text(); }
    // True once no queue row is still in the Looking state. An empty queue also counts, which is
    // why most waits pair it with a row count.
    bool allLooked()
    {
        for (const QueueRow &row : page()->Queue().Rows())
            if (row.state == QueueState::Looking)
                return false;
        return true;
    }
};

TEST_F(CareWindow, ARenamedArchiveIsRefusedInTheWindowAndTheQueue)
{
    // A book is opened first so the test can check that a refused file leaves it in place.
    ASSERT_TRUE(ImportByDrop(samplePath(kBook)));
    PressOk();
    const QString title = Child<QLineEdit>(ws(), "Edit2")->text();
    // The title and the volume count are captured now and compared after each refusal.
    const int volumes = Child<TOutlineTree>(ws(), "tv1")->topLevelItemCount();
    const QString epub = dir_.filePath("小说.epub.txt");
    WriteTestFile(epub, renamedEpub());
    // Two files with a .txt name that hold no text: the renamed archive, and bare noise with the
    // marker pairs.
    WriteTestFile(dir_.filePath("noise.txt"), noiseWithMarkers(60000));
    // Each file must raise the same refusal with an OK button. Pressing OK must leave the earlier
    // book's title and outline unchanged.
    for (const QString &path : {epub, dir_.filePath("noise.txt")}) {
        SCOPED_TRACE(path.toStdString());
        ASSERT_TRUE(ImportByDrop(path));
        EXPECT_TRUE(OkShown());
        EXPECT_EQ(OverlayText(), "无法识别TXT编码");
        SaveScreen(&win(), "refused_archive");
        PressOk();
        // The open book stays.
        EXPECT_EQ(Child<QLineEdit>(ws(), "Edit2")->text(), title);
        EXPECT_EQ(Child<TOutlineTree>(ws(), "tv1")->topLevelItemCount(), volumes);
    }

    // The same archive, copied into a folder beside a readable book, checks that the batch path
    // also refuses it without failing the whole folder.
    const QString books = dir_.filePath("books");
    QDir().mkpath(books);
    WriteTestFile(books + "/good.txt", madeUpBook("青石巷", 3));
    QFile::copy(epub, books + "/renamed.txt");
    DropUrls(tree()->viewport(), {QUrl::fromLocalFile(books)});
    ASSERT_NE(page(), nullptr);
    // Rows stay in the Looking state while each file is examined. Statuses are only final once no
    // row is left in that state.
    ASSERT_TRUE(WaitUntil([&] { return allLooked(); }));
    // The refused row has no readable title line, so it is found by its file name without the
    // extension.
    const int bad = tableRow("renamed");
    ASSERT_GE(bad, 0);
    EXPECT_EQ(status(bad), "无法识别TXT编码");
    EXPECT_EQ(status(tableRow("青石巷")), "待转换");
}

class MissingRuleList : public CareWindow {
    void PrepareSettings() override
    {
        CareWindow::PrepareSettings();
        setIni("Killad", "net", "0");
        // The shipped list points at a path under a folder that is never created, and the loaded
        // list is cleared, so the label has no list to name.
        SetShippedRuleListPathForTests(dir_.filePath("nowhere/ADList.txt"));
        SetADList(nullptr);
    }
    void TearDown() override
    {
        CareWindow::TearDown();
        SetShippedRuleListPathForTests(QString());
    }
};

TEST_F(MissingRuleList, TheLabelSaysNoListIsInUse)
{
    QLabel *label = Child<QLabel>(ws(), "AdVersion");
    // The label first shows a fetching text. The wait of up to 10 s lets the window finish looking
    // before the final wording is compared, and it prints the label if the fetching text never
    // goes away.
    EXPECT_TRUE(WaitUntil([&] { return !label->text().contains("获取中"); }, 10000)) << label->text().toStdString();
    EXPECT_EQ(label->text(), "AD版本:无（找不到ADList.txt，不删广告）");
}

TEST_F(CareWindow, OnTheQueuePageTheMenuActsOnTheQueue)
{
    // A book open in the workspace, hidden behind the queue page.
    ASSERT_TRUE(ImportByDrop(samplePath(kBook)));
    PressOk();
    // Name of the book left open in the workspace. No output under this name may appear when the
    // queue is converted.
    const QString hidden = CurParm.BookPram.BookName;
    const QString books = dir_.filePath("books");
    QDir().mkpath(books);
    WriteTestFile(books + "/one.txt", madeUpBook("青石巷", 3));
    WriteTestFile(books + "/two.txt", madeUpBook("钟表匠", 2));
    WriteTestFile(dir_.filePath("three.txt"), madeUpBook("雨后", 2));
    // Dropping two files together opens the queue page, which then covers the workspace.
    DropUrls(tree()->viewport(), {QUrl::fromLocalFile(books + "/one.txt"), QUrl::fromLocalFile(books + "/two.txt")});
    ASSERT_NE(page(), nullptr);
    ASSERT_TRUE(page()->isVisible());

    // "导入" on the queue page adds to the queue, one file or several.
    TFBoxMain::SetOpenDialogForTests([&] { return dir_.filePath("three.txt"); });
    QTest::mouseClick(Child<PictureButton>(ws(), "But1"), Qt::LeftButton);
    TFBoxMain::SetOpenDialogForTests(nullptr);
    EXPECT_TRUE(page()->isVisible());
    // Three rows means the file chosen through "导入" was added to the existing queue rather than
    // opened as a book.
    ASSERT_TRUE(WaitUntil([&] { return table()->rowCount() == 3 && allLooked(); }));

    // "转换" converts the queue, not the hidden book.
    auto *convert = Child<PictureButton>(ws(), "img2");
    EXPECT_TRUE(convert->isEnabled());
    QTest::mouseClick(convert, Qt::LeftButton);
    // Converting the queue raises no overlay. The test polls Busy() for up to 120 s to see the
    // end.
    EXPECT_FALSE(OverlayUp());
    ASSERT_TRUE(WaitUntil([&] { return !page()->Busy(); }, 120000));
    EXPECT_TRUE(QFileInfo::exists(outDir_ + "/青石巷.mobi"));
    EXPECT_TRUE(QFileInfo::exists(outDir_ + "/钟表匠.mobi"));
    EXPECT_TRUE(QFileInfo::exists(outDir_ + "/雨后.mobi"));
    EXPECT_FALSE(QFileInfo::exists(outDir_ + "/" + hidden + ".mobi"));
    // Nothing left to convert: the menu's 转换 is off on this page, and on
    // again on the workspace page, where it converts the open book.
    EXPECT_FALSE(convert->isEnabled());
    Child<PictureButton>(ws(), "But2")->click();
    EXPECT_TRUE(convert->isEnabled());
}

TEST_F(CareWindow, CancelStopsTheConversionAndLeavesNoBookBehind)
{
    ASSERT_TRUE(ImportByDrop(samplePath(kBook)));
    PressOk();
    // The writer switches to kindlegen after the book is open, with EPUB set to 0. FakeConverter
    // makes conversion run a command that sleeps 60 s, so only a cancel can end the job within the
    // test's limits.
    setIni("system", "Writer", "kindlegen");
    setIni("system", "EPUB", "0");
    FakeConverter("sleep 60");
    QTest::mouseClick(Child<PictureButton>(ws(), "img2"), Qt::LeftButton);
    auto *cancel = Child<QPushButton>(win().Overlay(), "CancelJobButton");
    // Cancel is pressed only once the packing step has begun, so it reaches the running converter
    // and not an earlier stage.
    ASSERT_TRUE(WaitUntil([&] { return OverlayText() == "正在打包成MOBI格式"; }));
    ASSERT_TRUE(cancel->isVisible());
    SaveScreen(&win(), "overlay_cancel");
    // The clock starts just before the click. Finishing in under 10 s shows the 60 s command was
    // stopped rather than waited out.
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(cancel, Qt::LeftButton);
    // Done means no job runs and the overlay is gone. No OK box may follow a cancel.
    ASSERT_TRUE(WaitUntil([&] { return RunningJobs() == 0 && !OverlayUp(); }, 15000));
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_FALSE(OkShown());
    // Any .mobi, any name starting with "xml" and any hidden ".kavor" name in the output folder
    // would be remains of the stopped job.
    const QStringList left = leftovers(outDir_);
    for (const QString &name : left)
        EXPECT_FALSE(name.endsWith(".mobi") || name.startsWith("xml") || name.startsWith(".kavor")) << name.toStdString();
    // The book stays open and converts again.
    EXPECT_TRUE(Child<PictureButton>(ws(), "img2")->isEnabled());
}

TEST_F(CareWindow, CancelStopsAnImportAndKeepsTheOpenBook)
{
    ASSERT_TRUE(ImportByDrop(samplePath(kBook)));
    PressOk();
    const QString title = CurParm.BookPram.BookName;
    // The name and line count of the open book, which a cancelled import must leave untouched.
    const auto lines = BookLines.size();
    // A book long enough that the import is still running when 取消 is pressed.
    QByteArray big;
    // Repeating a 400-chapter book until the buffer passes 30 MiB (30 * 1024 * 1024 bytes) gives
    // an import long enough to still be running when cancel is pressed.
    const QByteArray one = madeUpBook("长书", 400);
    while (big.size() < 30 * 1024 * 1024)
        big += one;
    WriteTestFile(dir_.filePath("long.txt"), big);
    DropUrls(tree()->viewport(), {QUrl::fromLocalFile(dir_.filePath("long.txt"))});
    auto *cancel = Child<QPushButton>(win().Overlay(), "CancelJobButton");
    // The cancel button shows only while the import runs. It has 5 s to appear.
    ASSERT_TRUE(WaitUntil([&] { return cancel->isVisible(); }, 5000));
    QTest::mouseClick(cancel, Qt::LeftButton);
    // Up to 60 s for the stopped import to wind down before the open book is compared.
    ASSERT_TRUE(WaitUntil([&] { return RunningJobs() == 0 && !OverlayUp(); }, 60000));
    EXPECT_EQ(CurParm.BookPram.BookName, title);
    EXPECT_EQ(BookLines.size(), lines);
}

TEST_F(CareWindow, TheQueueStopsAndItsStoppedBooksLeaveNothing)
{
    // kindlegen with the sleeping command keeps each conversion running until it is stopped.
    setIni("system", "Writer", "kindlegen");
    FakeConverter("sleep 60");
    const QString books = dir_.filePath("books");
    QDir().mkpath(books);
    WriteTestFile(books + "/one.txt", madeUpBook("青石巷", 3));
    WriteTestFile(books + "/two.txt", madeUpBook("钟表匠", 2));
    WriteTestFile(books + "/three.txt", madeUpBook("雨后", 2));
    DropUrls(tree()->viewport(), {QUrl::fromLocalFile(books)});
    ASSERT_NE(page(), nullptr);
    // With at most two jobs at once, the third book waits as 待转换 while two convert. This way both
    // stopped rows and never-started rows are checked.
    page()->Queue().SetJobLimit(2);
    ASSERT_TRUE(WaitUntil([&] { return table()->rowCount() == 3 && allLooked(); }));
    auto *button = Child<QPushButton>(page(), "QueueConvertAllButton");
    QTest::mouseClick(button, Qt::LeftButton);
    // Counts rows that are both in the Converting state and at the packing message. Exactly two
    // means the limit holds and both jobs reached the slow command.
    ASSERT_TRUE(WaitUntil([&] {
        int converting = 0;
        for (const QueueRow &row : page()->Queue().Rows())
            converting += row.state == QueueState::Converting && row.message == "正在打包成MOBI格式";
        return converting == 2;
    }));
    // One button serves both roles: it reads 停止 while the queue runs and 全部转换 once the queue is
    // idle again.
    EXPECT_EQ(button->text(), "停止");
    SaveScreen(&win(), "queue_stop");
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return !page()->Busy() && RunningJobs() == 0; }, 20000));
    // After the stop every row is back to Ready. A row that was running says 已取消; a row that never
    // started says 待转换.
    for (const QueueRow &row : page()->Queue().Rows()) {
        EXPECT_EQ(row.state, QueueState::Ready) << row.title.toStdString() << ": " << row.message.toStdString();
        EXPECT_TRUE(row.message == "已取消" || row.message == "待转换") << row.message.toStdString();
    }
    EXPECT_EQ(button->text(), "全部转换");
    EXPECT_TRUE(button->isEnabled());
    // The output folder must be completely empty, hidden files included. On failure the names
    // found are printed.
    EXPECT_EQ(leftovers(outDir_), QStringList()) << leftovers(outDir_).join(' ').toStdString();
}

TEST_F(CareWindow, TheEncodingMenuShowsItsItems)
{
    auto *box = Child<QComboBox>(ws(), "cbb1");
    // The list opens in its own window. The wait covers its becoming visible, and the 100 ms pause
    // lets it paint before the grab.
    box->showPopup();
    QAbstractItemView *list = box->view();
    ASSERT_TRUE(WaitUntil([&] { return list->isVisible(); }, 5000));
    QTest::qWait(100);
    const QImage shot = list->grab().toImage();
    SaveScreen(list->window(), "encoding_menu");
    // Light text on the dark list: many light pixels.
    int light = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            light += qGray(shot.pixel(x, y)) > 160;
    EXPECT_GT(light, 100);
    box->hidePopup();
}

TEST_F(CareWindow, ThePreviewComesBackAfterACancelledMerge)
{
    ASSERT_TRUE(ImportByDrop(samplePath(kBook)));
    PressOk();
    auto *outline = Child<TOutlineTree>(ws(), "tv1");
    // Opens the second volume and clicks the centre of its second chapter's row, which loads that
    // chapter into the preview.
    outline->topLevelItem(1)->setExpanded(true);
    QTreeWidgetItem *chapter = outline->topLevelItem(1)->child(1);
    QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, outline->visualItemRect(chapter).center());
    TFrame_Web *web = Child<TFrame_Web>(ws(), "WebBox");
    // LoadedPages above zero shows that a page reached the preview before the question is raised.
    ASSERT_TRUE(WaitUntil([&] { return web->LoadedPages() > 0; }));
    QWidget *browser = Child<QWidget>(ws(), "WebBrowser");
    ASSERT_TRUE(browser->isVisible());
    // The same round runs twice, first answered with Esc and then with the "Rectangle7" button, so
    // both ways of saying no are covered.
    for (const bool byKey : {true, false}) {
        SCOPED_TRACE(byKey ? "Esc" : "取消");
        outline->setFocus();
        // Delete on the focused outline raises the merge question in "FShowBox".
        QTest::keyClick(outline, Qt::Key_Delete);
        ASSERT_TRUE(Child<QWidget>(ws(), "FShowBox")->isVisible());
        EXPECT_FALSE(browser->isVisible());   // under the question
        if (byKey)
            QTest::keyClick(&ws(), Qt::Key_Escape);
        else
            QTest::mouseClick(Child<QPushButton>(ws(), "Rectangle7"), Qt::LeftButton);
        EXPECT_FALSE(Child<QWidget>(ws(), "FShowBox")->isVisible());
        // The preview must come back visible and wider than 50 px, not shrunk to a sliver.
        EXPECT_TRUE(browser->isVisible());
        EXPECT_GT(browser->width(), 50);
    }
}

// Answers the next question of the window with the button of that name,
// keeping what it said.
void answerNextQuestion(const char *button, QString *said)
{
    // A timer is needed because the box's modal loop keeps the click that raised it from returning
    // until the box closes, so the answer has to come from inside that loop. The timer must be
    // armed before that click, and it polls every 20 ms.
    auto *poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, button, said] {
        // Anything that is not a QMessageBox, including no modal widget at all, leaves the timer
        // running for its next tick.
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        // The timer stops before clicking so that a later tick cannot answer this box again, or a
        // later box.
        poll->stop();
        poll->deleteLater();
        *said = box->text();
        SaveScreen(box, "queue_replace_question");
        // The button is found by object name, such as "ClashKeepBoth", not by its label.
        QTest::mouseClick(Child<QPushButton>(box, button), Qt::LeftButton);
    });
    poll->start(20);
}

TEST_F(CareWindow, TheQueueKeepsWhatTheUserTyped)
{
    const QString books = dir_.filePath("books");
    QDir().mkpath(books);
    WriteTestFile(books + "/one.txt", madeUpBook("青石巷", 3));
    // A book without the author line, which checks both an empty author column and the default
    // creator written at conversion.
    QByteArray anonymous = madeUpBook("无名", 3);
    anonymous.replace("作者：林听雨\n", "");
    WriteTestFile(books + "/two.txt", anonymous);
    DropUrls(tree()->viewport(), {QUrl::fromLocalFile(books + "/one.txt"), QUrl::fromLocalFile(books + "/two.txt")});
    ASSERT_NE(page(), nullptr);
    ASSERT_TRUE(WaitUntil([&] { return table()->rowCount() == 2 && allLooked(); }));
    // Column 1 holds the author. This book names none, so the cell is empty.
    EXPECT_EQ(table()->item(tableRow("无名"), 1)->text(), "");

    // A title and an author typed in the row survive opening the row.
    table()->item(tableRow("青石巷"), 0)->setText("青石巷新版");
    table()->item(tableRow("青石巷新版"), 1)->setText("苏小满");
    // The centre of column 3 of the renamed row is clicked and then double-clicked, which opens
    // that row's book in the workspace.
    const QRect cell = table()->visualRect(table()->model()->index(tableRow("青石巷新版"), 3));
    QTest::mouseClick(table()->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    QTest::mouseDClick(table()->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    // WaitIdle lets the opening finish before the fields are compared with what was typed.
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Child<QLineEdit>(ws(), "Edit2")->text(), "青石巷新版");
    EXPECT_EQ(Child<QLineEdit>(ws(), "Edit3")->text(), "苏小满");
    // The button is forced visible so the mouse click reaches it and leads back to the queue page.
    Child<QWidget>(ws(), "QueueButton")->setVisible(true);
    QTest::mouseClick(Child<QWidget>(ws(), "QueueButton"), Qt::LeftButton);

    // A book naming no author is converted as 佚名's, as one book is.
    QTest::mouseClick(Child<QPushButton>(page(), "QueueConvertAllButton"), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return !page()->Busy() && RunningJobs() == 0; }, 120000));
    // unzip -p writes the matching .opf member to standard output, so the package file is read
    // without unpacking it to disk. The 20 s wait fails the test if unzip never ends.
    QProcess unzip;
    unzip.start("unzip", {"-p", outDir_ + "/无名.epub", "*.opf"});
    ASSERT_TRUE(unzip.waitForFinished(20000));
    const QString opf = QString::fromUtf8(unzip.readAllStandardOutput());
    EXPECT_TRUE(opf.contains("<dc:creator>佚名</dc:creator>")) << opf.toStdString();
    // The finished queue names its folder and offers to open it.
    EXPECT_TRUE(Child<QLabel>(page(), "QueueSummary")->text().endsWith("已保存到 " + outDir_));
    EXPECT_TRUE(Child<QPushButton>(page(), "QueueOpenFolderButton")->isVisible());
    SaveScreen(&win(), "queue_finished");
}

TEST_F(CareWindow, TheEditPageHelpNamesItsOwnButtons)
{
    ASSERT_TRUE(ImportByDrop(samplePath(kBook)));
    PressOk();
    Child<PictureButton>(ws(), "But4")->click();
    // The last label whose text starts with "用法" is taken. If none is found, the test fails.
    QLabel *help = nullptr;
    for (QLabel *label : ws().findChildren<QLabel *>())
        if (label->text().startsWith("用法"))
            help = label;
    ASSERT_NE(help, nullptr);
    // Only visible buttons count, so the help cannot quote a button that is hidden on this page.
    QStringList buttons;
    for (QPushButton *b : ws().findChildren<QPushButton *>())
        if (b->isVisible())
            buttons << b->text();
    // Captures the text between “ and ” that is directly followed by 按钮, that is, each button name
    // the help quotes.
    static const QRegularExpression quoted(QStringLiteral("“([^”]+)”按钮"));
    int named = 0;
    // named counts matches as the loop advances. The help must quote exactly three buttons, each
    // one visible.
    for (auto it = quoted.globalMatch(help->text()); it.hasNext(); ++named) {
        const QString name = it.next().captured(1);
        EXPECT_TRUE(buttons.contains(name)) << name.toStdString();
    }
    EXPECT_EQ(named, 3);
    EXPECT_FALSE(help->text().contains("下一步"));
}

TEST_F(CareWindow, TheStatusBarShowsTheBookPathUpToItsFileName)
{
    ASSERT_TRUE(ImportByDrop(samplePath(kBook)));
    PressOk();
    QLabel *path = Child<QLabel>(ws(), "Label3");
    // Two window widths, 889 and 640. The label must be wider than a third of the window: more
    // than 296 px at 889 and more than 213 px at 640.
    for (const int width : {889, 640}) {
        SCOPED_TRACE(width);
        win().resize(width, 632);
        QTest::qWait(50);
        // The room between the encoding and the caption, not a stub of it.
        EXPECT_GT(path->width(), width / 3);
        // Eliding in the middle to the label's content width keeps the end of the path, so the
        // last 8 characters of the file name must survive.
        const QString shown = path->fontMetrics().elidedText(path->text(), Qt::ElideMiddle, path->contentsRect().width());
        EXPECT_TRUE(shown.endsWith(QString::fromUtf8(kBook).right(8))) << shown.toStdString();
    }
    SaveScreen(&win(), "status_bar_path");
}

class RecentBooksWindow : public CareWindow {
    void PrepareSettings() override
    {
        CareWindow::PrepareSettings();
        // The recent list holds the sample and a file that is never written, joined by "|".
        setIni("system", "recent", samplePath(kBook) + "|" + dir_.filePath("gone.txt"));
    }
};

TEST_F(RecentBooksWindow, TheEmptyTreeOffersTheBooksOpenedLast)
{
    QWidget *box = Child<QWidget>(ws(), "RecentBooks");
    EXPECT_TRUE(box->isVisible());
    // A book no longer there is not offered.
    const QList<QPushButton *> books = box->findChildren<QPushButton *>("RecentBook");
    // Only the existing book gets a button, and its text is the file name without .txt.
    ASSERT_EQ(books.size(), 1);
    EXPECT_EQ(books.front()->text(), "qingshixiang_gbk");
    SaveScreen(&win(), "recent_books");
    QTest::mouseClick(books.front(), Qt::LeftButton);
    ASSERT_TRUE(WaitIdle());
    EXPECT_GT(tree()->topLevelItemCount(), 0);
    // Opening the book fills the tree and hides the recent box.
    EXPECT_FALSE(box->isVisible());
    // A book opened goes to the front of the list.
    const QString other = dir_.filePath("other.txt");
    WriteTestFile(other, madeUpBook("雨后", 12));
    ASSERT_TRUE(ImportByDrop(other));
    // The newly imported book goes first. The missing file stays in the stored list even though it
    // is never offered.
    EXPECT_EQ(iniValue("system", "recent"), other + "|" + samplePath(kBook) + "|" + dir_.filePath("gone.txt"));
}

TEST_F(CareWindow, TheWifiListKeepsItsColumnsWholeInANarrowWindow)
{
    // Two small files in the output folder give the list rows to measure.
    WriteTestFile(outDir_ + "/青石巷.epub", "x");
    WriteTestFile(outDir_ + "/青石巷.mobi", "x");
    win().resize(640, 480);
    Child<PictureButton>(ws(), "But3")->click();
    QTest::qWait(100);
    auto *list = ws().findChild<QListView *>("BookList");
    ASSERT_NE(list, nullptr);
    // The list is most of the page's width, not what fixed margins leave.
    EXPECT_GT(list->width(), 400);
    for (QLabel *title : ws().findChildren<QLabel *>()) {
        // Each column heading must be at least as wide as its text, so none is clipped.
        if (title->text() == "格式" || title->text() == "文件大小" || title->text() == "创建时间")
            EXPECT_GE(title->width(), title->fontMetrics().horizontalAdvance(title->text())) << title->text().toStdString();
    }
    // Row height is checked only when the list has rows. Under 60 px means rows one line high.
    if (list->model()->rowCount() > 0)
        EXPECT_LT(list->sizeHintForRow(0), 60);   // rows of a line, not bands where three fit
    SaveScreen(&win(), "wifi_narrow");
}

TEST_F(CareWindow, AFolderOfBooksOpensFromTheMenuAndTheKeys)
{
    const QString books = dir_.filePath("books");
    QDir().mkpath(books);
    WriteTestFile(books + "/one.txt", madeUpBook("青石巷", 3));
    WriteTestFile(books + "/two.txt", madeUpBook("钟表匠", 3));
    // The open dialog's answer may be a folder.
    TFBoxMain::SetOpenDialogForTests([&] { return books; });
    QTest::mouseClick(Child<PictureButton>(ws(), "But1"), Qt::LeftButton);
    TFBoxMain::SetOpenDialogForTests(nullptr);
    ASSERT_NE(page(), nullptr);
    EXPECT_TRUE(page()->isVisible());
    ASSERT_TRUE(WaitUntil([&] { return table()->rowCount() == 2 && allLooked(); }));

    // Ctrl+Shift+O and the import button's right-click menu choose a folder.
    const QString more = dir_.filePath("more");
    QDir().mkpath(more);
    WriteTestFile(more + "/three.txt", madeUpBook("雨后", 3));
    WriteTestFile(more + "/four.txt", madeUpBook("夜航", 3));
    QString asked;
    // The folder dialog's hook records the title it was asked with and answers the second folder.
    SetFolderDialogForTests([&](const QString &title) {
        asked = title;
        return more;
    });
    // Ctrl+Shift+O must use the folder dialog and add both files, making four rows.
    QTest::keyClick(&ws(), Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(asked, "选择装有TXT文件的文件夹");
    ASSERT_TRUE(WaitUntil([&] { return table()->rowCount() == 4; }));
    // The folder action is found by object name and must be among the import button's actions.
    QAction *folderAction = Child<QAction>(ws(), "OpenFolderAction");
    EXPECT_TRUE(Child<PictureButton>(ws(), "But1")->actions().contains(folderAction));
    // The hook is cleared so later tests get the real folder dialog.
    SetFolderDialogForTests(nullptr);
}

TEST_F(CareWindow, EscClosesTheOptionsPopupAndTheMaximiseButtonToggles)
{
    QTest::mouseClick(Child<PictureButton>(win(), "OptionsButton"), Qt::LeftButton);
    // The popup opened by "OptionsButton" must hide when Esc is sent.
    QWidget *popup = win().Popup1();
    ASSERT_TRUE(popup->isVisible());
    QTest::keyClick(&ws(), Qt::Key_Escape);
    EXPECT_FALSE(popup->isVisible());
    auto *maximise = Child<PictureButton>(win(), "MaximiseButton");
    QTest::mouseClick(maximise, Qt::LeftButton);
    EXPECT_TRUE(WaitUntil([&] { return win().isMaximized(); }, 3000));
    // While the window is maximised the tooltip reads 还原. The second click must return the window
    // to normal size. Each change has 3 s.
    EXPECT_EQ(maximise->toolTip(), "还原");
    QTest::mouseClick(maximise, Qt::LeftButton);
    EXPECT_TRUE(WaitUntil([&] { return !win().isMaximized(); }, 3000));
}

TEST_F(CareWindow, TheSupportCardsNeitherOverlapNorHideUnderTheCorners)
{
    // "img1" opens the support page, which is then laid out at three sizes.
    Child<PictureButton>(ws(), "img1")->click();
    for (const QSize size : {QSize(889, 632), QSize(800, 632), QSize(640, 420)}) {
        SCOPED_TRACE(size.width());
        win().resize(size);
        QTest::qWait(50);
        QWidget *page = Child<QWidget>(ws(), "TFrame_zfb");
        // Maps each widget's origin into the page's coordinates, so widgets with different parents
        // can be compared.
        const auto rectIn = [page](QWidget *w) { return QRect(w->mapTo(page, QPoint()), w->size()); };
        const QRect a = rectIn(Child<QWidget>(page, "PayCodeA")), b = rectIn(Child<QWidget>(page, "PayCodeB"));
        EXPECT_FALSE(a.intersects(b));
        // Each card must lie inside the page and clear both download buttons.
        for (const QRect &card : {a, b}) {
            EXPECT_TRUE(page->rect().contains(card));
            for (const char *corner : {"MacButton", "WinButton"})
                EXPECT_FALSE(card.intersects(rectIn(Child<QWidget>(page, corner)))) << corner;
        }
    }
    SaveScreen(&win(), "support_small");
}

class QueueOverFinishedBooks : public CareWindow {
protected:
    // Two finished books in the output folder, the same two and a new one
    // in the queue; the queue's convert button pressed and answered.
    QString run(const char *answer)
    {
        // Two finished books with different extensions. Both count as done for their titles, so
        // each raises a clash.
        WriteTestFile(outDir_ + "/青石巷.mobi", "old mobi, with the author typed in");
        WriteTestFile(outDir_ + "/钟表匠.epub", "old epub");
        const QString books = dir_.filePath("books");
        QDir().mkpath(books);
        WriteTestFile(books + "/one.txt", madeUpBook("青石巷", 3));
        WriteTestFile(books + "/two.txt", madeUpBook("钟表匠", 2));
        WriteTestFile(books + "/three.txt", madeUpBook("雨后", 2));
        DropUrls(tree()->viewport(), {QUrl::fromLocalFile(books)});
        EXPECT_TRUE(WaitUntil([&] { return table()->rowCount() == 3 && allLooked(); }));
        QString said;
        // The answer is armed before the click because the question blocks until answered. Its
        // text is returned for the tests that check it.
        answerNextQuestion(answer, &said);
        QTest::mouseClick(Child<QPushButton>(page(), "QueueConvertAllButton"), Qt::LeftButton);
        EXPECT_TRUE(WaitUntil([&] { return !page()->Busy() && RunningJobs() == 0; }, 120000));
        return said;
    }
    // Returns an empty array when the file is missing or cannot be opened.
    QByteArray read(const QString &name)
    {
        QFile f(outDir_ + "/" + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

TEST_F(QueueOverFinishedBooks, KeepBothWritesTheNewBooksUnderASecondName)
{
    const QString said = run("ClashKeepBoth");
    // One question, naming both books and their files.
    EXPECT_TRUE(said.contains("《青石巷》：青石巷.mobi")) << said.toStdString();
    EXPECT_TRUE(said.contains("《钟表匠》：钟表匠.epub")) << said.toStdString();
    EXPECT_FALSE(said.contains("雨后"));
    EXPECT_EQ(read("青石巷.mobi"), "old mobi, with the author typed in");
    EXPECT_EQ(read("钟表匠.epub"), "old epub");
    // Kept books are written beside the old files with " (2)" added to the name, both as .mobi.
    // The clash-free book keeps its plain name.
    EXPECT_TRUE(QFileInfo::exists(outDir_ + "/青石巷 (2).mobi"));
    EXPECT_TRUE(QFileInfo::exists(outDir_ + "/钟表匠 (2).mobi"));
    EXPECT_TRUE(QFileInfo::exists(outDir_ + "/雨后.mobi"));
}

TEST_F(QueueOverFinishedBooks, SkipLeavesTheFinishedBooksAndConvertsTheRest)
{
    run("ClashSkip");
    // Skipped books keep their old files and get no second copy, and their rows say why they were
    // skipped.
    EXPECT_EQ(read("青石巷.mobi"), "old mobi, with the author typed in");
    EXPECT_EQ(read("钟表匠.epub"), "old epub");
    EXPECT_FALSE(QFileInfo::exists(outDir_ + "/青石巷 (2).mobi"));
    EXPECT_TRUE(QFileInfo::exists(outDir_ + "/雨后.mobi"));
    const int skipped = tableRow("青石巷");
    ASSERT_GE(skipped, 0);
    EXPECT_EQ(status(skipped), "已跳过：输出文件夹中已有此书");
}

TEST_F(QueueOverFinishedBooks, ReplaceTakesTheirPlace)
{
    run("ClashReplace");
    // A replaced file holds a real conversion of more than 1000 bytes, not the text written
    // before.
    EXPECT_NE(read("青石巷.mobi"), "old mobi, with the author typed in");
    EXPECT_TRUE(read("青石巷.mobi").size() > 1000);
    EXPECT_FALSE(QFileInfo::exists(outDir_ + "/青石巷 (2).mobi"));
}

TEST_F(QueueOverFinishedBooks, CancelConvertsNothing)
{
    // Cancel stops the whole queue before anything is converted, so even 雨后 stays waiting.
    run("ClashCancel");
    EXPECT_EQ(read("青石巷.mobi"), "old mobi, with the author typed in");
    EXPECT_FALSE(QFileInfo::exists(outDir_ + "/雨后.mobi"));
    EXPECT_EQ(status(tableRow("雨后")), "待转换");
}

} // namespace
