// The pages behind "传书", "编辑" and "打赏", and the start-up job's notice,
// driven on the real window over the real core.
#include "ui_test_support.h"
#include "ui_workbench_test.h"

#include "jobs/jobs.h"
#include "model/book_state.h"
#include "net/book_server.h"
#include "ui/output_strip.h"
#include "ui/overlay.h"
#include "ui/pages/ad_workbench_page.h"
#include "ui/pages/support_page.h"
#include "ui/pages/wifi_page.h"
#include "ui/ui_kit.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QInputMethodEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QtTest/QTest>

#include <httplib.h>
#include <zbar.h>

#include <map>
#include <mutex>
#include <thread>

namespace {

// Prefix of the Wi-Fi page's status line. The tests cut it off to get the address and port.
const QString kAddressLead = QStringLiteral("设备上的浏览器请输入: ");

// The port is free if a listener can bind it on all IPv4 interfaces. The probe closes when it goes
// out of scope.
bool portFree(int port)
{
    QTcpServer probe;
    return probe.listen(QHostAddress::AnyIPv4, quint16(port));
}

// Result of one HTTP GET. When default-built, it means no answer came.
struct Reply {
    int status = -1;   // -1: no answer at all
    std::string body;
    std::string disposition;
};

// Connects to the loopback address and gives up after 5 s to connect or 20 s to read. It returns
// status -1 when no response arrived, as when the server is stopped.
Reply get(int port, const std::string &path)
{
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(std::chrono::seconds(5));
    client.set_read_timeout(std::chrono::seconds(20));
    const auto res = client.Get(path);
    if (!res)
        return {};
    return {res->status, res->body, res->get_header_value("Content-Disposition")};
}

QStringList symbolsIn(const QImage &picture)
{
    // Grey8 has one byte per pixel. Rows are copied one at a time because QImage pads each
    // scanline to a multiple of 4 bytes, and a width not divisible by 4 would otherwise carry
    // padding into the buffer.
    const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
    QByteArray pixels;
    for (int y = 0; y < grey.height(); ++y)
        pixels.append(reinterpret_cast<const char *>(grey.constScanLine(y)), grey.width());
    zbar::zbar_image_scanner_t *scanner = zbar::zbar_image_scanner_create();
    // All symbol types are turned off and then QR codes alone are turned on, so other patterns in
    // the picture cannot decode.
    zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
    zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
    zbar::zbar_image_t *image = zbar::zbar_image_create();
    // Y800 is the 8-bit grey layout the copied buffer has. The null cleanup handler leaves the
    // buffer owned by pixels, which lives until after the image is destroyed.
    zbar::zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
    zbar::zbar_image_set_size(image, unsigned(grey.width()), unsigned(grey.height()));
    zbar::zbar_image_set_data(image, pixels.constData(), size_t(pixels.size()), nullptr);
    QStringList found;
    // The scan returns the number of symbols found, and each symbol's text is collected. A picture
    // holding one code gives a list of one.
    if (zbar::zbar_scan_image(scanner, image) > 0)
        for (auto *s = zbar::zbar_image_first_symbol(image); s; s = zbar::zbar_symbol_next(s))
            found << QString::fromUtf8(zbar::zbar_symbol_get_data(s));
    zbar::zbar_image_destroy(image);
    zbar::zbar_image_scanner_destroy(scanner);
    return found;
}

// Sorted so that comparisons don't depend on the order in which the page lists books.
QStringList listedNames(const TWFrame7 *page)
{
    QStringList names;
    for (const SharedBook &b : page->Books().Books())
        names << b.name;
    names.sort();
    return names;
}

// The window with a folder of books as its output folder and the Wi-Fi page
// on a port of the test's own.
class WifiPageTest : public WindowTest {
protected:
    // The folder holds an upper-case extension, an empty text file, a picture, and a name with a
    // space, <, &, % and #. Together they check filtering, sizes and escaping. The port is fixed
    // before any page opens.
    void SetUp() override
    {
        WindowTest::SetUp();
        books_ = dir_.filePath(QStringLiteral("books/"));
        QDir().mkpath(books_);
        WriteTestFile(books_ + "book.MOBI", "mobi bytes");
        WriteTestFile(books_ + "notes.txt", "");
        WriteTestFile(books_ + "cover.jpg", "jpeg");
        WriteTestFile(books_ + QStringLiteral("三体 <&%#>.azw3"), QByteArray(1024, 'x'));
        CurParm.BookPram.WorkDir = books_;
        port_ = FreePort();
        TWFrame7::SetPortForTests(port_);
    }
    void TearDown() override
    {
        WindowTest::TearDown();
        TWFrame7::SetPortForTests(0);
    }
    // The current page cast to TWFrame7, or null when another page is shown.
    TWFrame7 *page() { return qobject_cast<TWFrame7 *>(ws().PageFrame()); }
    TWFrame7 *openPage()
    {
        QTest::mouseClick(Child<PictureButton>(ws(), "But3"), Qt::LeftButton);
        return page();
    }

