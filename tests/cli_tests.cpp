#include "test_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QImage>
#include <QDirIterator>
#include <QProcess>
#include <QStandardPaths>
#include <QStringEncoder>

namespace {

struct ConvertRun {
    int status = -1;
    QByteArray out, err;
    QJsonObject json() const { return QJsonDocument::fromJson(out).object(); }
};

ConvertRun convert(const QStringList &args, const QString &program = QStringLiteral(KAVOR_CONVERT_BIN))
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(120000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

QStringList chapterTitles(const QJsonObject &outline)
{
    QStringList t;
    for (const QJsonValue v : outline.value("toc").toArray())
        for (const QJsonValue c : v.toObject().value("list").toArray())
            t << c.toObject().value("item").toString();
    return t;
}

QByteArray gbk(const QString &s)
{
    QStringEncoder e("GB18030");
    return e.encode(s);
}

} // namespace

TEST(ConvertOutline, SampleBook)
{
    const ConvertRun r = convert({"--outline", samplePath("qingshixiang_gbk.txt")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.isEmpty());   // no progress when standard error is no terminal
    EXPECT_TRUE(r.out.contains("\"juanName\": \"第一卷 灯下\""));   // UTF-8, not escaped
    const QJsonObject o = r.json();
    EXPECT_EQ(o.value("encoding").toString(), "ANSI");
    EXPECT_EQ(o.value("lines").toInt(), 58);
    // The list beside the program knows the sample's site banner.
    EXPECT_EQ(o.value("ad_summary").toString(), "已经处理广告行数量：1");
    const QJsonArray toc = o.value("toc").toArray();
    ASSERT_EQ(toc.size(), 3);
    EXPECT_EQ(toc[0].toObject().value("juanName").toString(), "卷首");
    EXPECT_EQ(toc[2].toObject().value("juanName").toString(), "第二卷 雨后");
    const QStringList titles = chapterTitles(o);
    ASSERT_EQ(titles.size(), 14);
    EXPECT_EQ(titles.mid(0, 3), (QStringList{"前言", "简介", "第1章 雨夜来客"}));
    EXPECT_EQ(titles.last(), "第12章 青石巷的早晨");
}

TEST(ConvertOutline, OptionsReachTheRules)
{
    const QString book = samplePath("qingshixiang_gbk.txt");
    const ConvertRun flat = convert({"--outline", "--no-volumes", "--no-arabic", "--no-top-sections", book});
    ASSERT_EQ(flat.status, 0);
    const QJsonArray toc = flat.json().value("toc").toArray();
    ASSERT_EQ(toc.size(), 1);
    EXPECT_EQ(toc[0].toObject().value("juanName").toString(), "无卷");
    EXPECT_EQ(chapterTitles(flat.json()).mid(0, 2), (QStringList{"前言", "第一章 雨夜来客"}));

    EXPECT_EQ(convert({"--outline", "--split=5", "--volume-suffix", "部", book}).json().value("toc").toArray().size(), 3);
    const ConvertRun wrong = convert({"--outline", "--encoding", "utf8", book});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.err, QByteArray("分析卷章失败，卷为0\n"));
}

TEST(ConvertOutline, FailuresAndUsage)
{
    QTemporaryDir dir;
    QString nine;
    for (int i = 0; i < 9; ++i)
        nine += QStringLiteral("第%1章 的\n").arg(i);
    writeBytes(dir.filePath("nine.txt"), nine.toUtf8());
    writeBytes(dir.filePath("plain.txt"), QString(QStringLiteral("没有标题的一行。\n")).repeated(12).toUtf8());
    writeBytes(dir.filePath("utf16.txt"), QByteArray("\x84\x76\x0A\x00", 4).repeated(20));
    writeBytes(dir.filePath("binary.bin"), QByteArray("\x7F" "ELF\x02\x01\x01\0\0\0", 10).repeated(100));
    writeBytes(dir.filePath("empty.txt"), QByteArray());

    const struct {
        QString book;
        QByteArray message;
    } failures[] = {
        {dir.filePath("nine.txt"), "解析失败,文本的行数低于10行\n"},
        {dir.filePath("plain.txt"), "分析卷章失败，卷为0\n"},
        {dir.filePath("utf16.txt"), "无法识别TXT编码\n"},
        {dir.filePath("binary.bin"), "无法识别TXT编码\n"},
        {dir.filePath("empty.txt"), "无法识别TXT编码\n"},
        {dataPath("guwenguanzhi_utf16le_nobom_misnamed.txt"), "无法识别TXT编码\n"},
    };
    for (const auto &f : failures) {
        const ConvertRun r = convert({"--outline", f.book});
        EXPECT_EQ(r.status, 1) << f.book.toStdString();
        EXPECT_EQ(r.err, f.message) << f.book.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
    }
    for (const QString &unusable : {dir.filePath("missing.txt"), dir.path()}) {
        const ConvertRun r = convert({"--outline", unusable});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.contains(unusable.toUtf8())) << r.err.toStdString();
    }
    for (const QStringList &bad : {QStringList{"--outline"}, QStringList{"--outline", "--split", "x", "b.txt"},
                                   QStringList{"--outline", "--encoding", "latin1", "b.txt"},
                                   QStringList{"--outline", "--bogus", "b.txt"}, QStringList{"a.txt", "b.txt"},
                                   QStringList{"--outline", "--chapter-length"}}) {
        const ConvertRun r = convert(bad);
        EXPECT_EQ(r.status, 2) << bad.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains("Usage: kavor-convert")) << bad.join(' ').toStdString();
    }
    const ConvertRun help = convert({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char *option : {"--encoding", "--chapter-method", "--chapter-prefix", "--chapter-suffix",
                               "--chapter-length", "--numeral-length", "--closing-line", "--no-volumes",
                               "--volume-prefix", "--volume-suffix", "--volume-length", "--split", "--no-arabic",
                               "--no-top-sections"})
        EXPECT_TRUE(help.out.contains(option)) << option;
}

