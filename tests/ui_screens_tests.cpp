// Pictures of the window for a person to look at (build/screens/), and one
// conversion through the real converter.
#include "ui_test_support.h"

#include "jobs/jobs.h"
#include "model/book_state.h"
#include "ui/outline_tree.h"
#include "ui/output_strip.h"
#include "ui/ui_kit.h"
#include "ui/overlay.h"
#include "ui/preview_frame.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWebEngineView>
#include <QtTest/QTest>

namespace {

class Screens : public WindowTest {};

} // namespace

TEST_F(Screens, StartupBookTreePreviewAndConversion)
{
    EXPECT_TRUE(QFileInfo::exists(SaveScreen(&win(), "1_startup")));
    // The whole screen too, where the platform can show it (under Xvfb):
    // the window must stand whole within it, title bar and buttons in reach.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        const QString tag = qEnvironmentVariable("KAVOR_SCREEN_TAG");
        win().screen()->grabWindow(0).save(QStringLiteral(KAVOR_SCREENS_DIR "/") + (tag.isEmpty() ? QString() : tag + "_") +
                                           "0_desktop.png");
        EXPECT_TRUE(win().screen()->availableGeometry().contains(win().frameGeometry()));
    }
    QTest::mouseClick(Child<PictureButton>(win(), "OptionsButton"), Qt::LeftButton);
    SaveScreen(&win(), "1b_options");
    QTest::mouseClick(Child<PictureButton>(win(), "OptionsButton"), Qt::LeftButton);

    ASSERT_TRUE(ImportByDrop(samplePath("qingshixiang_gbk.txt")));
    SaveScreen(&win(), "2a_ad_notice");
    if (OkShown())
        PressOk();   // the sample's one site banner was removed: a notice
    TOutlineTree *tree = Child<TOutlineTree>(ws(), "tv1");
    tree->topLevelItem(1)->setExpanded(true);
    QTest::mouseClick(Child<PictureButton>(ws(), "Image2"), Qt::LeftButton);   // the parameter strip too
    SaveScreen(&win(), "2_book_loaded");

    TFrame_Web *web = Child<TFrame_Web>(ws(), "WebBox");
    const int before = web->LoadedPages();
    tree->setCurrentItem(tree->topLevelItem(1)->child(2));
    ASSERT_TRUE(WaitUntil([&] { return web->LoadedPages() > before; }));
    ASSERT_TRUE(WaitUntil([&] { return DarkPixels(web->Browser()->grab().toImage()) > 50; }));
    QTest::qWait(200);
    SaveScreen(&win(), "3_preview");
    QTest::mouseClick(Child<QPushButton>(ws(), "DeleteButton"), Qt::LeftButton);
    SaveScreen(&win(), "3b_confirm");
    QTest::mouseClick(Child<QPushButton>(ws(), "Rectangle7"), Qt::LeftButton);

    // The overlay while the converter talks.
    FakeConverter("for i in 1 2 3 4 5 6; do echo \"Info(prcgen):I1049: 正在处理第 $i 部分\"; sleep 0.3; done\n"
                  "touch \"${2%.epub}.mobi\"");
    setIni("system", "dir", outDir_);
    Child<QLabel>(ws(), "Label4")->setText(outDir_);
    QTest::mouseClick(Child<PictureButton>(ws(), "img2"), Qt::LeftButton);
    QPlainTextEdit *memo = Child<QPlainTextEdit>(win().Overlay(), "mmo1");
    ASSERT_TRUE(WaitUntil([&] { return memo->isVisible() && memo->toPlainText().contains("第 3 部分"); }));
    QTest::qWait(100);
    SaveScreen(&win(), "4_converting");
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(OkShown());   // a stand-in's empty .mobi is no book: it ends with its message
    PressOk();
}

// kindlegen is slow here (it runs under an emulator): one whole conversion.
TEST_F(WindowTest, ConvertsThroughTheRealConverter)
{
    const QString converter = QStringLiteral(KAVOR_BUILD_DIR "/tools/kindlegen");
    if (!QFileInfo::exists(converter))
        GTEST_SKIP() << "kindlegen is not beside the program";
    setIni("system", "dir", outDir_);
    Child<QLabel>(ws(), "Label4")->setText(outDir_);
    ASSERT_TRUE(ImportByDrop(samplePath("qingshixiang_gbk.txt")));
    setIni("system", "converter", converter);
    QTest::mouseClick(Child<PictureButton>(ws(), "img2"), Qt::LeftButton);
    ASSERT_TRUE(WaitIdle(280000));
    EXPECT_EQ(OverlayText(), "转换完成") << Child<QPlainTextEdit>(win().Overlay(), "mmo1")->toPlainText().toStdString();
    const QFileInfo mobi(outDir_ + "/青石巷的钟表匠.mobi");
    EXPECT_TRUE(mobi.exists());
    EXPECT_GT(mobi.size(), 1000);
    EXPECT_TRUE(QFileInfo::exists(outDir_ + "/青石巷的钟表匠.epub"));
}
