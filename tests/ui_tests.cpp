// The desktop window driven like a person would: clicks, key presses and
// drops on the real widgets, over the real core.
#include "ui_test_support.h"

#include "cover/cover.h"
#include "jobs/jobs.h"
#include "model/book_state.h"
#include "model/settings.h"
#include "ui/cover_frame.h"
#include "ui/options_popup.h"
#include "ui/outline_tree.h"
#include "ui/output_strip.h"
#include "ui/overlay.h"
#include "ui/parameter_panel.h"
#include "ui/preview_frame.h"
#include "ui/ui_kit.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QComboBox>
#include <QStandardPaths>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QInputMethodEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QSplitter>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QtTest/QTest>

namespace {

const char *kBook = "qingshixiang_gbk.txt";

QString pageText(QWebEngineView *view)
{
    QString text;
    bool done = false;
    view->page()->toHtml([&](const QString &html) {
        text = html;
        done = true;
    });
    WaitUntil([&] { return done; }, 10000);
    return text;
}

QTreeWidgetItem *chapterNode(TOutlineTree *tree, int volume, int chapter)
{
    QTreeWidgetItem *v = tree->topLevelItem(volume);
    return v ? v->child(chapter) : nullptr;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

class FirstStart : public WindowTest {
    void PrepareSettings() override { QFile::remove(settingsFile()); }
};

TEST_F(FirstStart, CreatesTheSettingsFileAndChecksTheOptions)
{
    // The web engine waits for the first preview: the window paints without it.
    EXPECT_EQ(win().findChild<QWebEngineView *>("WebBrowser"), nullptr);
    EXPECT_EQ(iniValue("system", "FM"), "2");
    OptionsPopup *popup = win().Popup1();
    EXPECT_TRUE(Child<QCheckBox>(popup, "chk1")->isChecked());
    EXPECT_TRUE(Child<QCheckBox>(popup, "chk2")->isChecked());
    EXPECT_TRUE(Child<QCheckBox>(popup, "chk3")->isChecked());
    EXPECT_TRUE(Child<QCheckBox>(popup, "CheckBox1")->isChecked());
    EXPECT_TRUE(Child<QCheckBox>(popup, "chk4")->isChecked());   // read default true, whatever its design state
    EXPECT_FALSE(Child<QCheckBox>(popup, "CheckBox2")->isChecked());
    EXPECT_FALSE(Child<PictureButton>(ws(), "But4")->isVisible());
    EXPECT_EQ(Child<QWidget>(ws(), "Rectangle8")->width(), 128);
    EXPECT_EQ(Child<QLabel>(win(), "Text1")->text(), "Kavor 1.0.0.0");
    EXPECT_FALSE(Child<PictureButton>(ws(), "img2")->isEnabled());
    EXPECT_TRUE(Child<QWidget>(ws(), "DropHint")->isVisible());
    EXPECT_EQ(Child<QLabel>(ws(), "Label1")->text(), "自动判断");
    EXPECT_EQ(Child<QLabel>(ws(), "Label3")->text(), "准备......");
    EXPECT_FALSE(OverlayUp());
    EXPECT_TRUE(Child<QWidget>(ws(), "RectSetup")->isVisible());
    EXPECT_FALSE(Child<QWidget>(ws(), "killadpage2")->isVisible());
}

class LocalRuleList : public WindowTest {
    void PrepareSettings() override { setIni("Killad", "net", "0"); }
};

TEST_F(LocalRuleList, StartupShowsTheRuleListDateInTheMenuBar)
{
    // ADList.txt lies beside the test program, as beside the real one.
    EXPECT_TRUE(WaitUntil([&] { return Child<QLabel>(ws(), "AdVersion")->text().startsWith("AD版本:"); }, 10000))
        << Child<QLabel>(ws(), "AdVersion")->text().toStdString();
    EXPECT_TRUE(Child<QLabel>(win(), "Text2")->text().isEmpty());   // no newer release announced
}

class DeletedOutputFolder : public WindowTest {
    void PrepareSettings() override { setIni("system", "dir", dir_.filePath("gone")); }
};

TEST_F(DeletedOutputFolder, FallsBackToKavorInTheDocumentsFolder)
{
    EXPECT_EQ(Child<QLabel>(ws(), "Label4")->text(),
              QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)).filePath("Kavor") + "/");
    EXPECT_TRUE(QFileInfo(Child<QLabel>(ws(), "Label4")->text()).isDir());
    EXPECT_EQ(iniValue("system", "dir"), dir_.filePath("gone"));   // the key is kept
}

TEST_F(WindowTest, OptionsPopupWritesAllSixKeysWhenItCloses)
{
    QTest::mouseClick(Child<PictureButton>(win(), "OptionsButton"), Qt::LeftButton);
    OptionsPopup *popup = win().Popup1();
    ASSERT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->geometry().right(), win().width() - 2 - 1);
    QTest::mouseClick(Child<QCheckBox>(popup, "chk1"), Qt::LeftButton);
    QTest::mouseClick(Child<QCheckBox>(popup, "CheckBox2"), Qt::LeftButton);
    // The edit button follows its box at once, before the popup closes.
    EXPECT_TRUE(Child<PictureButton>(ws(), "But4")->isVisible());
    EXPECT_EQ(Child<QWidget>(ws(), "Rectangle8")->width(), 168);
    EXPECT_EQ(iniValue("system", "ShowEdit"), "<none>");

    // A click outside closes it.
    QTest::mouseClick(Child<QLabel>(ws(), "Label3"), Qt::LeftButton);
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(iniValue("system", "net"), "0");
    EXPECT_EQ(iniValue("system", "num"), "1");
    EXPECT_EQ(iniValue("system", "EPUB"), "1");
    EXPECT_EQ(iniValue("system", "DELAD"), "1");
    EXPECT_EQ(iniValue("system", "ItemTop"), "1");
    EXPECT_EQ(iniValue("system", "ShowEdit"), "1");
    EXPECT_FALSE(CurParm.RunPram.NetImae);

    // Opening and closing without a change writes them again.
    QFile::remove(settingsFile());
    QTest::mouseClick(Child<PictureButton>(win(), "OptionsButton"), Qt::LeftButton);
    QTest::mouseClick(Child<PictureButton>(win(), "OptionsButton"), Qt::LeftButton);
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(iniValue("system", "net"), "0");
    EXPECT_EQ(iniValue("system", "ShowEdit"), "1");
}

