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
#include "epub/package_writer.h"

#include <QTemporaryDir>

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

// A vertical book as a web engine sets it: columns from the right, top to
// bottom. The picture (build/screens/vertical_page.png) is for a person.
TEST(VerticalBook, RendersInColumnsFromTheRight)
{
    QTemporaryDir dir;
    QStringList lines{"第一章 青石巷"};
    for (int i = 0; i < 6; ++i)
        lines << QStringLiteral("　　江南小城的青石巷里，住着一位修了四十年钟表的老人。一个雨夜，一只停在三点十七分的怀表被送到他的铺子里。");
    TocDocument toc{TocVolume{EncodeName("正文"), -1, 1, {TocChapter{EncodeName("第一章 青石巷"), 0, int(lines.size()), 1}}}};
    TBookPram b;
    b.BookName = "青石巷";
    b.ZZName = "林听雨";
    b.TextSisz = "1";
    b.ItemSize = "1.2";
    b.DuanSize = "0";
    b.HangSize = "1.6";
    b.Space = 3;
    EpubOptions o;
    o.epub3 = true;
    o.vertical = true;
    const QString folder = dir.path() + "/";
    ASSERT_EQ(WriteEpubPackage(folder, toc, lines, b, o), 0);

    QWebEngineView view;
    view.resize(600, 800);
    view.show();
    bool loaded = false;
    QObject::connect(&view, &QWebEngineView::loadFinished, [&](bool ok) { loaded = ok; });
    view.load(QUrl::fromLocalFile(folder + "Html_0.xhtml"));
    ASSERT_TRUE(WaitUntil([&] { return loaded; }));
    ASSERT_TRUE(WaitUntil([&] { return DarkPixels(view.grab().toImage()) > 50; }));
    QTest::qWait(300);
    SaveScreen(&view, "vertical_page");

    const auto script = [&](const QString &js) {
        QVariant answer;
        bool done = false;
        view.page()->runJavaScript(js, [&](const QVariant &v) {
            answer = v;
            done = true;
        });
        WaitUntil([&] { return done; }, 10000);
        return answer;
    };
    EXPECT_EQ(script("getComputedStyle(document.documentElement).writingMode").toString(), "vertical-rl");
    // A paragraph is a column: taller than wide; the title stands at the right.
    const QVariantList para = script("(() => { const r = document.querySelector('p').getBoundingClientRect();"
                                     " return [r.width, r.height]; })()").toList();
    ASSERT_EQ(para.size(), 2);
    EXPECT_GT(para[1].toDouble(), para[0].toDouble() * 3);
    const double titleLeft = script("document.querySelector('strong').getBoundingClientRect().left").toDouble();
    const double paraLeft = script("document.querySelector('p').getBoundingClientRect().left").toDouble();
    EXPECT_GT(titleLeft, paraLeft);
}
