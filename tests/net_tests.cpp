/*
 * Exercises the book-sharing server from three sides: the pinyin rendering of GBK file names, the
 * socket-free helpers that list a folder, format sizes and answer single requests, and a live
 * BookServer answering real HTTP clients on loopback. The socket-free tests call HandleBookRequest
 * and ListingPage directly on a temporary folder. The server tests start BookServer on port 0,
 * read back the chosen port and fetch through httplib. Every test that shares files creates its
 * own QTemporaryDir, so it starts from an empty share.
 */
#include "net/book_server.h"
#include "net/pinyin.h"
#include "test_support.h"

#include <QFileInfo>
#include <QStringEncoder>

#include <httplib.h>

#include <future>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

// The characters and the expected readings run in step, one upper-case syllable per character,
// each followed by a space in the output; trimmed() drops the last space so the strings compare.
// The limit of 100000 is far above the output length, so nothing is cut.
TEST(Pinyin, CommonCharactersReadAsExpected)
{
    // Characters with one common reading.
    const QString chars = QStringLiteral(
        "一是不人我在有他这中大来上国个到说们和你出也时年那就下生去之过家学对可她里后小心多天而能好然没日于起发成事"
        "只作想看文无开手十用主方又如前所本见经头面公同三已老从动两知民样现分外但身些与高意进把法此实回二理美点月明"
        "其声全工己话儿者向情部正名定女问力机给等几很业最间新什打位因被走电四第门次东政海口使教西再平真听世气信北少"
        "关并内加化由却代军产入先山五太水万市眼体别处总才场师书比住员九笑性通目华报立马命张活难神件安表原车白应路期"
        "叫死常提感金何更反放做计或司利受光王果亲界及今京务制解各任至清物台象记边共风战接它许八特觉望直服毛林题建南"
        "度统色字请交爱让认算论百吃义科怎元社术结六功指思非流每青管夫连远资队跟带花快条院变联言权往展该领传近留红治"
        "决周保达办运武半候七必城父强步完革深区即求品士转量空众技轻程告江语英基派满式李息写呢识极令黄德收脸钱党未持"
        "取设始版双历越史商千片容研像找友孩站广改议形委早房音火际则首单据导影拿网香斯专若兵弟谁校读志飞观争究包组造"
        "视济喜离虽坐集编宝谈府拉黑且随格尽剑讲布杀微怕母局根准团段终切级克精官示冷绿女");
    // Characters with more than one reading are expected under a single fixed one, with ü spelled
    // V, as in the closing LV NV for 绿女.
    const QString expected = QStringLiteral(
        "YI SHI BU REN WO ZAI YOU TA ZHE ZHONG DA LAI SHANG GUO GE DAO SHUO MEN HE NI CHU YE SHI NIAN NA JIU XIA SHENG QU ZHI "
        "GUO JIA XUE DUI KE TA LI HOU XIAO XIN DUO TIAN ER NENG HAO RAN MEI RI YU QI FA CHENG SHI ZHI ZUO XIANG KAN WEN WU KAI "
        "SHOU SHI YONG ZHU FANG YOU RU QIAN SUO BEN JIAN JING TOU MIAN GONG TONG SAN YI LAO CONG DONG LIANG ZHI MIN YANG XIAN "
        "FEN WAI DAN SHEN XIE YU GAO YI JIN BA FA CI SHI HUI ER LI MEI DIAN YUE MING QI SHENG QUAN GONG JI HUA ER ZHE XIANG "
        "QING BU ZHENG MING DING NV WEN LI JI GEI DENG JI HEN YE ZUI JIAN XIN SHEN DA WEI YIN BEI ZOU DIAN SI DI MEN CI DONG "
        "ZHENG HAI KOU SHI JIAO XI ZAI PING ZHEN TING SHI QI XIN BEI SHAO GUAN BING NEI JIA HUA YOU QUE DAI JUN CHAN RU XIAN "
        "SHAN WU TAI SHUI WAN SHI YAN TI BIE CHU ZONG CAI CHANG SHI SHU BI ZHU YUAN JIU XIAO XING TONG MU HUA BAO LI MA MING "
        "ZHANG HUO NAN SHEN JIAN AN BIAO YUAN CHE BAI YING LU QI JIAO SI CHANG TI GAN JIN HE GENG FAN FANG ZUO JI HUO SI LI "
        "SHOU GUANG WANG GUO QIN JIE JI JIN JING WU ZHI JIE GE REN ZHI QING WU TAI XIANG JI BIAN GONG FENG ZHAN JIE TA XU BA "
        "TE JUE WANG ZHI FU MAO LIN TI JIAN NAN DU TONG SE ZI QING JIAO AI RANG REN SUAN LUN BAI CHI YI KE ZEN YUAN SHE SHU "
        "JIE LIU GONG ZHI SI FEI LIU MEI QING GUAN FU LIAN YUAN ZI DUI GEN DAI HUA KUAI TIAO YUAN BIAN LIAN YAN QUAN WANG "
        "ZHAN GAI LING CHUAN JIN LIU HONG ZHI JUE ZHOU BAO DA BAN YUN WU BAN HOU QI BI CHENG FU QIANG BU WAN GE SHEN QU JI "
        "QIU PIN SHI ZHUAN LIANG KONG ZHONG JI QING CHENG GAO JIANG YU YING JI PAI MAN SHI LI XI XIE NE SHI JI LING HUANG DE "
        "SHOU LIAN QIAN DANG WEI CHI QU SHE SHI BAN SHUANG LI YUE SHI SHANG QIAN PIAN RONG YAN XIANG ZHAO YOU HAI ZHAN GUANG "
        "GAI YI XING WEI ZAO FANG YIN HUO JI ZE SHOU DAN JU DAO YING NA WANG XIANG SI ZHUAN RUO BING DI SHEI XIAO DU ZHI FEI "
        "GUAN ZHENG JIU BAO ZU ZAO SHI JI XI LI SUI ZUO JI BIAN BAO TAN FU LA HEI QIE SUI GE JIN JIAN JIANG BU SHA WEI PA MU "
        "JU GEN ZHUN TUAN DUAN ZHONG QIE JI KE JING GUAN SHI LENG LV NV");
    EXPECT_EQ(ToPinyin(ToGbk(chars), 100000).trimmed(), expected);
}