    QString books_;
    int port_ = 0;
};

} // namespace

TEST_F(WifiPageTest, SharesTheFolderExactlyWhileThePageIsOnShow)
{
    // The QPointer goes null when the page is destroyed. Later checks use this to see that leaving
    // frees the page.
    QPointer<TWFrame7> first = openPage();
    ASSERT_TRUE(first);
    EXPECT_EQ(Child<QLabel>(first, "StatusLine")->text(), kAddressLead + MachineAddress() + ":" + QString::number(port_));
    EXPECT_EQ(Child<QLabel>(first, "FolderLabel")->text(), books_);
    // cover.jpg is left out, so only some file types are shared. The list is compared sorted.
    EXPECT_EQ(listedNames(first), (QStringList{"book.MOBI", "notes.txt", QStringLiteral("三体 <&%#>.azw3")}));
    // The view's rows follow the model's order, and each file shows today's date because it was
    // written in this run.
    for (int i = 0; i < Child<QListView>(first, "BookList")->model()->rowCount(); ++i) {
        const QModelIndex row = Child<QListView>(first, "BookList")->model()->index(i, 0);
        EXPECT_EQ(row.data().toString(), first->Books().Books()[i].name);
        EXPECT_EQ(row.data(SharedBookModel::DateRole).toString(), QDate::currentDate().toString("yyyy-MM-dd"));
    }
    const QList<SharedBook> &shown = first->Books().Books();
    auto sizeOf = [&](const QString &name) {
        for (const SharedBook &b : shown)
            if (b.name == name)
                return b.sizeText + "|" + b.format;
        return QString();
    };
    // Each entry is read as "size|format": 0 bytes gives "0 bytes", 1024 bytes gives "1.00 KB",
    // and the format is the extension in capitals.
    EXPECT_EQ(sizeOf("notes.txt"), "0 bytes|TXT");
    EXPECT_EQ(sizeOf(QStringLiteral("三体 <&%#>.azw3")), "1.00 KB|AZW3");

    // A real client: the listing and a download, names with < & % # too.
    const Reply listing = get(port_, "/");
    EXPECT_EQ(listing.status, 200);
    EXPECT_NE(listing.body.find("book.MOBI"), std::string::npos);
    EXPECT_EQ(listing.body.find("cover.jpg"), std::string::npos);
    const Reply book = get(port_, "/book.MOBI");
    EXPECT_EQ(book.status, 200);
    EXPECT_EQ(book.body, "mobi bytes");
    // The odd name, percent-encoded as UTF-8 with its space, <, &, %, # and >, must download byte
    // for byte. The header must carry an ASCII form of the name.
    const Reply odd = get(port_, "/%E4%B8%89%E4%BD%93%20%3C%26%25%23%3E.azw3");
    EXPECT_EQ(odd.status, 200);
    EXPECT_EQ(odd.body, std::string(1024, 'x'));
    EXPECT_NE(odd.disposition.find("SAN TI"), std::string::npos) << odd.disposition;

    QTest::mouseClick(Child<PictureButton>(ws(), "But3"), Qt::LeftButton);   // a second click keeps the page
    EXPECT_EQ(page(), first.data());

    QTest::mouseClick(Child<PictureButton>(ws(), "But2"), Qt::LeftButton);   // leaving frees it and stops the server
    EXPECT_TRUE(first.isNull());
    // Status -1 means no server answered, and the port can be bound again.
    EXPECT_EQ(get(port_, "/").status, -1);
    EXPECT_TRUE(portFree(port_));

    QPointer<TWFrame7> second = openPage();         // back: a new page, the same port
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->Server().IsRunning());
    EXPECT_TRUE(Child<QLabel>(second, "StatusLine")->text().startsWith(kAddressLead)) << Child<QLabel>(second, "StatusLine")->text().toStdString();
    EXPECT_EQ(get(port_, "/book.MOBI").body, "mobi bytes");
    QTest::mouseClick(Child<PictureButton>(ws(), "img1"), Qt::LeftButton);   // to the support page
    EXPECT_TRUE(second.isNull());
    EXPECT_EQ(get(port_, "/book.MOBI").status, -1);
    EXPECT_TRUE(portFree(port_));
}