TEST(ConvertOutline, AdListInPlainUtf8AndTheLogInANewFolder)
{
    QTemporaryDir dir;
    // JSON's own encoding, no byte-order mark.
    writeBytes(dir.filePath("rules.json"),
               QString(R"({"list": [{"name": "天堂", "keyID": "xstt5.com", "list": ["*xstt5.com*"]}]})").toUtf8());
    const QString out = dir.filePath("new/logs");
    const ConvertRun r = convert({"--outline", "--chapter-prefix", "《》目录 第", "--adlist", dir.filePath("rules.json"),
                                  "--ad-log", "-o", out, dataPath("xiyouji_utf8bom.txt")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.json().value("ad_summary").toString(), "已经处理广告行数量：2");
    QFile log(out + "/xiyouji_utf8bom.txt");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().startsWith("\xEF\xBB\xBF==行号：2\r\n"));
}

TEST(ConvertOutline, SettingsBesideTheProgram)
{
    QTemporaryDir dir;
    const QString program = dir.filePath("kavor-convert");
    ASSERT_TRUE(QFile::copy(QStringLiteral(KAVOR_CONVERT_BIN), program));
    QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);
    writeBytes(dir.filePath("Kavor.ini"), "[SYSTEM]\nnum=0\nItemTop=0\n");
    const ConvertRun r = convert({"--outline", samplePath("qingshixiang_gbk.txt")}, program);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(chapterTitles(r.json()).mid(0, 2), (QStringList{"前言", "第一章 雨夜来客"}));

    // The fallback passes are switched off there too.
    QString closing = QStringLiteral("开头的话\n");
    for (int k = 0; k < 5; ++k)
        closing += QStringLiteral("标题%1\n正文\n------------\n").arg(k);
    closing += QStringLiteral("尾\n正文\n");
    writeBytes(dir.filePath("closing.txt"), gbk(closing));
    EXPECT_EQ(convert({"--outline", dir.filePath("closing.txt")}, program).status, 0);
    writeBytes(dir.filePath("Kavor.ini"), "[system]\nAutoChangItem=0\n");
    EXPECT_EQ(convert({"--outline", dir.filePath("closing.txt")}, program).status, 1);
}