// Each case pins one rule by its expectation. Chinese characters become a syllable plus a space.
// ASCII letters, digits, parentheses, hyphen and underscore pass through, while blanks, dots and
// exclamation marks vanish. Full-width letters and digits become ASCII plus a space. Greek letters
// and circled or Roman numerals get a Latin letter or a number. Other double-byte symbols become
// "! ".
TEST(Pinyin, ByteRules)
{
    const struct {
        QString text;
        QString pinyin;
    } cases[] = {
        {"三体", "SAN TI "},
        {"my book 2", "mybook2"},
        {"a.b (c)-_d!", "ab(c)-_d"},
        {"《三体》", "! SAN TI ! "},
        {"ＡＢ１？", "A B 1  "},
        {"αΩ", "A O "},
        {"①⑩Ⅻ⒛ⅰ", "1 10 12 20 1 "},
        {"あ", "! "},
        {"€", ""},   // GBK holds no euro sign: "?" is a single byte and dropped
    };
    // A limit of 255 is above every expected output, so no case is cut.
    for (const auto &c : cases)
        EXPECT_EQ(ToPinyin(ToGbk(c.text), 255), c.pinyin) << c.text.toStdString();
    // The second argument caps the output length: "SAN TI SAN TI " is cut after five characters,
    // even inside a syllable, giving "SAN T".
    EXPECT_EQ(ToPinyin(ToGbk("三体三体"), 5), "SAN T");
    // A two-byte code with no reading is expected to come out as "? ".
    EXPECT_EQ(ToPinyin(QByteArray("\xA2\x50", 2), 255), "? ");
    EXPECT_EQ(ToPinyin(QByteArray("\xB0", 1), 255), "");   // a lone lead byte is dropped
    // DownloadName renders only the base name, keeps the suffix and drops the trailing space, so
    // "三体.mobi" gives "SAN TI.mobi".
    EXPECT_EQ(DownloadName("三体.mobi"), "SAN TI.mobi");
    EXPECT_EQ(DownloadName("my book 2.txt"), "mybook2.txt");
}