TEST_F(WindowTest, DroppedBookShowsItsTreeAndEnablesConversion)
{
    ASSERT_TRUE(ImportByDrop(samplePath(kBook)));
    // The shipped rule list takes the sample's site banner; the count goes
    // to the status bar, with no box to confirm.
    EXPECT_FALSE(OverlayUp()) << OverlayText().toStdString();
    EXPECT_EQ(Child<QLabel>(ws(), "ImportNotice")->text(), "已经处理广告行数量：1");
    TOutlineTree *tree = Child<TOutlineTree>(ws(), "tv1");
    ASSERT_EQ(tree->topLevelItemCount(), 3);
    EXPECT_EQ(tree->topLevelItem(1)->text(0), "第一卷 灯下");
    EXPECT_EQ(tree->topLevelItem(1)->childCount(), 6);
    EXPECT_FALSE(tree->topLevelItem(1)->isExpanded());
    EXPECT_EQ(chapterNode(tree, 1, 0)->data(0, Qt::DisplayRole).toString(), "第1章 雨夜来客");
    EXPECT_EQ(chapterNode(tree, 1, 0)->data(0, TOutlineTree::PageRole).toString(), "8");
    EXPECT_TRUE(Child<PictureButton>(ws(), "img2")->isEnabled());
    EXPECT_FALSE(Child<QWidget>(ws(), "DropHint")->isVisible());
    EXPECT_EQ(Child<QLabel>(ws(), "Label1")->text(), "ANSI");
    EXPECT_EQ(Child<QLabel>(ws(), "Label3")->text(), samplePath(kBook));
    EXPECT_EQ(Child<QLineEdit>(ws(), "Edit2")->text(), "青石巷的钟表匠");
}

namespace {

// 红楼梦 dropped on the tree: its volumes (a book of one volume shows its
// chapters at the top), and 第1回 previewed in Chinese.
void dropHongloumengAndPreview(TFBoxMain &ws, const QString &book, int volumes, int topLevelNodes)
{
    TOutlineTree *tree = Child<TOutlineTree>(ws, "tv1");
    ASSERT_EQ(tree->topLevelItemCount(), topLevelNodes);
    EXPECT_TRUE(Child<PictureButton>(ws, "img2")->isEnabled());
    QTreeWidgetItem *first = volumes == 1 ? tree->topLevelItem(1) : chapterNode(tree, 0, 1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->data(0, Qt::DisplayRole).toString(), "第1回 甄士隐梦幻识通灵\u3000贾雨村风尘怀闺秀");
    TFrame_Web *web = Child<TFrame_Web>(ws, "WebBox");
    const int before = web->LoadedPages();
    tree->setCurrentItem(first);
    ASSERT_TRUE(WaitUntil([&] { return web->LoadedPages() > before; })) << book.toStdString();
    EXPECT_TRUE(pageText(web->Browser()).contains("甄士隐"));
}

} // namespace

namespace {

// What a script answers in the preview's page.
QVariant runScript(QWebEngineView *view, const QString &script)
{
    QVariant answer;
    bool done = false;
    view->page()->runJavaScript(script, [&](const QVariant &v) {
        answer = v;
        done = true;
    });
    WaitUntil([&] { return done; }, 10000);
    return answer;
}

} // namespace

TEST_F(WindowTest, ANewChapterOpensAtItsTop)
{
    ASSERT_TRUE(ImportByDrop(QStringLiteral(KAVOR_DATA_DIR "/hongloumeng_gbk_crlf.txt")));
    if (OkShown())
        PressOk();
    TOutlineTree *tree = Child<TOutlineTree>(ws(), "tv1");
    TFrame_Web *web = Child<TFrame_Web>(ws(), "WebBox");
    int loaded = web->LoadedPages();
    tree->setCurrentItem(tree->topLevelItem(1));   // 第1回, pages long
    ASSERT_TRUE(WaitUntil([&] { return web->LoadedPages() > loaded; }));
    runScript(web->Browser(), "window.scrollTo(0, 3000);");
    ASSERT_TRUE(WaitUntil([&] { return runScript(web->Browser(), "window.scrollY").toInt() > 0; }));
    loaded = web->LoadedPages();
    tree->setCurrentItem(tree->topLevelItem(2));   // 第2回
    ASSERT_TRUE(WaitUntil([&] { return web->LoadedPages() > loaded; }));
    EXPECT_TRUE(WaitUntil([&] { return runScript(web->Browser(), "window.scrollY").toInt() == 0; }, 5000));
}

TEST_F(WindowTest, LongMessagesWrapAndAnEmptyClipboardSaysSo)
{
    QGuiApplication::clipboard()->clear();
    TFrameImage *cover = Child<TFrameImage>(ws(), "imgbox");
    QTest::mouseClick(cover->findChild<QWidget *>("cover_paste"), Qt::LeftButton);
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(OkShown());
    EXPECT_EQ(OverlayText(), "剪贴板里没有图片");
    PressOk();
    // A message longer than the box wraps inside it.
    MainBox_set(false, false);
    MainBox_Show(QStringLiteral("无法写入保存目录 /home/someone/a/very/long/folder/name/that/goes/on/and/on/：没有写入权限，请换一个保存目录"));
    MainBox_set(true, false);
    QLabel *text = Child<QLabel>(win().Overlay(), "Text4");
    EXPECT_TRUE(text->wordWrap());
    EXPECT_LE(text->heightForWidth(text->width()), text->height());
    QTest::qWait(400);   // the fade-in
    SaveScreen(&win(), "long_message");
    PressOk();
}

TEST_F(WindowTest, DroppedExcerptOfHongloumengPreviewsTheFirstHui)
{
    const QString book = QStringLiteral(KAVOR_DATA_DIR "/hongloumeng_gbk_crlf.txt");
    ASSERT_TRUE(ImportByDrop(book));
    dropHongloumengAndPreview(ws(), book, 1, 4);   // 前言, 第1回, 第2回, 第100回
    WaitIdle();
}