TEST_F(WifiPageTest, QrCodeReadsBackAsTheStatusLineAddress)
{
    TWFrame7 *p = openPage();
    ASSERT_TRUE(p);
    // The address is the part after the lead text.
    const QString address = Child<QLabel>(p, "StatusLine")->text().mid(kAddressLead.size());
    // With no IPv4 address the QR code is hidden and the rest of the test is skipped.
    if (MachineAddress().isEmpty()) {
        EXPECT_FALSE(Child<QLabel>(p, "QrCode")->isVisible());   // nothing a phone could reach
        GTEST_SKIP() << "this machine has no IPv4 address";
    }
    ASSERT_TRUE(Child<QLabel>(p, "QrCode")->isVisible());
    EXPECT_EQ(p->QrText(), "http://" + address);
    EXPECT_EQ(symbolsIn(Child<QLabel>(p, "QrCode")->pixmap().toImage()), QStringList{"http://" + address});
    // What is on screen, scaled into its square, reads the same.
    EXPECT_EQ(symbolsIn(Child<QLabel>(p, "QrCode")->grab().toImage()), QStringList{"http://" + address});
    // Beside it, the catalogue's address for reading apps.
    EXPECT_TRUE(Child<QLabel>(p, "OpdsLine")->isVisible());
    EXPECT_TRUE(Child<QLabel>(p, "OpdsLine")->text().endsWith("http://" + address + "/opds"));
}

TEST_F(WifiPageTest, TakenPortAndTheThreeFolderButtons)
{
    // A listener holding port_ before the page opens makes the page's server fail to start.
    QTcpServer blocker;
    ASSERT_TRUE(blocker.listen(QHostAddress::AnyIPv4, quint16(port_)));
    TWFrame7 *p = openPage();
    ASSERT_TRUE(p);
    EXPECT_EQ(Child<QLabel>(p, "StatusLine")->text(), QStringLiteral("端口%1已被占用，无法开启服务").arg(port_));
    EXPECT_FALSE(Child<QLabel>(p, "QrCode")->isVisible());
    // Three rows: book.MOBI, notes.txt and the odd name, with cover.jpg still left out.
    EXPECT_EQ(p->Books().rowCount(), 3);   // the page stays usable
    blocker.close();

    // "使用当前工作文件夹" on the folder already shared: nothing, not even a restart.
    QTest::mouseClick(Child<PictureButton>(p, "WorkFolderButton"), Qt::LeftButton);
    // The server, which failed to start, stays off, which shows that no restart was tried.
    EXPECT_FALSE(p->Server().IsRunning());

    const QString other = dir_.filePath(QStringLiteral("other/"));
    QDir().mkpath(other);
    WriteTestFile(other + "x.pdf", "pdf");
    // The dialog's hook checks its title and answers the new folder.
    SetFolderDialogForTests([&](const QString &title) {
        EXPECT_EQ(title, QStringLiteral("选择文件夹"));
        return other;
    });
    QTest::mouseClick(Child<PictureButton>(p, "CustomFolderButton"), Qt::LeftButton);
    SetFolderDialogForTests(nullptr);
    EXPECT_EQ(Child<QLabel>(p, "FolderLabel")->text(), other);
    // The custom choice is stored as wifiDir, and the server restarts on that folder and serves
    // x.pdf.
    EXPECT_EQ(iniValue("system", "wifiDir"), other);
    EXPECT_TRUE(p->Server().IsRunning());
    EXPECT_EQ(listedNames(p), QStringList{"x.pdf"});
    EXPECT_EQ(get(port_, "/x.pdf").body, "pdf");

    QTest::mouseClick(Child<PictureButton>(p, "LastFolderButton"), Qt::LeftButton);   // the same folder: nothing
    EXPECT_EQ(Child<QLabel>(p, "FolderLabel")->text(), other);
    // Going back to the work folder restores the three books, while wifiDir keeps the custom
    // folder.
    QTest::mouseClick(Child<PictureButton>(p, "WorkFolderButton"), Qt::LeftButton);
    EXPECT_EQ(Child<QLabel>(p, "FolderLabel")->text(), books_);
    EXPECT_EQ(p->Books().rowCount(), 3);
    EXPECT_EQ(iniValue("system", "wifiDir"), other);           // only the custom choice writes it
    QTest::mouseClick(Child<PictureButton>(p, "LastFolderButton"), Qt::LeftButton);
    EXPECT_EQ(Child<QLabel>(p, "FolderLabel")->text(), other);

    // A last folder that is gone: nothing.
    setIni("system", "wifiDir", dir_.filePath("gone/"));
    QTest::mouseClick(Child<PictureButton>(p, "LastFolderButton"), Qt::LeftButton);
    EXPECT_EQ(Child<QLabel>(p, "FolderLabel")->text(), other);
}