namespace {

struct BookOutline {
    const char *file;
    const char *encoding;
    int chapters;   // -1: fails with 卷为0 under the default rules
};

// Each book's outline under the default settings; the two books whose
// headings carry a prefix are read by the rules once the prefix is named, and
// fail without the heading pass for untidy books.
void outlineEveryBook(QString (*path)(const char *), std::initializer_list<BookOutline> books)
{
    for (const BookOutline &b : books) {
        const ConvertRun r = convert({"--outline", path(b.file)});
        if (b.chapters < 0) {
            EXPECT_EQ(r.status, 1) << b.file;
            continue;
        }
        ASSERT_EQ(r.status, 0) << b.file;
        EXPECT_EQ(r.json().value("encoding").toString(), b.encoding) << b.file;
        EXPECT_EQ(chapterTitles(r.json()).size(), b.chapters) << b.file;
    }
    for (const char *prefixed : {"xiyouji_utf8bom.txt", "sanguoyanyi_utf8_zhengwen_prefix.txt"})
        EXPECT_EQ(convert({"--outline", "--no-smart", path(prefixed)}).status, 1) << prefixed;
    const ConvertRun xiyou = convert({"--outline", "--chapter-prefix", "《》目录 第", path("xiyouji_utf8bom.txt")});
    ASSERT_EQ(xiyou.status, 0);
    const QStringList t = chapterTitles(xiyou.json());
    EXPECT_TRUE(t.contains("《》目录 第1回 灵根育孕源流出\u3000心性修持大道生"));
    EXPECT_TRUE(t.contains("《》目录 第100回 径回东土\u3000五圣成真"));
    const ConvertRun sanguo = convert({"--outline", "--chapter-prefix", "正文 第", path("sanguoyanyi_utf8_zhengwen_prefix.txt")});
    ASSERT_EQ(sanguo.status, 0);
    EXPECT_TRUE(chapterTitles(sanguo.json()).contains("正文 第118回 哭祖庙一王死孝\u3000入西川二士争功"));
}

} // namespace

TEST(ConvertOutline, EveryExcerptGivesItsOutline)
{
    outlineEveryBook(dataPath, {
        {"hongloumeng_utf8_crlf.txt", "UTF8", 4},
        {"hongloumeng_gbk_crlf.txt", "ANSI", 4},
        {"hongloumeng_utf16be_bom_crlf.txt", "BigEndianUnicode", 4},
        // 第103回 holds 节 in its title (范节级), a suffix word listed after 回,
        // so its numeral part grows too long.
        {"shuihuzhuan_utf8_arabic_hui.txt", "UTF8", 4},
        // The prefixed books are outlined by the heading pass for untidy books.
        {"xiyouji_utf8bom.txt", "UTF8", 6},
        // The excerpt's 第2回 holds nothing but the site's "更新时间…本章字数"
        // line, which the ad pass blanks: an empty chapter is no chapter.
        {"sanguoyanyi_utf8_zhengwen_prefix.txt", "UTF8", 4},
    });
}

TEST(ConvertOutlineCorpus, EveryBookGivesItsOutline)
{
    if (!haveCorpus())
        GTEST_SKIP() << kNoCorpus;
    outlineEveryBook(corpusPath, {
        {"hongloumeng_utf8_crlf.txt", "UTF8", 123},
        {"hongloumeng_gbk_crlf.txt", "ANSI", 123},
        {"hongloumeng_utf16be_bom_crlf.txt", "BigEndianUnicode", 123},
        // 前言 and 119 hui: 第103回 is missed as in the excerpt.
        {"shuihuzhuan_utf8_arabic_hui.txt", "UTF8", 120},
        // 前言, 100 hui and 附录; 前言 and 120 hui.
        {"xiyouji_utf8bom.txt", "UTF8", 102},
        {"sanguoyanyi_utf8_zhengwen_prefix.txt", "UTF8", 121},
    });
}

namespace {

QString tool(const char *name)
{
    return QStandardPaths::findExecutable(QString::fromUtf8(name));
}

QByteArray runTool(const QString &program, const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    p.waitForFinished(300000);
    return p.readAll();
}

} // namespace