TEST_F(WindowTest, DroppedWholeHongloumengShowsThreeVolumes)
{
    const QString book = QStringLiteral(KAVOR_CORPUS_DIR "/hongloumeng_gbk_crlf.txt");
    if (!QFileInfo::exists(book))
        GTEST_SKIP() << "whole books not here: " KAVOR_CORPUS_DIR " is absent";
    ASSERT_TRUE(ImportByDrop(book));
    dropHongloumengAndPreview(ws(), book, 3, 3);
    WaitIdle();
}

TEST_F(WindowTest, DropsOfOtherThingsSayWhyAndUpperCaseTxtImports)
{
    const QString other = dir_.filePath("book.text");
    QFile::copy(samplePath(kBook), other);
    DropUrls(Child<TOutlineTree>(ws(), "tv1")->viewport(), {});
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(OverlayUp());   // nothing dropped, nothing to say
    const struct {
        QList<QUrl> urls;
        const char *message;
    } refused[] = {
        {{QUrl::fromLocalFile(other)}, "只能导入TXT文本文件"},
        {{QUrl(QStringLiteral("http://example.invalid/a.txt"))}, "只能导入TXT文本文件"},
    };
    for (const auto &c : refused) {
        DropUrls(Child<TOutlineTree>(ws(), "tv1")->viewport(), c.urls);
        ASSERT_TRUE(WaitIdle());
        EXPECT_TRUE(OkShown());
        EXPECT_EQ(OverlayText(), QString::fromUtf8(c.message));
        PressOk();
    }
    EXPECT_EQ(Child<TOutlineTree>(ws(), "tv1")->topLevelItemCount(), 0);

    const QString upper = dir_.filePath("BOOK.TXT");
    QFile::copy(samplePath(kBook), upper);
    ASSERT_TRUE(ImportByDrop(upper));
    EXPECT_EQ(Child<TOutlineTree>(ws(), "tv1")->topLevelItemCount(), 3);
    // The sample names itself (a bare title over its author's line).
    EXPECT_EQ(Child<QLineEdit>(ws(), "Edit2")->text(), "青石巷的钟表匠");
}

TEST_F(WindowTest, OpenDialogImportsAndComesBackToTheSettingsPage)
{
    TFBoxMain::SetOpenDialogForTests([] { return samplePath(kBook); });
    QTest::mouseClick(Child<PictureButton>(ws(), "But3"), Qt::LeftButton);   // away to "传书"
    EXPECT_EQ(ws().CurrentPage(), 3);
    QTest::mouseClick(Child<PictureButton>(ws(), "But1"), Qt::LeftButton);
    TFBoxMain::SetOpenDialogForTests(nullptr);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(ws().CurrentPage(), 2);
    EXPECT_TRUE(Child<QWidget>(ws(), "RectSetup")->isVisible());
    EXPECT_EQ(Child<TOutlineTree>(ws(), "tv1")->topLevelItemCount(), 3);
    EXPECT_TRUE(Child<PictureButton>(ws(), "img2")->isEnabled());
}

struct BadBook {
    const char *name;
    QByteArray bytes;
    const char *message;
};

TEST_F(WindowTest, FailedImportsLeaveTheirMessageWithTheOkButton)
{
    QByteArray binary;
    for (int i = 0; i < 4096; ++i)
        binary.append(char((i * 7919) % 251));
    QByteArray nine;
    for (int i = 1; i <= 9; ++i)
        nine += "第" + QByteArray::number(i) + "章 很短的一行\n";
    const BadBook cases[] = {
        {"binary.txt", binary, "无法识别TXT编码"},
        {"empty.txt", QByteArray(), "文件为空"},
        {"nine.txt", nine, "解析失败,文本的行数低于10行"},
    };
    for (const BadBook &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir_.filePath(QString::fromLatin1(c.name));
        writeFile(path, c.bytes);
        ASSERT_TRUE(ImportByDrop(path));
        EXPECT_TRUE(OverlayUp());
        EXPECT_TRUE(OkShown());
        EXPECT_EQ(OverlayText(), QString::fromUtf8(c.message));
        EXPECT_FALSE(Child<PictureButton>(ws(), "img2")->isEnabled());
        PressOk();
        EXPECT_FALSE(OverlayUp());
    }
    // A folder whose name looks like a book fails the same way.
    QDir().mkpath(dir_.filePath("folder.txt"));
    ASSERT_TRUE(ImportByDrop(dir_.filePath("folder.txt")));
    EXPECT_TRUE(OkShown());
    PressOk();
    // The window is still usable: a good book imports afterwards (its ad
    // count is a notice, not a failure).
    ASSERT_TRUE(ImportByDrop(samplePath(kBook)));
    EXPECT_EQ(Child<QLabel>(ws(), "ImportNotice")->text(), "已经处理广告行数量：1");
    EXPECT_TRUE(Child<PictureButton>(ws(), "img2")->isEnabled());
    PressOk();
    EXPECT_FALSE(OverlayUp());

    // A refused book keeps the open one: its tree, title, lines and status.
    const int volumes = Child<TOutlineTree>(ws(), "tv1")->topLevelItemCount();
    const QString title = Child<QLineEdit>(ws(), "Edit2")->text();
    const QString status = Child<QLabel>(ws(), "Label1")->text();
    const auto lines = BookLines.size();
    ASSERT_TRUE(ImportByDrop(dir_.filePath("binary.txt")));
    EXPECT_EQ(OverlayText(), "无法识别TXT编码");
    PressOk();
    EXPECT_EQ(Child<TOutlineTree>(ws(), "tv1")->topLevelItemCount(), volumes);
    EXPECT_EQ(Child<QLineEdit>(ws(), "Edit2")->text(), title);
    EXPECT_EQ(Child<QLabel>(ws(), "Label1")->text(), status);
    EXPECT_EQ(BookLines.size(), lines);
    EXPECT_TRUE(Child<PictureButton>(ws(), "img2")->isEnabled());
}