TEST_F(WifiPageTest, FiveThousandBooksAndAFolderThatDisappears)
{
    const QString many = dir_.filePath(QStringLiteral("many/"));
    QDir().mkpath(many);
    // 5000 files with < & % # in their names test the listing's size and escaping.
    for (int i = 0; i < 5000; ++i)
        WriteTestFile(many + QStringLiteral("第%1本 <&%#>.txt").arg(i), "t");
    CurParm.BookPram.WorkDir = many;
    TWFrame7 *p = openPage();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Books().rowCount(), 5000);
    // Scrolling to the bottom makes the view lay out its last rows, and the short wait lets it
    // paint.
    Child<QListView>(p, "BookList")->scrollToBottom();
    QTest::qWait(50);
    const Reply listing = get(port_, "/");
    EXPECT_EQ(listing.status, 200);
    // The HTML listing escapes <, & and > as entities while % and # stay as they are, so the last
    // file appears in this form.
    EXPECT_NE(listing.body.find("第4999本 &lt;&amp;%#&gt;.txt"), std::string::npos);

    // Removing the shared folder while it is served: the listing still answers 200 with no files,
    // and a file request fails.
    ASSERT_TRUE(QDir(many).removeRecursively());
    EXPECT_EQ(get(port_, "/").status, 200);   // an empty listing, no failure
    EXPECT_NE(get(port_, "/a.txt").status, 200);
    QTest::mouseClick(Child<PictureButton>(p, "WorkFolderButton"), Qt::LeftButton);   // gone: nothing
    EXPECT_EQ(p->Books().rowCount(), 5000);
    // "But2" leaves for page 2 and frees the page. A new page reads the missing folder and lists
    // nothing.
    QTest::mouseClick(Child<PictureButton>(ws(), "But2"), Qt::LeftButton);
    EXPECT_EQ(ws().CurrentPage(), 2);
    p = openPage();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Books().rowCount(), 0);
}

TEST_F(WorkbenchTest, SearchReviewEditDeleteApplyAndRestore)
{
    TWFrame1_killad *p = openPage();
    ASSERT_TRUE(p);
    EXPECT_FALSE(Child<QComboBox>(p, "RuleSets")->isVisible());
    EXPECT_TRUE(Child<QPlainTextEdit>(p, "RuleMemo")->toPlainText().isEmpty());
    search(p, QStringLiteral("书网*c"));
    EXPECT_EQ(rows(p), (QStringList{"0", "5"}));
    EXPECT_EQ(BookLines, original_);   // a search changes nothing

    choose(p, 1);
    // For the chosen hit the page shows the line before the change, the line after it, and the
    // removed text prefixed with a tab.
    EXPECT_EQ(Child<QPlainTextEdit>(p, "OldMemo")->toPlainText(), QStringLiteral("正文五书网xyzc尾"));
    EXPECT_EQ(Child<QPlainTextEdit>(p, "NewMemo")->toPlainText(), QStringLiteral("正文五尾"));
    EXPECT_EQ(Child<QPlainTextEdit>(p, "RemovedMemo")->toPlainText(), QStringLiteral("\t书网xyzc"));

    Child<QPlainTextEdit>(p, "NewMemo")->selectAll();
    // Typed text with spaces around it is stored trimmed, as "abc", once the manual edit button is
    // pressed.
    QTest::keyClicks(Child<QPlainTextEdit>(p, "NewMemo"), "  abc  ");
    QTest::mouseClick(Child<QPushButton>(p, "ManualEditButton"), Qt::LeftButton);
    EXPECT_EQ(p->Hits().Hits().value(1).NewStr, "abc");

    choose(p, 0);
    Child<QAction>(p, "DeleteAction")->trigger();
    EXPECT_EQ(rows(p), QStringList{"5"});

    QTest::mouseClick(Child<QPushButton>(p, "ApplyButton"), Qt::LeftButton);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(OverlayText(), "已处理 1 行");   // says what it did
    PressOk();
    EXPECT_EQ(BookLines.value(5), "abc");
    EXPECT_EQ(BookLines.value(0), original_[0]);   // its row was deleted
    EXPECT_EQ(rows(p), QStringList{"5"});          // rows stay after applying

    // A second search sees the book as it is now; restore gives back the book as the page found it.
    QTest::mouseClick(Child<QPushButton>(p, "SearchButton"), Qt::LeftButton);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(rows(p), QStringList{"0"});
    choose(p, 0);
    // Restore returns every line and empties the rule box, the previews and the hit list.
    QTest::mouseClick(Child<QPushButton>(p, "RestoreButton"), Qt::LeftButton);
    EXPECT_EQ(BookLines, original_);
    EXPECT_TRUE(Child<QPlainTextEdit>(p, "RuleMemo")->toPlainText().isEmpty());
    EXPECT_TRUE(Child<QPlainTextEdit>(p, "OldMemo")->toPlainText().isEmpty());
    EXPECT_EQ(Child<QListView>(p, "HitList")->model()->rowCount(), 0);
}