namespace {

// Creates or truncates the file and grows it to size bytes with resize. A fatal ASSERT here
// returns from this helper only, so the calling test carries on.
void makeFile(const QString &path, qint64 size)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    if (size > 0) {
        ASSERT_TRUE(f.resize(size));
    }
}

} // namespace

// SizeText changes unit at each power of 1024 and shows two decimals above bytes. For example,
// 1023 stays "1023 bytes" and 1024 is "1.00 KB". 1536 × 1024 = 1572864 is 1.5 × 1048576, so it
// shows "1.50 MB".
TEST(BookLibrary, ListingAndSizes)
{
    EXPECT_EQ(SizeText(0), "0 bytes");
    EXPECT_EQ(SizeText(1023), "1023 bytes");
    EXPECT_EQ(SizeText(1024), "1.00 KB");
    EXPECT_EQ(SizeText(1536 * 1024), "1.50 MB");
    EXPECT_EQ(SizeText(1048576), "1.00 MB");
    EXPECT_EQ(SizeText(5LL << 30), "5.00 GB");
    EXPECT_EQ(SizeText(3LL << 40), "3.00 TB");

    QTemporaryDir dir;
    makeFile(dir.filePath("book.MOBI"), 1023);
    makeFile(dir.filePath("notes.txt"), 1024);
    makeFile(dir.filePath("cover.jpg"), 10);
    makeFile(dir.filePath("三体.azw3"), 1048576);
    // 5 << 30 bytes is 5 × 1024³, reported as "5.00 GB".
    makeFile(dir.filePath("sparse.pdf"), 5LL << 30);   // sparse: no disk used
    QDir().mkpath(dir.filePath("sub.txt"));            // folders are no books
    // Only book formats are listed: cover.jpg and the folder sub.txt are left out. Books are
    // ordered by name, so ASCII names come before the CJK one. The format is the upper-cased
    // suffix, and the date is today's because the files were just written.
    const QList<SharedBook> books = ListSharedBooks(dir.path());
    QStringList names, sizes, formats;
    for (const SharedBook &b : books) {
        names << b.name;
        sizes << b.sizeText;
        formats << b.format;
        EXPECT_EQ(b.date, QDate::currentDate().toString("yyyy-MM-dd"));
    }
    EXPECT_EQ(names, (QStringList{"book.MOBI", "notes.txt", "sparse.pdf", "三体.azw3"}));
    EXPECT_EQ(sizes, (QStringList{"1023 bytes", "1.00 KB", "5.00 GB", "1.00 MB"}));
    EXPECT_EQ(formats, (QStringList{"MOBI", "TXT", "PDF", "AZW3"}));

    // The page uses CRLF line ends. Each book is a link whose href is the percent-encoded UTF-8 of
    // its name, while the title and download attributes hold the name as is.
    const QString page = ListingPage(dir.path());
    EXPECT_TRUE(page.startsWith("<html xmlns=\"http://www.w3.org/1999/xhtml\">\r\n<head>\r\n"));
    EXPECT_TRUE(page.endsWith("       </div>\r\n</body>\r\n</html>\r\n"));
    EXPECT_TRUE(page.contains("<a href=\"%E4%B8%89%E4%BD%93.azw3\" title=\"三体.azw3\" download=\"三体.azw3\">\r\n"
                              "<div class=\"list\">\r\n   <div  style=\"width:65%;font-size: 2rem;\">三体.azw3</div>\r\n"
                              "   <div  style=\"width:20%\"> " + QDate::currentDate().toString("yyyy-MM-dd") +
                              "</div>\r\n   <div  style=\"width:14%\"> 1.00 MB </div>\r\n</div>\r\n</a>\r\n"));
    EXPECT_FALSE(page.contains("cover.jpg"));
}