TEST_F(WindowTest, SelectingAChapterPreviewsItAndKnobsRestyleThePage)
{
    ASSERT_TRUE(ImportByDrop(samplePath(kBook)));
    TOutlineTree *tree = Child<TOutlineTree>(ws(), "tv1");
    // A volume node expands on selection.
    tree->setCurrentItem(tree->topLevelItem(1));
    EXPECT_TRUE(tree->topLevelItem(1)->isExpanded());
    EXPECT_FALSE(Child<QWidget>(ws(), "RectWeb")->isVisible());

    TFrame_Web *web = Child<TFrame_Web>(ws(), "WebBox");
    const int before = web->LoadedPages();
    QTreeWidgetItem *chapter = chapterNode(tree, 1, 0);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(chapter).center());
    ASSERT_EQ(tree->currentItem(), chapter);
    EXPECT_TRUE(Child<QWidget>(ws(), "RectWeb")->isVisible());
    ASSERT_TRUE(WaitUntil([&] { return web->LoadedPages() > before; }));
    QString html = pageText(web->Browser());
    EXPECT_TRUE(html.contains("第1章 雨夜来客")) << html.toStdString();
    EXPECT_TRUE(html.contains("line-height:1.2em"));
    EXPECT_TRUE(html.contains("　　"));   // two ideographic spaces of indent
    // The page is painted, not blank.
    EXPECT_TRUE(WaitUntil([&] { return DarkPixels(web->Browser()->grab().toImage()) > 50; }));

    // Left click on the line-height knob: 1.3, stored, and the page follows.
    int loaded = web->LoadedPages();
    QTest::mouseClick(web->Knob(2), Qt::LeftButton);
    EXPECT_EQ(web->BadgeText(2), "1.3");
    EXPECT_EQ(iniValue("MackBook", "LineSize"), "1.3");
    ASSERT_TRUE(WaitUntil([&] { return web->LoadedPages() > loaded; }));
    EXPECT_TRUE(pageText(web->Browser()).contains("line-height:1.3em"));
    QTest::mouseClick(web->Knob(2), Qt::LeftButton);
    EXPECT_EQ(web->BadgeText(2), "1.4");

    // Right click at 0 stays 0; a middle press changes nothing but stores all five.
    QTest::mouseClick(web->Knob(1), Qt::RightButton);
    EXPECT_EQ(web->BadgeText(1), "0");
    QTest::mouseClick(web->Knob(3), Qt::MiddleButton);
    EXPECT_EQ(web->BadgeText(3), "1.2");
    EXPECT_EQ(iniValue("MackBook", "ItemSize"), "1.2");
    EXPECT_EQ(iniValue("MackBook", "TextSize"), "1");

    // The indent stepped down twice: no indent, Space 1.
    loaded = web->LoadedPages();
    QTest::mouseClick(web->Knob(5), Qt::RightButton);
    QTest::mouseClick(web->Knob(5), Qt::RightButton);
    EXPECT_EQ(web->BadgeText(5), "0");
    EXPECT_EQ(iniValue("MackBook", "Space"), "1");
    // The second page may cut the first one's loading short: wait for the last.
    EXPECT_TRUE(WaitUntil([&] {
        return web->LoadedPages() > loaded && !pageText(web->Browser()).contains("　　");
    }));
    WaitIdle();
}

TEST_F(WindowTest, DeletingAChapterAsksAndMergesIt)
{
    ASSERT_TRUE(ImportByDrop(samplePath(kBook)));
    PressOk();   // the ad notice: keys act once it is gone
    TOutlineTree *tree = Child<TOutlineTree>(ws(), "tv1");
    tree->setCurrentItem(tree->topLevelItem(1));
    // The first chapter of the first real volume may go (the first volume is 卷首).
    QTreeWidgetItem *second = chapterNode(tree, 1, 1);
    QTest::mouseClick(tree->viewport(), Qt::RightButton, {}, tree->visualItemRect(second).center());
    ASSERT_EQ(tree->currentItem(), second);
    ASSERT_TRUE(Child<QWidget>(ws(), "TVPOP")->isVisible());
    QTest::mouseClick(Child<QPushButton>(ws(), "DeleteButton"), Qt::LeftButton);
    EXPECT_FALSE(Child<QWidget>(ws(), "TVPOP")->isVisible());
    ASSERT_TRUE(Child<QWidget>(ws(), "FShowBox")->isVisible());
    // The question names what goes into what.
    EXPECT_TRUE(Child<QLabel>(ws(), "Text6")->text().startsWith("将「第2章")) << Child<QLabel>(ws(), "Text6")->text().toStdString();
    EXPECT_TRUE(Child<QLabel>(ws(), "Text6")->text().contains("」并入「第1章")) << Child<QLabel>(ws(), "Text6")->text().toStdString();
    QTest::mouseClick(Child<QPushButton>(ws(), "ConfirmOk"), Qt::LeftButton);
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(Child<QWidget>(ws(), "FShowBox")->isVisible());
    ASSERT_EQ(TocList[1].list.size(), 5);
    EXPECT_EQ(TocList[1].list[0].next, 16);   // 第1章 now runs through 第2章
    EXPECT_EQ(tree->topLevelItem(1)->childCount(), 5);
    EXPECT_EQ(chapterNode(tree, 1, 1)->data(0, Qt::DisplayRole).toString(), "第3章 巷口的豆腐坊");

    // Ctrl+Z takes the merge back.
    QTest::keyClick(tree, Qt::Key_Z, Qt::ControlModifier);
    ASSERT_EQ(TocList[1].list.size(), 6);
    EXPECT_EQ(tree->topLevelItem(1)->childCount(), 6);

    // A plain selection offers nothing; nor do the first volume and the
    // book's first chapter on a right click.
    const auto rightClick = [tree](QTreeWidgetItem *node) {
        tree->scrollToItem(node);
        QTest::mouseClick(tree->viewport(), Qt::RightButton, {}, tree->visualItemRect(node).center());
    };
    tree->setCurrentItem(tree->topLevelItem(2));
    EXPECT_FALSE(Child<QWidget>(ws(), "TVPOP")->isVisible());
    rightClick(tree->topLevelItem(0));
    EXPECT_FALSE(Child<QWidget>(ws(), "TVPOP")->isVisible());
    tree->topLevelItem(0)->setExpanded(true);
    rightClick(chapterNode(tree, 0, 0));
    EXPECT_FALSE(Child<QWidget>(ws(), "TVPOP")->isVisible());

    // A volume: cancel (or Esc) keeps it, OK (or Del on the tree) merges it
    // into the one before.
    rightClick(tree->topLevelItem(2));
    ASSERT_TRUE(Child<QWidget>(ws(), "TVPOP")->isVisible());
    QTest::mouseClick(Child<QPushButton>(ws(), "DeleteButton"), Qt::LeftButton);
    EXPECT_TRUE(Child<QLabel>(ws(), "Text6")->text().contains("」并入「")) << Child<QLabel>(ws(), "Text6")->text().toStdString();
    QTest::keyClick(&ws(), Qt::Key_Escape);
    EXPECT_FALSE(Child<QWidget>(ws(), "FShowBox")->isVisible());
    EXPECT_EQ(TocList.size(), 3);
    tree->setCurrentItem(tree->topLevelItem(2));
    tree->setFocus();
    QTest::keyClick(tree, Qt::Key_Delete);
    ASSERT_TRUE(Child<QWidget>(ws(), "FShowBox")->isVisible());
    QTest::mouseClick(Child<QPushButton>(ws(), "ConfirmOk"), Qt::LeftButton);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(TocList.size(), 2);
    EXPECT_EQ(tree->topLevelItemCount(), 2);
    EXPECT_EQ(tree->topLevelItem(1)->childCount(), 12);   // the first merge was taken back
}