TEST_F(WorkbenchTest, NoRowNoRulesAndLeavingWithoutApplying)
{
    TWFrame1_killad *p = openPage();
    ASSERT_TRUE(p);
    QTest::mouseClick(Child<QPushButton>(p, "ManualEditButton"), Qt::LeftButton);   // no row chosen: nothing
    Child<QAction>(p, "DeleteAction")->trigger();
    QTest::mouseClick(Child<QPushButton>(p, "ApplyButton"), Qt::LeftButton);         // nothing to apply: says so
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(OverlayText().startsWith("没有要处理的行")) << OverlayText().toStdString();
    PressOk();
    QTest::mouseClick(Child<QPushButton>(p, "SearchButton"), Qt::LeftButton);        // no rules: no hits
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(OverlayUp());
    EXPECT_EQ(Child<QListView>(p, "HitList")->model()->rowCount(), 0);

    search(p, QStringLiteral("书网*c"));
    ASSERT_EQ(rows(p).size(), 2);
    QPointer<TWFrame1_killad> page = p;
    QTest::mouseClick(Child<QPushButton>(p, "DoneButton"), Qt::LeftButton);          // "3 完成" goes back and frees the page
    ASSERT_TRUE(WaitUntil([&] { return page.isNull(); }, 5000));
    EXPECT_EQ(ws().CurrentPage(), 2);
    // Page 2 shows "Rectangle4" again. The searched book is unchanged because nothing was applied.
    EXPECT_TRUE(Child<QWidget>(ws(), "Rectangle4")->isVisible());
    EXPECT_EQ(BookLines, original_);
}

TEST_F(WorkbenchTest, TwentyThousandHitsAndARuleThatHitsEveryLine)
{
    const QString book = dir_.filePath("big.txt");
    QStringList lines;
    for (int i = 0; i < 20000; ++i)
        lines << (i % 1000 == 0 ? QStringLiteral("第%1章 标题").arg(i / 1000 + 1) : QStringLiteral("正文%1段落文字").arg(i));
    WriteTestFile(book, "\xEF\xBB\xBF" + lines.join("\n").toUtf8());   // UTF-8 with its mark
    ASSERT_TRUE(ImportByDrop(book));
    // On failure the message prints the overlay text, the OK state and the overlay's memo, to show
    // why the import stopped.
    ASSERT_FALSE(OverlayUp()) << OverlayText().toStdString() << OkShown() << Child<QPlainTextEdit>(win().Overlay(), "mmo1")->toPlainText().toStdString();
    const QStringList before = BookLines;
    TWFrame1_killad *p = openPage();
    ASSERT_TRUE(p);
    // Two rules, one per line: "文*字" matches every body line and "第*章" every heading, so there is
    // one hit per line.
    search(p, QStringLiteral("文*字\n第*章"));
    ASSERT_EQ(Child<QListView>(p, "HitList")->model()->rowCount(), BookLines.size());
    // The last hit is chosen to check that the end of a long list still has a preview.
    choose(p, Child<QListView>(p, "HitList")->model()->rowCount() - 1);
    EXPECT_FALSE(Child<QPlainTextEdit>(p, "NewMemo")->toPlainText().isEmpty());
    QTest::mouseClick(Child<QPushButton>(p, "ApplyButton"), Qt::LeftButton);
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(OverlayText().startsWith("已处理 ")) << OverlayText().toStdString();
    PressOk();
    EXPECT_NE(BookLines, before);
    EXPECT_EQ(BookLines.size(), before.size());   // lines are rewritten, never removed
    // Restore returns all 20000 lines as they were before applying.
    QTest::mouseClick(Child<QPushButton>(p, "RestoreButton"), Qt::LeftButton);
    EXPECT_EQ(BookLines, before);
}