// HandleBookRequest works without a socket. It returns a BookResponse whose body holds in-memory
// content and whose filePath names a file to stream, with status, size, type and disposition
// alongside.
TEST(BookLibrary, HandlerRoutesAndRefusesPathsOutside)
{
    QTemporaryDir root;
    const QString dir = root.filePath("shared");
    QDir().mkpath(dir);
    writeBytes(dir + "/book.MOBI", "mobi bytes");
    writeBytes(dir + "/empty.txt", "");
    writeBytes(root.filePath("secret.txt"), "secret");
    // A symbolic link inside the share that points at a file outside it; the loop below expects it
    // to be refused.
    QFile::link(root.filePath("secret.txt"), dir + "/link.txt");

    const BookResponse book = HandleBookRequest("/book.MOBI", dir);
    EXPECT_EQ(book.status, 200);
    // fileSize is the ten bytes of "mobi bytes".
    EXPECT_EQ(book.fileSize, 10);
    EXPECT_EQ(book.contentType, "application/x-mobipocket-ebook");
    EXPECT_EQ(book.disposition, "attachment; filename=\"book.MOBI\"");
    // Paths that name no book file get the listing page instead of an error, including a query
    // whose value ends in .txt.
    for (const char *listing : {"/", "/index.html", "/books.html", "/abc", "/abc?x=.txt"}) {
        const BookResponse r = HandleBookRequest(listing, dir);
        EXPECT_EQ(r.contentType, "text/html;Charset=UTF-8") << listing;
        EXPECT_TRUE(r.body.contains("book.MOBI")) << listing;
    }
    // A zero-byte book answers 200 with neither a body nor a file to stream.
    const BookResponse empty = HandleBookRequest("/empty.txt", dir);
    EXPECT_EQ(empty.status, 200);
    EXPECT_TRUE(empty.body.isEmpty() && empty.filePath.isEmpty());
    // A book-like name that does not exist is a 404 with nothing to stream, not the listing.
    const BookResponse missing = HandleBookRequest("/gone.mobi", dir);
    EXPECT_EQ(missing.status, 404);
    EXPECT_TRUE(missing.filePath.isEmpty());

    // Each spelling of a path that leaves the share must give 404 with no file path and no outside
    // content. This covers .., percent-encoded dots and slashes, backslashes, a doubled leading
    // slash and the symbolic link.
    for (const char *outside : {"/../secret.txt", "/%2e%2e%2fsecret.txt", "/%2E%2E/secret.txt", "/..%5csecret.txt",
                                "/x\\..\\..\\secret.txt", "//tmp/secret.txt", "/link.txt", "/./book.txt"}) {
        const BookResponse r = HandleBookRequest(outside, dir);
        EXPECT_EQ(r.status, 404) << outside;
        EXPECT_TRUE(r.filePath.isEmpty()) << outside;
        EXPECT_FALSE(r.body.contains("secret")) << outside;
    }
}

namespace {

// Holds a live server over a fresh temporary folder. Members are destroyed in reverse order, so
// the server is torn down before the folder is removed.
struct Running {
    QTemporaryDir dir;
    BookServer server;
    // Port 0 lets the system pick a free port; Port() then reports the one bound.
    Running() { EXPECT_TRUE(server.Start(dir.path(), 0)); }
    httplib::Client client() const
    {
        // Each call builds its own client, so each concurrent download below holds a separate one;
        // the 30 s read timeout leaves room for large bodies under load.
        httplib::Client c("127.0.0.1", server.Port());
        c.set_read_timeout(30, 0);
        return c;
    }
};

} // namespace

