// Pictures of the window's other pages and of a failure message, for a
// person to look at in build/screens/. A tool, not a test: it asserts only
// what it needs to get the pictures.
#include "ui_test_support.h"
#include "ui_workbench_test.h"

#include "jobs/jobs.h"
#include "ui/pages/wifi_page.h"

#include <QDir>

namespace {

class ScreenTool : public WorkbenchTest {};

} // namespace

TEST_F(ScreenTool, WifiWorkbenchSupportAndFailure)
{
    const QString books = dir_.filePath(QStringLiteral("books/"));
    QDir().mkpath(books);
    WriteTestFile(books + QStringLiteral("青石巷的钟表匠.mobi"), QByteArray(1536 * 1024, 'm'));
    WriteTestFile(books + QStringLiteral("三体 <&%#>.azw3"), QByteArray(2048, 'a'));
    WriteTestFile(books + "notes.txt", "n");
    CurParm.BookPram.WorkDir = books;
    TWFrame7::SetPortForTests(FreePort());
    QTest::mouseClick(Child<PictureButton>(ws(), "But3"), Qt::LeftButton);
    SaveScreen(&win(), "6_wifi");
    TWFrame7::SetPortForTests(0);

    TWFrame1_killad *p = openPage();
    ASSERT_TRUE(p);
    search(p, QStringLiteral("书网*c"));
    choose(p, 1);
    SaveScreen(&win(), "7_workbench");

    QTest::mouseClick(Child<PictureButton>(ws(), "img1"), Qt::LeftButton);
    SaveScreen(&win(), "8_support");

    // A failure stays with its OK button.
    QTest::mouseClick(Child<PictureButton>(ws(), "But2"), Qt::LeftButton);
    MainBox_set(false, false);
    MainBox_Show(QStringLiteral("分析卷章失败，章为0"));
    MainBox_set(true, false);
    QTest::qWait(400);
    SaveScreen(&win(), "5_failure");
    PressOk();
}