namespace {

// setUrlHandler calls a slot by name, so the receiver needs Q_OBJECT and its moc output, which is
// included at the end of the file.
class UrlRecorder final : public QObject {
    Q_OBJECT
public Q_SLOTS:
    // Records each URL as text instead of opening it.
    void open(const QUrl &url) { opened << url.toString(); }

public:
    QStringList opened;
};

} // namespace

TEST_F(WindowTest, SupportPageOpensItsTwoTargets)
{
    UrlRecorder recorder;
    // Every http URL the page opens goes to the recorder until the handler is unset at the end.
    QDesktopServices::setUrlHandler("http", &recorder, "open");
    // Cases run in order and the setting is never removed, so the absent key has to come first.
    // The second case checks that spaces around the address are trimmed; the third uses an empty
    // address.
    const struct {
        const char *updataMac;   // nullptr: the key is absent
        QStringList opened;
    } cases[] = {
        {nullptr, {"http://127.0.0.1:9/webh/mysoft/kavor_mac.zip", "http://127.0.0.1:9/webh/mysoft/kavor.rar"}},
        {"  http://mirror.example/kavor-mac.zip ",
         {"http://mirror.example/kavor-mac.zip", "http://127.0.0.1:9/webh/mysoft/kavor.rar"}},
        {"", {"http://127.0.0.1:9/webh/mysoft/kavor.rar"}},
    };
    for (const auto &c : cases) {
        if (c.updataMac)
            setIni("system", "updata_mac", QString::fromUtf8(c.updataMac));
        // Clicking "But2" then "img1" builds a fresh support page each time, and that page reads
        // the settings again.
        QTest::mouseClick(Child<PictureButton>(ws(), "But2"), Qt::LeftButton);
        QTest::mouseClick(Child<PictureButton>(ws(), "img1"), Qt::LeftButton);   // a new page reads the settings anew
        auto *p = qobject_cast<TFrame_zfb *>(ws().PageFrame());
        ASSERT_TRUE(p);
        // Both pay codes must have drawn some dark pixels.
        EXPECT_GT(DarkPixels(Child<QLabel>(p, "PayCodeA")->pixmap().toImage()), 0);
        EXPECT_GT(DarkPixels(Child<QLabel>(p, "PayCodeB")->pixmap().toImage()), 0);
        recorder.opened.clear();
        QTest::mouseClick(Child<PictureButton>(p, "MacButton"), Qt::LeftButton);
        QTest::mouseClick(Child<PictureButton>(p, "WinButton"), Qt::LeftButton);
        EXPECT_EQ(recorder.opened, c.opened) << (c.updataMac ? c.updataMac : "(absent)");
        if (c.opened.size() < 2) {   // a button without an address says why
            EXPECT_TRUE(OverlayText().startsWith("还没有下载地址")) << OverlayText().toStdString();
            PressOk();
        }
    }
    // Unset so that no later http open reaches the recorder, which dies with this test.
    QDesktopServices::unsetUrlHandler("http");
}