TEST_F(WindowTest, ConvertMakesMobiAndEpubWithTheCoverOnShow)
{
    // Our own Kindle writer: the result must be a real book, which a stand-in
    // converter's copy of the EPUB is not.
    setIni("system", "Writer", "builtin");
    SetFolderDialogForTests([this](const QString &) { return outDir_; });
    QTest::mouseClick(Child<PictureButton>(ws(), "FolderButton"), Qt::LeftButton);
    SetFolderDialogForTests(nullptr);
    EXPECT_EQ(Child<QLabel>(ws(), "Label4")->text(), outDir_ + "/");
    EXPECT_EQ(iniValue("system", "dir"), outDir_ + "/");

    ASSERT_TRUE(ImportByDrop(samplePath(kBook)));
    EXPECT_EQ(Child<QLabel>(ws(), "ImportNotice")->text(), "已经处理广告行数量：1");   // the sample's site banner
    PressOk();
    // Typed without Enter: the title is the book's and the cover's at once.
    QLineEdit *title = Child<QLineEdit>(ws(), "Edit2");
    title->setFocus();
    title->selectAll();
    // Chinese arrives from the input method as a committed string.
    QInputMethodEvent typed;
    typed.setCommitString(QStringLiteral("青石巷"));
    QApplication::sendEvent(title, &typed);
    EXPECT_EQ(CurParm.BookPram.BookName, "青石巷");
    EXPECT_EQ(Child<TFrameImage>(ws(), "imgbox")->Cover(), DefaultCoverImage("青石巷"));
    // Ctrl+Enter converts (sent with its text: testlib has no letter for Return).
    QTest::sendKeyEvent(QTest::Press, &ws(), Qt::Key_Return, QStringLiteral("\r"), Qt::ControlModifier);
    QTest::sendKeyEvent(QTest::Release, &ws(), Qt::Key_Return, QStringLiteral("\r"), Qt::ControlModifier);
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(QFileInfo::exists(outDir_ + "/青石巷.mobi"));
    EXPECT_TRUE(QFileInfo::exists(outDir_ + "/青石巷.epub"));
    // The result stays on show: done, the files with their sizes, and the folder.
    EXPECT_TRUE(OkShown());
    EXPECT_EQ(OverlayText(), "转换完成");
    const QString memo = Child<QPlainTextEdit>(win().Overlay(), "mmo1")->toPlainText();
    EXPECT_TRUE(memo.contains("青石巷.mobi  ")) << memo.toStdString();
    EXPECT_TRUE(memo.contains("青石巷.epub  ")) << memo.toStdString();
    EXPECT_TRUE(memo.contains(" KB") || memo.contains(" MB")) << memo.toStdString();
    auto *openFolder = win().Overlay()->findChild<QPushButton *>("OpenFolderButton");
    ASSERT_NE(openFolder, nullptr);
    EXPECT_TRUE(openFolder->isVisible());
    SaveScreen(&win(), "conversion_done");
    PressOk();
    EXPECT_FALSE(OverlayUp());
}