TEST(BookServer, ServesOverLoopback)
{
    Running s;
    ASSERT_GT(s.server.Port(), 0);
    // Names with #, % and angle brackets test both the link encoding and HTML escaping: # would
    // start a fragment and % an escape if left raw.
    writeBytes(s.dir.filePath("三体.mobi"), "abc");
    writeBytes(s.dir.filePath("a#b.mobi"), "hash");
    writeBytes(s.dir.filePath("100%.txt"), "percent");
    writeBytes(s.dir.filePath("<b>.txt"), "bold");
    httplib::Client c = s.client();

    auto listing = c.Get("/");
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->status, 200);
    EXPECT_EQ(listing->get_header_value("Content-Type"), "text/html;Charset=UTF-8");
    EXPECT_EQ(listing->get_header_value("Connection"), "close");
    // The visible name is escaped, and the raw tag must not appear anywhere in the page.
    EXPECT_NE(listing->body.find("&lt;b&gt;.txt"), std::string::npos);
    EXPECT_EQ(listing->body.find("<b>.txt"), std::string::npos);

    // Every name downloads through the link the page gives it.
    const struct {
        const char *href;
        const char *body;
    } links[] = {{"a%23b.mobi", "hash"}, {"100%25.txt", "percent"}, {"%3Cb%3E.txt", "bold"}, {"%E4%B8%89%E4%BD%93.mobi", "abc"}};
    // Each href is looked up in the page exactly as written and then fetched, so the encoding the
    // page emits is the one the server decodes.
    for (const auto &l : links) {
        EXPECT_NE(listing->body.find(std::string("href=\"") + l.href + "\""), std::string::npos) << l.href;
        auto r = c.Get((std::string("/") + l.href).c_str());
        ASSERT_TRUE(r) << l.href;
        EXPECT_EQ(r->status, 200) << l.href;
        EXPECT_EQ(r->body, l.body) << l.href;
    }
    auto santi = c.Get("/%E4%B8%89%E4%BD%93.mobi");
    // The header carries the pinyin form from DownloadName, not the CJK name.
    EXPECT_EQ(santi->get_header_value("Content-Disposition"), "attachment; filename=\"SAN TI.mobi\"");

    // HEAD reports the three-byte length of "abc" with an empty body.
    auto head = c.Head("/%E4%B8%89%E4%BD%93.mobi");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->get_header_value("Content-Length"), "3");
    EXPECT_TRUE(head->body.empty());
    // A POST to the root is answered with the listing, in which the name appears unescaped as
    // 100%.txt.
    auto post = c.Post("/", "x", "text/plain");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 200);
    EXPECT_NE(post->body.find("100%.txt"), std::string::npos);

    // Encoded slashes climbing out of the share must be refused over the wire as well.
    auto outside = c.Get("/..%2f..%2f..%2fetc%2fpasswd.txt");
    ASSERT_TRUE(outside);
    EXPECT_EQ(outside->status, 404);
}

TEST(BookServer, ManyDownloadsAtOnceAndATakenPort)
{
    Running s;
    // 5 MiB of bytes from i * 7 + i / 4096. The pattern shifts every 4096 bytes, so a dropped,
    // repeated or reordered block changes the content.
    QByteArray book(5 * 1024 * 1024, Qt::Uninitialized);
    for (int i = 0; i < book.size(); ++i)
        book[i] = char(i * 7 + i / 4096);
    writeBytes(s.dir.filePath("big.mobi"), book);
    std::vector<std::future<std::string>> downloads;
    // Twenty clients download at once on their own threads. A failed request yields an empty
    // string, which cannot equal the book.
    for (int i = 0; i < 20; ++i)
        downloads.push_back(std::async(std::launch::async, [&s] {
            auto r = s.client().Get("/big.mobi");
            return r && r->status == 200 ? r->body : std::string();
        }));
    // get() waits for each task before s leaves scope, so no lambda outlives the captured server.
    for (auto &d : downloads) {
        EXPECT_TRUE(d.get() == book.toStdString());
    }

    // A second server asked for the port in use must fail to start. OpenWifi then reports this in
    // text naming the port, with an empty address and nothing running.
    BookServer second;
    EXPECT_FALSE(second.Start(s.dir.path(), s.server.Port()));
    const BookServer::WifiStatus taken = second.OpenWifi(s.dir.path(), s.server.Port());
    EXPECT_EQ(taken.text, QStringLiteral("端口%1已被占用，无法开启服务").arg(s.server.Port()));
    EXPECT_TRUE(taken.address.isEmpty());
    EXPECT_FALSE(second.IsRunning());

    // After Stop the first server no longer runs. A third one on port 0 reports the address to
    // type in a browser, ending in its own port.
    s.server.Stop();
    EXPECT_FALSE(s.server.IsRunning());
    BookServer third;
    const BookServer::WifiStatus serving = third.OpenWifi(s.dir.path(), 0);
    EXPECT_EQ(serving.text, "设备上的浏览器请输入: " + serving.address);
    EXPECT_TRUE(serving.address.endsWith(":" + QString::number(third.Port()))) << serving.address.toStdString();
}