namespace {

// A stand-in for the maker's service: each path answers what the test set,
// after a delay when asked; everything else is 404.
class StandInService {
public:
    struct Answer {
        std::string body;
        int delayMs = 0;
    };
    StandInService()
    {
        // Every GET matches ".*". Under the lock the hit is counted and the answer copied; the
        // lock is released before any delay, so a slow answer never blocks set or hits on the
        // test's thread.
        server_.Get(".*", [this](const httplib::Request &req, httplib::Response &res) {
            Answer a;
            {
                std::lock_guard l(lock_);
                ++hits_[req.path];
                const auto it = answers_.find(req.path);
                if (it == answers_.end()) {
                    // Paths with no answer set are still counted, but they get 404.
                    res.status = 404;
                    return;
                }
                a = it->second;
            }
            if (a.delayMs)
                std::this_thread::sleep_for(std::chrono::milliseconds(a.delayMs));
            res.set_content(a.body, "application/json; charset=utf-8");
        });
        // Binds to a free loopback port and then serves on its own thread. The loop waits until
        // the server is listening, so the window's first request cannot arrive before that.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // stop ends listening, which lets the thread's listen call return, so join does not hang.
    ~StandInService()
    {
        server_.stop();
        thread_.join();
    }
    // Answers can change while the server runs, and later requests get the new one.
    void set(const std::string &path, Answer a)
    {
        std::lock_guard l(lock_);
        answers_[path] = std::move(a);
    }
    // Requests counted so far for the path, or 0 if it was never asked, since operator[] inserts a
    // zero entry.
    int hits(const std::string &path)
    {
        std::lock_guard l(lock_);
        return hits_[path];
    }
    // The host:port form that the "host" setting takes.
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex lock_;
    std::map<std::string, Answer> answers_;
    std::map<std::string, int> hits_;
};

const std::string kListPath = "/webh/mysoft/adlist.php", kUpdatePath = "/webh/mysoft/softvar.php";

// The window started against the stand-in; each case sets what it answers
// before the window's start-up job asks.
class StartupWithService : public WindowTest {
protected:
    // Hook for subclasses to set answers. The default sets none, so every request gets 404.
    virtual void Answer(StandInService &) {}
    // service_ is a member, so it is already listening when PrepareSettings runs and its port can
    // go into the settings.
    void PrepareSettings() override
    {
        setIni("system", "host", service_.host());
        Answer(service_);
    }
    StandInService service_;
};

class NewerRelease : public StartupWithService {
    void Answer(StandInService &s) override
    {
        // The date comes with spaces around it, which the label drops. The update answer arrives
        // 300 ms late, and its "/n" becomes a line break in the notice.
        s.set(kListPath, {R"({"uptime": " 2026-12-01 ", "list": [{"name": "a", "list": ["x"]}]})"});
        s.set(kUpdatePath, {R"({"kavor_pc": "9.0.0.0", "info_pc": [{"var": "9.0.0.0", "info": "修复/n改进"}]})", 300});
    }
};

class HttpsUpdateAddress : public NewerRelease {
    void PrepareSettings() override
    {
        NewerRelease::PrepareSettings();
        // The update address uses https against the plain-http service, and the test expects the
        // window never to ask it.
        setIni("system", "updata_Josn", "https://" + service_.host() + QString::fromStdString(kUpdatePath));
    }
};

class GarbageService : public StartupWithService {
    void Answer(StandInService &s) override
    {
        // Non-JSON and truncated JSON, each sent after 500 ms.
        s.set(kListPath, {"<html>garbage", 500});
        s.set(kUpdatePath, {"{\"kavor_pc\": ", 500});
    }
};

class SlowService : public StartupWithService {
    void Answer(StandInService &s) override
    {
        // The answer arrives after 1.5 s. The second set has no list.
        s.set(kListPath, {R"({"uptime": "2026-12-01", "list": [{"name": "a", "list": ["x"]}, {"name": "b"}]})", 1500});
    }
};

} // namespace

TEST_F(SlowService, TheWindowStaysUsableWhileTheRuleSetsAreFetched)
{
    // At the start the label already shows the fetched date.
    EXPECT_EQ(Child<QLabel>(ws(), "AdVersion")->text(), QStringLiteral("AD版本:2026-12-01（在线）"));
    ws().ChangFrame(4);
    QPointer<TWFrame1_killad> p = qobject_cast<TWFrame1_killad *>(ws().PageFrame());
    ASSERT_TRUE(p);
    // A refresh starts on the workbench without raising an overlay.
    QTest::mouseClick(Child<PictureButton>(p, "UpdateImage"), Qt::LeftButton);
    EXPECT_TRUE(p->Refreshing());
    EXPECT_FALSE(OverlayUp());
    QTest::mouseClick(Child<PictureButton>(ws(), "img1"), Qt::LeftButton);   // leaving while the answer is on its way
    // Leaving frees the page while its fetch is still running.
    EXPECT_TRUE(p.isNull());
    EXPECT_TRUE(qobject_cast<TFrame_zfb *>(ws().PageFrame()));
    ASSERT_TRUE(WaitUntil([] { return RunningJobs() == 0; }));
    // Two requests, one at start-up and one from the refresh, and the late answer does not change
    // the page shown.
    EXPECT_EQ(service_.hits(kListPath), 2);
    EXPECT_TRUE(qobject_cast<TFrame_zfb *>(ws().PageFrame()));
}

TEST_F(NewerRelease, ShowsTheListDateAndTheNotice)
{
    // The notice shows once the update answer, sent 300 ms late, is in.
    ASSERT_TRUE(WaitUntil([&] { return OkShown(); }));
    EXPECT_EQ(Child<QLabel>(ws(), "AdVersion")->text(), QStringLiteral("AD版本:2026-12-01（在线）"));
    EXPECT_EQ(Child<QLabel>(win(), "Text2")->text(), QStringLiteral(" 最新版本:9.0.0.0"));
    ASSERT_TRUE(OverlayUp());
    EXPECT_TRUE(OkShown());
    EXPECT_EQ(OverlayText(), QStringLiteral("有新版发布:9.0.0.0 请到打赏页下载"));
    EXPECT_TRUE(Child<QPlainTextEdit>(win().Overlay(), "mmo1")->isVisible());
    // The notes are split at line breaks into two lines.
    EXPECT_EQ(Child<QPlainTextEdit>(win().Overlay(), "mmo1")->toPlainText().split('\n'), (QStringList{"修复", "改进"}));
    SaveScreen(&win(), "9_update_notice");
    PressOk();
    EXPECT_FALSE(OverlayUp());
    QTest::mouseClick(Child<PictureButton>(ws(), "img1"), Qt::LeftButton);   // where the notice sends the user
    EXPECT_TRUE(qobject_cast<TFrame_zfb *>(ws().PageFrame()));
}

TEST_F(HttpsUpdateAddress, MakesNoCheck)
{
    EXPECT_EQ(Child<QLabel>(ws(), "AdVersion")->text(), QStringLiteral("AD版本:2026-12-01（在线）"));
    // No request reached the update path, and there is no notice and no version text.
    EXPECT_EQ(service_.hits(kUpdatePath), 0);
    EXPECT_FALSE(OverlayUp());
    EXPECT_TRUE(Child<QLabel>(win(), "Text2")->text().isEmpty());
}

TEST_F(GarbageService, StaysQuiet)
{
    // One request to each path: the broken answers are not retried.
    EXPECT_EQ(service_.hits(kListPath), 1);
    EXPECT_EQ(service_.hits(kUpdatePath), 1);
    // The broken answer is not taken: the list in use (the shipped one, or
    // one an earlier window fetched) stays and is named.
    EXPECT_TRUE(Child<QLabel>(ws(), "AdVersion")->text().startsWith(QStringLiteral("AD版本:"))) << Child<QLabel>(ws(), "AdVersion")->text().toStdString();
    EXPECT_FALSE(OverlayUp());
    EXPECT_TRUE(Child<QLabel>(win(), "Text2")->text().isEmpty());
}

TEST_F(NewerRelease, WorkbenchFetchesTheRuleSets)
{
    ASSERT_TRUE(WaitUntil([&] { return OkShown(); }));
    PressOk();
    // The edit setting is turned on so that page 4, the workbench, can open.
    setIni("system", "ShowEdit", "1");
    ws().SetEditVisible(true);
    ws().ChangFrame(4);
    auto *p = qobject_cast<TWFrame1_killad *>(ws().PageFrame());
    ASSERT_TRUE(p);
    // Text typed before the refresh, to see whether the refresh replaces it.
    Child<QPlainTextEdit>(p, "RuleMemo")->setPlainText("kept");
    QTest::mouseClick(Child<PictureButton>(p, "UpdateImage"), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return !p->Refreshing(); }));
    EXPECT_EQ(Child<QLabel>(p, "VersionLabel")->text(), QStringLiteral("在线版本:2026-12-01"));
    EXPECT_EQ(Child<QComboBox>(p, "RuleSets")->count(), 1);
    EXPECT_EQ(Child<QPlainTextEdit>(p, "RuleMemo")->toPlainText(), "kept");   // a single set selects nothing
    // The second answer has two sets, the first with spaces around " r1 ".
    service_.set(kListPath, {R"({"uptime": "2027-01-02", "list": [{"name": "a", "list": [" r1 ", "r2"]},
                                                                     {"name": "b", "list": ["r3"]}]})"});
    QTest::mouseClick(Child<PictureButton>(p, "UpdateImage"), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return !p->Refreshing(); }));
    EXPECT_EQ(Child<QLabel>(p, "VersionLabel")->text(), QStringLiteral("在线版本:2027-01-02"));
    EXPECT_EQ(Child<QComboBox>(p, "RuleSets")->count(), 2);
    // With two sets, the first set's rules, trimmed, fill the rule box, and the picker still isn't
    // visible.
    EXPECT_EQ(Child<QPlainTextEdit>(p, "RuleMemo")->toPlainText(), "r1\nr2");
    EXPECT_FALSE(Child<QComboBox>(p, "RuleSets")->isVisible());
}

#include "ui_pages_tests.moc"