TEST_F(WindowTest, NumericFieldHoldingNoWholeNumberStopsWithANotice)
{
    ASSERT_TRUE(ImportByDrop(samplePath(kBook)));
    FakeConverter("touch \"${2%.epub}.mobi\"");
    QTest::mouseClick(Child<PictureButton>(ws(), "Image2"), Qt::LeftButton);   // open the parameter strip
    EXPECT_TRUE(Child<QWidget>(ws(), "killadpage2")->isVisible());
    EXPECT_EQ(Child<PictureButton>(ws(), "Image2")->toolTip(), "隐藏参数面板");
    NumericEdit *length = Child<NumericEdit>(ws(), "edt1");
    // Typed letters never arrive; a paste can bring anything.
    length->clear();
    QTest::keyClicks(length, "2x5");
    EXPECT_EQ(length->text(), "25");
    length->clear();
    QGuiApplication::clipboard()->setText("2.5");
    QTest::keyClick(length, Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(length->text(), "2.5");
    QTest::mouseClick(Child<PictureButton>(ws(), "img2"), Qt::LeftButton);
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(OkShown());
    EXPECT_EQ(OverlayText(), "参数“分卷长度”必须是整数，请改正后再试");
    EXPECT_FALSE(QFileInfo::exists(outDir_ + "/青石巷的钟表匠.epub"));
    PressOk();
    // An emptied field takes its design value back.
    length->clear();
    ASSERT_TRUE(ws().CollectPram());
    EXPECT_EQ(length->text(), "25");
}

TEST_F(WindowTest, ConversionIntoAnUnwritableFolderEndsWithItsMessage)
{
    ASSERT_TRUE(ImportByDrop(samplePath(kBook)));
    // /proc takes no new files, not even from root.
    SetFolderDialogForTests([](const QString &) { return QStringLiteral("/proc"); });
    QTest::mouseClick(Child<PictureButton>(ws(), "FolderButton"), Qt::LeftButton);
    SetFolderDialogForTests(nullptr);
    QTest::mouseClick(Child<PictureButton>(ws(), "img2"), Qt::LeftButton);
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(OkShown());
    // Which folder, and why.
    EXPECT_TRUE(OverlayText().startsWith("无法写入保存目录 /proc/")) << OverlayText().toStdString();
    PressOk();
    EXPECT_FALSE(OverlayUp());
}

TEST_F(WindowTest, FailingConverterLeavesItsOutputAndTheOkButton)
{
    ASSERT_TRUE(ImportByDrop(samplePath(kBook)));
    setIni("system", "dir", outDir_);
    Child<QLabel>(ws(), "Label4")->setText(outDir_);
    FakeConverter("echo \"Error(prcgen): the book is broken\"\nexit 1");
    QTest::mouseClick(Child<PictureButton>(ws(), "img2"), Qt::LeftButton);
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(OkShown());
    EXPECT_EQ(OverlayText(), "转换失败");
    EXPECT_TRUE(Child<QPlainTextEdit>(win().Overlay(), "mmo1")->isVisible());
    EXPECT_TRUE(Child<QPlainTextEdit>(win().Overlay(), "mmo1")->toPlainText().contains("the book is broken"));
    PressOk();
}

TEST_F(WindowTest, CoverTakesDropsDialogAndTitleAndSearchFailsQuietly)
{
    TFrameImage *cover = Child<TFrameImage>(ws(), "imgbox");
    QImage wide(1000, 500, QImage::Format_RGB32);
    wide.fill(Qt::red);
    const QString png = dir_.filePath("wide.png");
    ASSERT_TRUE(wide.save(png));
    DropUrls(Child<CoverImage>(cover, "CoverImage"), {QUrl::fromLocalFile(png)});
    // The picture keeps its proportions, enlarged to 800 px high.
    EXPECT_EQ(cover->Cover().size(), QSize(1600, 800));
    EXPECT_EQ(cover->Cover().pixelColor(250, 400), QColor(Qt::red));

    // Not a picture: the reason with the OK button, the cover unchanged.
    const QString notPicture = dir_.filePath("notes.png");
    writeFile(notPicture, "these are words, not pixels");
    DropUrls(Child<CoverImage>(cover, "CoverImage"), {QUrl::fromLocalFile(notPicture)});
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(OkShown());
    EXPECT_TRUE(OverlayText().startsWith("无法读取图片")) << OverlayText().toStdString();
    EXPECT_EQ(cover->Cover().pixelColor(250, 400), QColor(Qt::red));
    PressOk();

    // Double click opens the picture dialog.
    QImage blue(300, 300, QImage::Format_RGB32);
    blue.fill(Qt::blue);
    const QString bluePng = dir_.filePath("blue.png");
    blue.save(bluePng);
    TFrameImage::SetPictureDialogForTests([&] { return bluePng; });
    QTest::mouseDClick(Child<CoverImage>(cover, "CoverImage"), Qt::LeftButton);
    TFrameImage::SetPictureDialogForTests(nullptr);
    EXPECT_EQ(cover->Cover().pixelColor(10, 10), QColor(Qt::blue));

    // The title button draws CurParm's title, again on a second press.
    CurParm.BookPram.BookName = QStringLiteral("青石巷");
    auto *titleButton = cover->findChild<QWidget *>("cover_title");
    ASSERT_NE(titleButton, nullptr);
    QTest::mouseClick(titleButton, Qt::LeftButton);
    const QImage once = cover->Cover();
    EXPECT_NE(once, blue.scaled(500, 800));
    EXPECT_GT(DarkPixels(once), 50);

    // The 5:8 box follows the window.
    win().resize(1200, 900);
    QTest::qWait(50);
    const QSize box = Child<QWidget>(cover, "CoverBox")->size();
    EXPECT_NEAR(double(box.width()) / box.height(), 0.625, 0.01);
    EXPECT_EQ(cover->Cover().size(), QSize(800, 800));   // the square picture stays square

    // The search button: the maker's host does not answer; the busy overlay
    // goes and the window says why nothing came.
    QTest::mouseClick(cover->findChild<QWidget *>("cover_search"), Qt::LeftButton);
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(WaitUntil([&] { return !Child<QWidget>(cover, "CoverBusy")->isVisible(); }));
    EXPECT_TRUE(WaitUntil([&] { return OkShown(); }));
    EXPECT_TRUE(OverlayText().startsWith("没有找到封面图片")) << OverlayText().toStdString();
    PressOk();
    EXPECT_FALSE(Child<QScrollArea>(cover, "ThumbnailStrip")->isVisible());
    EXPECT_EQ(cover->ThumbnailCount(), 0);
}

TEST_F(WindowTest, ClosingDuringAJobWaitsForItWithoutFreezing)
{
    ASSERT_TRUE(ImportByDrop(samplePath(kBook)));
    FakeConverter("sleep 1\ntouch \"${2%.epub}.mobi\"");
    setIni("system", "dir", outDir_);
    Child<QLabel>(ws(), "Label4")->setText(outDir_);
    QTest::mouseClick(Child<PictureButton>(ws(), "img2"), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([] { return RunningJobs() > 0; }));
    QTest::mouseClick(Child<PictureButton>(win(), "CloseButton"), Qt::LeftButton);
    EXPECT_TRUE(win().ClosePending());
    EXPECT_TRUE(win().isVisible());
    EXPECT_FALSE(TocList.isEmpty());   // the job still reads it
    // The job goes on (its steps on the UI thread are served) and the window then closes.
    ASSERT_TRUE(WaitUntil([&] { return !win().isVisible(); }, 60000));
    EXPECT_EQ(RunningJobs(), 0);   // the conversion ran to its end (the stand-in makes no real book)
    EXPECT_TRUE(TocList.isEmpty());
    EXPECT_TRUE(BookLines.isEmpty());
}

TEST_F(WindowTest, AShowDuringAFadeOutKeepsTheOverlayUp)
{
    ProgressOverlay *overlay = win().Overlay();
    MainBox_set(false, false);
    MainBox_Show(QStringLiteral("第一件"));
    MainBox_Close();   // fades out on a worker, then hides
    QTest::qWait(100);  // inside the fade
    overlay->SetButtons(true, false);   // the next job shows meanwhile
    MainBox_Show(QStringLiteral("第二件"));
    ASSERT_TRUE(WaitUntil([] { return RunningJobs() == 0; }));
    QTest::qWait(100);
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_EQ(Child<QLabel>(overlay, "Text4")->text(), "第二件");
    PressOk();
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_EQ(Child<QLabel>(overlay, "Text4")->text(), "准备。。。");
}

TEST_F(WindowTest, EncodingBoxAndReparseFollowTheLabel)
{
    ASSERT_TRUE(ImportByDrop(samplePath(kBook)));
    // Re-parse after an automatic ANSI import re-imports with detection.
    Child<QLineEdit>(ws(), "Edit2")->setText("我改的书名");
    QTest::mouseClick(Child<PictureButton>(ws(), "Image2"), Qt::LeftButton);
    QTest::mouseClick(Child<PictureButton>(ws(), "img3"), Qt::LeftButton);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Child<QLineEdit>(ws(), "Edit2")->text(), "我改的书名");   // reading the same book again keeps it
    EXPECT_EQ(Child<TOutlineTree>(ws(), "tv1")->topLevelItemCount(), 3);
    // UTF-8 chosen for a GBK book: garbled lines, no heading found; the book
    // read as it was stays, and so does its encoding on the status bar.
    Child<QComboBox>(ws(), "cbb1")->setCurrentIndex(2);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Child<QLabel>(ws(), "Label1")->text(), "ANSI");
    EXPECT_EQ(OverlayText(), "分析卷章失败，卷为0");
    EXPECT_TRUE(Child<PictureButton>(ws(), "img2")->isEnabled());
    EXPECT_FALSE(Child<QWidget>(ws(), "DropHint")->isVisible());
    EXPECT_EQ(Child<TOutlineTree>(ws(), "tv1")->topLevelItemCount(), 3);
    PressOk();
    Child<QComboBox>(ws(), "cbb1")->setCurrentIndex(1);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Child<QLabel>(ws(), "Label1")->text(), "Ansi");
    EXPECT_TRUE(Child<PictureButton>(ws(), "img2")->isEnabled());
    // Re-parse with "Ansi" on the label does nothing.
    QTest::mouseClick(Child<PictureButton>(ws(), "img3"), Qt::LeftButton);
    EXPECT_EQ(RunningJobs(), 0);

    // A load that fails before the analysis: the old book, tree and outline
    // stay, so the hint stays hidden.
    QByteArray nine;
    for (int i = 1; i <= 9; ++i)
        nine += "第" + QByteArray::number(i) + "章 很短的一行\n";
    writeFile(dir_.filePath("nine.txt"), nine);
    ASSERT_TRUE(ImportByDrop(dir_.filePath("nine.txt")));
    EXPECT_EQ(OverlayText(), "解析失败,文本的行数低于10行");
    EXPECT_EQ(Child<TOutlineTree>(ws(), "tv1")->topLevelItemCount(), 3);
    EXPECT_FALSE(TocList.isEmpty());
    EXPECT_FALSE(Child<QWidget>(ws(), "DropHint")->isVisible());
    PressOk();
}