namespace {

// 红楼梦 through kindlegen; pages is the number of chapter pages.
void convertWithTheRealConverter(const QString &book, int pages)
{
    QTemporaryDir dir;
    const QString out = dir.filePath("books");
    const ConvertRun r = convert(
        {"-o", out, "--writer", "kindlegen", "--keep-epub", "--title", "红楼梦", "--author", "曹雪芹", book});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("Mobi file built successfully"));   // the converter's output, as it came
    EXPECT_EQ(QDir(out).entryList(QDir::Files, QDir::Name), (QStringList{"红楼梦.epub", "红楼梦.mobi"}));

    const QByteArray listing = runTool("unzip", {"-l", out + "/红楼梦.epub"});
    for (const QString &member : {QString("mimetype"), QString("META-INF/container.xml"), QString("content.opf"),
                                  QString("toc.ncx"), QString("cover.png"), QString("titlepage.xhtml"),
                                  QString("Html_0.html"), QStringLiteral("Html_%1.html").arg(pages - 1)})
        EXPECT_TRUE(listing.contains(member.toUtf8())) << member.toStdString();

    const QByteArray mobi = runTool("mobitool", {out + "/红楼梦.mobi"});
    EXPECT_TRUE(mobi.contains("Title: 红楼梦")) << mobi.left(2000).toStdString();
    EXPECT_TRUE(mobi.contains("Author: 曹雪芹"));
    EXPECT_TRUE(mobi.contains("Language: zh"));
}

} // namespace

TEST(ConvertBook, ExcerptWithTheRealConverter)
{
    convertWithTheRealConverter(dataPath("hongloumeng_gbk_crlf.txt"), 4);

    // Without --keep-epub (the settings say keep) and with --no-keep-epub.
    QTemporaryDir dir;
    const QString out = dir.filePath("books");
    const ConvertRun plain = convert({"-o", out, "--no-keep-epub", samplePath("qingshixiang_gbk.txt")});
    ASSERT_EQ(plain.status, 0) << plain.err.toStdString();
    EXPECT_TRUE(QFile::exists(out + "/qingshixiang_gbk.mobi"));
    EXPECT_FALSE(QFile::exists(out + "/qingshixiang_gbk.epub"));
}