// A place kept from a larger screen (or a second one that is gone): the
// window comes back whole within this screen, title bar and buttons in reach.
class WindowKeptOffScreen : public WindowTest {
    void PrepareSettings() override { setIni("system", "window", "5000,4000,700,480"); }
};

TEST_F(WindowKeptOffScreen, ComesBackWithinTheScreenAndKeepsItsSize)
{
    const QRect area = win().screen()->availableGeometry();
    EXPECT_TRUE(area.contains(win().geometry())) << win().geometry().x() << "," << win().geometry().y();
    EXPECT_EQ(win().size(), QSize(700, 480));
    // A double click on the title bar maximises, another restores.
    QTest::mouseDClick(Child<QWidget>(win(), "WinTop"), Qt::LeftButton, {}, QPoint(300, 15));
    EXPECT_TRUE(WaitUntil([&] { return win().isMaximized(); }, 2000));
    QTest::mouseDClick(Child<QWidget>(win(), "WinTop"), Qt::LeftButton, {}, QPoint(300, 15));
    EXPECT_TRUE(WaitUntil([&] { return !win().isMaximized(); }, 2000));
    // Closing keeps the size and place for the next start.
    win().move(area.topLeft() + QPoint(10, 20));
    win().close();
    EXPECT_EQ(iniValue("system", "window"),
              QStringLiteral("%1,%2,700,480").arg(area.left() + 10).arg(area.top() + 20));
    EXPECT_EQ(iniValue("system", "maximized"), "0");
}

TEST_F(WindowTest, ArgumentsOpenTheBookAndKeysImportAndReparse)
{
    // "kavor BOOK.txt", as a file manager's "Open with" starts it.
    ws().OpenFromArguments({"kavor", "-platform", samplePath(kBook)});
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Child<QLabel>(ws(), "Label3")->text(), samplePath(kBook));
    EXPECT_EQ(Child<TOutlineTree>(ws(), "tv1")->topLevelItemCount(), 3);
    if (OkShown())
        PressOk();   // the sample's ad notice

    // F5 reads the open book again.
    Child<TOutlineTree>(ws(), "tv1")->clear();
    QTest::keyClick(&ws(), Qt::Key_F5);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Child<TOutlineTree>(ws(), "tv1")->topLevelItemCount(), 3);
    if (OkShown())
        PressOk();

    // Ctrl+O asks for a book.
    int asked = 0;
    TFBoxMain::SetOpenDialogForTests([&asked] {
        ++asked;
        return QString();
    });
    QTest::keyClick(&ws(), Qt::Key_O, Qt::ControlModifier);
    TFBoxMain::SetOpenDialogForTests(nullptr);
    EXPECT_EQ(asked, 1);
}

TEST_F(WindowTest, TheTreePanelWidensAndKeepsItsWidth)
{
    auto *splitter = ws().findChild<QSplitter *>("TreeSplitter");
    ASSERT_NE(splitter, nullptr);
    QWidget *panel = Child<TOutlineTree>(ws(), "tv1")->parentWidget();
    // Room for both sides (the test screen is small).
    win().resize(1200, 700);
    QTest::qWait(50);
    const int before = panel->width();
    EXPECT_GE(before, 200);
    QSplitterHandle *handle = splitter->handle(1);
    const QPoint grip = handle->rect().center();
    QTest::mousePress(handle, Qt::LeftButton, {}, grip);
    // A drag: the move carries the pressed button, as the mouse sends it.
    const QPoint to = grip + QPoint(60, 0);
    QMouseEvent drag(QEvent::MouseMove, to, handle->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &drag);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, to);
    EXPECT_GT(panel->width(), before);
    EXPECT_EQ(iniValue("system", "treeWidth"), QString::number(panel->width()));
}