TEST(ConvertBook, BuiltinWriterMakesMobiAndAzw3)
{
    QTemporaryDir dir;
    const QString out = dir.filePath("books");
    const ConvertRun r = convert({"-o", out, "--writer", "builtin", "--azw3", "--no-keep-epub", "--title", "红楼梦",
                                  "--author", "曹雪芹", dataPath("hongloumeng_gbk_crlf.txt")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("内置MOBI写入器")) << r.out.toStdString();   // the memo names the writer
    EXPECT_EQ(QDir(out).entryList(QDir::Files, QDir::Name), (QStringList{"红楼梦.azw3", "红楼梦.mobi"}));
    if (tool("mobitool").isEmpty())
        return;
    for (const char *file : {"/红楼梦.mobi", "/红楼梦.azw3"}) {
        const QByteArray mobi = runTool("mobitool", {out + QString::fromUtf8(file)});
        EXPECT_TRUE(mobi.contains("Title: 红楼梦")) << mobi.left(2000).toStdString();
        EXPECT_TRUE(mobi.contains("Author: 曹雪芹"));
        EXPECT_TRUE(mobi.contains("Language: zh"));
    }

    // The cover as it was packed and a smaller JPEG thumbnail beside it.
    QTemporaryDir dump;
    runTool("mobitool", {"-s", "-o", dump.path(), out + "/红楼梦.mobi"});
    QStringList pictures;
    QDirIterator it(dump.path(), {"resource*.png", "resource*.jpg"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        pictures << QFileInfo(it.next()).fileName();
    pictures.sort();
    EXPECT_EQ(pictures, (QStringList{"resource00000.png", "resource00001.jpg"}));

    const ConvertRun bad = convert({"-o", out, "--writer", "calibre", dataPath("hongloumeng_gbk_crlf.txt")});
    EXPECT_EQ(bad.status, 2);
}

TEST(ConvertBookCorpus, WholeBookWithTheRealConverter)
{
    if (!haveCorpus())
        GTEST_SKIP() << kNoCorpus;
    convertWithTheRealConverter(corpusPath("hongloumeng_gbk_crlf.txt"), 123);
}

// Needs Java; skip with --gtest_filter=-EpubCheck.* where there is none.
TEST(EpubCheck, PackagesValidate)
{
    if (tool("java").isEmpty() || !QFile::exists("/usr/share/java/epubcheck.jar"))
        GTEST_SKIP() << "java or epubcheck missing";
    QTemporaryDir dir;
    // Whole books where they are here, else the excerpts.
    QString (*path)(const char *) = haveCorpus() ? corpusPath : dataPath;
    for (const char *book : {"shuihuzhuan_utf8_arabic_hui.txt", "hongloumeng_utf16be_bom_crlf.txt"}) {
        const ConvertRun r = convert({"-o", dir.path(), "--no-mobi", path(book)});
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
    }
    writeBytes(dir.filePath("ampersand.txt"),
               QString(QStringLiteral("第一章 A&B <c>\n他说的话 & \"引号\" <b>。\n")).repeated(6).toUtf8());
    ASSERT_EQ(convert({"-o", dir.path(), "--no-mobi", "--title", "A&B <书>", "--author", "甲 & 乙",
                       dir.filePath("ampersand.txt")}).status, 0);
    for (const QString &epub : QDir(dir.path()).entryList({"*.epub"})) {
        const QByteArray report = runTool("java", {"-jar", "/usr/share/java/epubcheck.jar", dir.filePath(epub)});
        EXPECT_TRUE(report.contains("0 fatals / 0 errors")) << epub.toStdString() << "\n" << report.toStdString();
    }
}

TEST(ConvertBook, AFullDiskIsAFailureAndLeavesNothing)
{
    // Files may grow to a few KB only, as on a nearly full disk: first the
    // cover picture, then the archive cannot be written.
    const struct {
        const char *limitKb;
        const char *message;
    } cases[] = {{"20", "保存封面失败"}, {"40", "打包EPUB文件失败"}};
    for (const auto &c : cases) {
        QTemporaryDir dir;
        const QString out = dir.filePath("books");
        QProcess p;
        p.start("bash", {"-c", QStringLiteral("trap '' XFSZ; ulimit -f %1; exec \"$0\" \"$@\"").arg(c.limitKb),
                         QStringLiteral(KAVOR_CONVERT_BIN), "-o", out, "--no-mobi", samplePath("qingshixiang_gbk.txt")});
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 1) << c.limitKb;
        EXPECT_TRUE(p.readAllStandardError().contains(c.message)) << c.limitKb;
        EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList()) << c.limitKb;
    }
}

TEST(ConvertBook, BadOutputAndCover)
{
    QTemporaryDir dir;
    writeBytes(dir.filePath("file"), "x");
    const ConvertRun intoFile = convert({"-o", dir.filePath("file"), samplePath("qingshixiang_gbk.txt")});
    EXPECT_EQ(intoFile.status, 1);
    EXPECT_FALSE(intoFile.err.isEmpty());

    writeBytes(dir.filePath("broken.png"), "\x89PNG\r\n\x1a\nbroken");
    const ConvertRun badCover = convert({"-o", dir.path(), "--cover", dir.filePath("broken.png"),
                                         samplePath("qingshixiang_gbk.txt")});
    EXPECT_EQ(badCover.status, 1);
    EXPECT_TRUE(badCover.err.contains("无法读取封面图片")) << badCover.err.toStdString();

    // A new output folder is made; a picture of any size becomes the cover.
    QImage wide(900, 300, QImage::Format_RGB32);
    wide.fill(Qt::darkGreen);
    ASSERT_TRUE(wide.save(dir.filePath("wide.png")));
    const ConvertRun withCover = convert({"-o", dir.filePath("new/folder"), "--no-mobi", "--cover",
                                          dir.filePath("wide.png"), samplePath("qingshixiang_gbk.txt")});
    ASSERT_EQ(withCover.status, 0) << withCover.err.toStdString();
    EXPECT_TRUE(QFile::exists(dir.filePath("new/folder/qingshixiang_gbk.epub")));
}