TEST_F(WindowTest, TitleBarDragsTheWindowAndMinimiseWorks)
{
    const QPoint start = win().pos();
    QWidget *bar = Child<QWidget>(win(), "WinTop");
    QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(300, 15));
    QTest::mouseMove(bar, QPoint(340, 35));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(340, 35));
    EXPECT_EQ(win().pos(), start + QPoint(40, 20));
    QTest::mouseClick(Child<PictureButton>(win(), "MinimiseButton"), Qt::LeftButton);
    EXPECT_TRUE(WaitUntil([&] { return win().isMinimized(); }, 2000));
    win().showNormal();
}

TEST_F(WindowTest, EncodingChosenBeforeAnyBookFailsWithItsMessage)
{
    Child<QComboBox>(ws(), "cbb1")->setCurrentIndex(0);
    ASSERT_TRUE(WaitIdle());
    // Nothing to read: the message says so; the status bar is not blamed on an encoding.
    EXPECT_NE(Child<QLabel>(ws(), "Label1")->text(), "错误编码");
    EXPECT_TRUE(OkShown());
    EXPECT_FALSE(OverlayText().isEmpty());
    EXPECT_FALSE(Child<PictureButton>(ws(), "img2")->isEnabled());
    PressOk();
    EXPECT_FALSE(OverlayUp());
}

TEST_F(WindowTest, PageButtonsSwapTheWorkingArea)
{
    QTest::mouseClick(Child<PictureButton>(ws(), "But3"), Qt::LeftButton);
    QWidget *first = ws().PageFrame();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->objectName(), "TWFrame7");
    EXPECT_FALSE(Child<QWidget>(ws(), "Rectangle4")->isVisible());
    QTest::mouseClick(Child<PictureButton>(ws(), "But3"), Qt::LeftButton);
    EXPECT_EQ(ws().PageFrame(), first);
    QTest::mouseClick(Child<PictureButton>(ws(), "But2"), Qt::LeftButton);
    EXPECT_EQ(ws().PageFrame(), nullptr);
    EXPECT_TRUE(Child<QWidget>(ws(), "Rectangle4")->isVisible());
    QTest::mouseClick(Child<PictureButton>(ws(), "img1"), Qt::LeftButton);
    EXPECT_EQ(ws().PageFrame()->objectName(), "TFrame_zfb");
}

namespace {

// The members of an EPUB that differ by nothing but chance (page titles,
// the identifier, the date) with those parts blanked out.
QMap<QString, QString> epubPages(const QString &epub)
{
    QMap<QString, QString> out;
    QTemporaryDir dir;
    QProcess unzip;
    unzip.start("unzip", {"-qq", epub, "-d", dir.path()});
    EXPECT_TRUE(unzip.waitForFinished(30000));
    static const QRegularExpression chance(
        "<title>a[A-Za-z0-9]{15}</title>|\\{[0-9A-F-]{36}\\}|<dc:date>[^<]*</dc:date>|id=\"a[A-Za-z0-9]{22}(22)?\"");
    for (const QString &name : QDir(dir.path()).entryList({"*.html", "*.opf", "*.ncx", "*.xhtml"}, QDir::Files)) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        out[name] = QString::fromUtf8(f.readAll()).replace(chance, "~");
    }
    return out;
}

} // namespace

TEST_F(WindowTest, ChineseConversionIsStoredPreviewedAndMakesTheBookTheCommandLineMakes)
{
    if (QStandardPaths::findExecutable("unzip").isEmpty())
        GTEST_SKIP() << "unzip missing";
    setIni("system", "Writer", "builtin");
    SetFolderDialogForTests([this](const QString &) { return outDir_; });
    QTest::mouseClick(Child<PictureButton>(ws(), "FolderButton"), Qt::LeftButton);
    SetFolderDialogForTests(nullptr);
    ASSERT_TRUE(ImportByDrop(samplePath(kBook)));
    PressOk();

    // Chosen on the panel: stored at once, and the preview shows the chapter
    // in the other script.
    auto *box = Child<QComboBox>(ws(), "ChineseConversionBox");
    EXPECT_EQ(box->currentText(), "不转换");
    box->setCurrentIndex(box->findData("s2t"));
    EXPECT_EQ(iniValue("system", "ChineseConversion"), "s2t");
    EXPECT_EQ(CurParm.RunPram.ConvertChinese, ChineseConversion::S2T);
    TOutlineTree *tree = Child<TOutlineTree>(ws(), "tv1");
    tree->setCurrentItem(tree->topLevelItem(1));   // opens the volume
    TFrame_Web *web = Child<TFrame_Web>(ws(), "WebBox");
    const int before = web->LoadedPages();
    QTreeWidgetItem *chapter = chapterNode(tree, 1, 0);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(chapter).center());
    ASSERT_TRUE(WaitUntil([&] { return web->LoadedPages() > before; }));
    const QString html = pageText(web->Browser());
    EXPECT_TRUE(html.contains("第1章 雨夜來客")) << html.toStdString();

    QTest::mouseClick(Child<PictureButton>(ws(), "img2"), Qt::LeftButton);
    ASSERT_TRUE(WaitIdle());
    const QString title = CurParm.BookPram.BookName, author = CurParm.BookPram.ZZName;
    const QString windowEpub = outDir_ + "/" + title + ".epub";
    ASSERT_TRUE(QFileInfo::exists(windowEpub));
    PressOk();

    QTemporaryDir cliOut;
    QProcess cli;
    cli.start(QStringLiteral(KAVOR_BUILD_DIR "/kavor-convert"),
              {"--convert-chinese", "s2t", "--no-mobi", "--title", title, "--author", author, "-o", cliOut.path(),
               samplePath(kBook)});
    ASSERT_TRUE(cli.waitForFinished(60000));
    ASSERT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
    const auto fromWindow = epubPages(windowEpub);
    const auto fromCli = epubPages(cliOut.filePath(title + ".epub"));
    ASSERT_FALSE(fromWindow.isEmpty());
    EXPECT_EQ(fromWindow.keys(), fromCli.keys());
    for (const QString &name : fromWindow.keys())
        EXPECT_EQ(fromWindow[name], fromCli.value(name)) << name.toStdString();
    EXPECT_TRUE(fromWindow["content.opf"].contains("<dc:language>zh-Hant</dc:language>"));
    EXPECT_TRUE(fromWindow["toc.ncx"].contains("雨夜來客"));
}
