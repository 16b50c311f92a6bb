#include "test_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QImage>
#include <QDirIterator>
#include <QProcess>
#include <QStandardPaths>
#include <QStringEncoder>
#include <QFileInfo>
#include <QDir>
#include <QThread>
#include <QRegularExpression>

#include <csignal>

#include <map>

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <fcntl.h>
#include <unistd.h>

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

TEST(ConvertOutline, ExplainTellsWhyEachHeadingWasTaken)
{
    const ConvertRun r = convert({"--outline", "--explain", samplePath("qingshixiang_gbk.txt")});
    ASSERT_EQ(r.status, 0);
    EXPECT_FALSE(r.json().value("toc").toArray().isEmpty());   // the outline on standard output is unchanged
    const QString why = QString::fromUtf8(r.err);
    EXPECT_TRUE(why.contains(QStringLiteral("families:\n  第章\t"))) << r.err.toStdString();
    EXPECT_TRUE(why.contains(QStringLiteral("chosen")));
    EXPECT_TRUE(why.contains(QStringLiteral("decisions:\n  the rules find")));
    EXPECT_TRUE(why.contains(QRegularExpression(QStringLiteral("\n  \\d+\tchain\t\\[第N章[^\\]]*\\]\t第一章 "))))
        << r.err.toStdString();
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

    // The same lines in GBK.
    writeBytes(dir.filePath("gbk.txt"), QByteArray("\xC3\xBB\xD3\xD0\xB1\xEA\xCC\xE2\xB5\xC4\xD2\xBB\xD0\xD0\xA1\xA3\n").repeated(12));
    const struct {
        QString book;
        QByteArray message;
        QStringList options = {};
    } failures[] = {
        {dir.filePath("nine.txt"), "解析失败,文本的行数低于10行\n"},
        // Forced to the wrong encoding, the text is replacement characters: no book.
        {dir.filePath("gbk.txt"), "分析卷章失败，卷为0\n", {"--encoding", "utf8"}},
        {dir.filePath("binary.bin"), "无法识别TXT编码\n"},
        {dir.filePath("empty.txt"), "文件为空\n"},
    };
    for (const auto &f : failures) {
        const ConvertRun r = convert(QStringList{"--outline"} + f.options + QStringList{f.book});
        EXPECT_EQ(r.status, 1) << f.book.toStdString();
        EXPECT_EQ(r.err, f.message) << f.book.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
    }
    // Text without any heading (UTF-8, and UTF-16 without a mark) is one
    // chapter, not a refusal.
    for (const QString &headingless : {dir.filePath("plain.txt"), dir.filePath("utf16.txt")}) {
        const ConvertRun r = convert({"--outline", headingless});
        ASSERT_EQ(r.status, 0) << headingless.toStdString();
        EXPECT_EQ(chapterTitles(r.json()), QStringList{"正文"}) << headingless.toStdString();
    }
    // A scraped novel of a few long lines, its headings glued after the
    // chapters' last sentences, is a book however few its lines.
    QString scraped = QStringLiteral("书名\n");
    for (int k = 1; k <= 12; ++k)
        scraped += QStringLiteral("第%1回 归来 ").arg(k) + QStringLiteral("他沿着河岸走了很久，直到天色暗下来。").repeated(100) +
                   (k % 3 == 0 ? QStringLiteral("\n") : QStringLiteral(" "));
    writeBytes(dir.filePath("scraped.txt"), scraped.toUtf8());
    const ConvertRun few = convert({"--outline", dir.filePath("scraped.txt")});
    ASSERT_EQ(few.status, 0) << few.err.toStdString();
    EXPECT_EQ(chapterTitles(few.json()).size(), 13);
    for (const QString &unusable : {dir.filePath("missing.txt"), dir.path()}) {
        const ConvertRun r = convert({"--outline", unusable});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.contains(unusable.toUtf8())) << r.err.toStdString();
    }
    for (const QStringList &bad : {QStringList{"--outline"}, QStringList{"--outline", "--split", "x", "b.txt"},
                                   QStringList{"--outline", "--encoding", "latin1", "b.txt"},
                                   QStringList{"--outline", "--bogus", "b.txt"}, QStringList{"--outline", "a.txt", "b.txt"},
                                   QStringList{"--title", "同名", "a.txt", "b.txt"}, QStringList{"-j", "0", "a.txt", "b.txt"},
                                   QStringList{"--outline", "--chapter-length"},
                                   QStringList{"--bind", "127.0.0.1", "a.txt"},
                                   QStringList{"--serve", ".", "--bind", "localhost"}}) {
        const ConvertRun r = convert(bad);
        EXPECT_EQ(r.status, 2) << bad.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains("Usage: kavor-convert")) << bad.join(' ').toStdString();
    }
    const ConvertRun help = convert({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char *option : {"--encoding", "--chapter-method", "--chapter-prefix", "--chapter-suffix",
                               "--chapter-length", "--numeral-length", "--closing-line", "--no-volumes",
                               "--volume-prefix", "--volume-suffix", "--volume-length", "--split", "--no-arabic",
                               "--no-top-sections", "--jobs", "--recursive", "--force", "--report", "3 several",
                               "--bind", ".azw3, .epub, .pdf"})
        EXPECT_TRUE(help.out.contains(option)) << option;
    EXPECT_FALSE(help.out.contains("--result-line"));   // between runs of the program only
    const ConvertRun version = convert({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(QRegularExpression("^kavor-convert \\d+\\.\\d+\\.\\d+\\.\\d+\n$").match(version.out).hasMatch())
        << version.out.toStdString();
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
    QFile log(out + "/xiyouji_utf8bom.adlog.txt");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().startsWith("\xEF\xBB\xBF==行号：2\r\n"));
}

TEST(ConvertOutline, JunkDetectorsAndTheAuthorsNotes)
{
    QTemporaryDir dir;
    QString text;
    for (int k = 1; k <= 12; ++k)
        text += QStringLiteral("第%1章 雪\n　　他推开门，看见院子里落满了雪。（求收藏，求推荐票！）\n").arg(k);
    writeBytes(dir.filePath("书.txt"), gbk(text));
    const auto summary = [&](const QStringList &extra) {
        const ConvertRun r = convert(QStringList{"--outline"} + extra + QStringList{dir.filePath("书.txt")});
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        return r.json().value("ad_summary").toString();
    };
    EXPECT_EQ(summary({}), "已经处理广告行数量：12");
    // Kept: neither the detector nor the shipped list's sets of pleas take them.
    EXPECT_EQ(summary({"--keep-author-notes"}), "");
    writeBytes(dir.filePath("none.json"), "{\"list\": []}");
    EXPECT_EQ(summary({"--junk-off", "all", "--adlist", dir.filePath("none.json")}), "");
    EXPECT_EQ(summary({"--junk-off", "author-notes,site-words", "--adlist", dir.filePath("none.json")}), "");
    EXPECT_EQ(summary({"--junk-off", "site-words", "--adlist", dir.filePath("none.json")}), "已经处理广告行数量：12");
    EXPECT_EQ(convert({"--outline", "--junk-off", "nosuch", dir.filePath("书.txt")}).status, 2);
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
        // 前言, 楔子 and 第1, 102, 103, 104回. The rules alone miss 第103回:
        // 节 in its title (范节级), a suffix word listed after 回, makes its
        // numeral part too long; the heading shapes read the suffix right
        // after the numeral.
        {"shuihuzhuan_utf8_arabic_hui.txt", "UTF8", 6},
        // The prefixed books are outlined by the heading pass for untidy books.
        {"xiyouji_utf8bom.txt", "UTF8", 6},
        // The excerpt's 第2回 holds nothing but the site's "更新时间…本章字数"
        // line, which the ad pass blanks: an empty chapter is no chapter.
        {"sanguoyanyi_utf8_zhengwen_prefix.txt", "UTF8", 4},
        // UTF-16 without a mark: 16 pieces of 卷一.
        {"guwenguanzhi_utf16le_nobom_misnamed.txt", "Unicode", 16},
    });
}

TEST(ConvertOutlineCorpus, EveryBookGivesItsOutline)
{
    if (!haveCorpus())
        GTEST_SKIP() << kNoCorpus;
    outlineEveryBook(corpusPath, {
        // 前言 and 120 hui; the two story lines that begin like a heading
        // (第三十八回林潇湘魁夺菊花诗薛蘅芜讽和螃蟹咏——) are no chapters.
        {"hongloumeng_utf8_crlf.txt", "UTF8", 121},
        {"hongloumeng_gbk_crlf.txt", "ANSI", 121},
        {"hongloumeng_utf16be_bom_crlf.txt", "BigEndianUnicode", 121},
        // 前言, 楔子 and 120 hui, 第103回 among them.
        {"shuihuzhuan_utf8_arabic_hui.txt", "UTF8", 122},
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
    EXPECT_TRUE(QFile::exists(out + "/青石巷的钟表匠.mobi"));
    EXPECT_FALSE(QFile::exists(out + "/青石巷的钟表匠.epub"));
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

    // The cover as a JPEG, as old readers want it, and a smaller thumbnail.
    QTemporaryDir dump;
    runTool("mobitool", {"-s", "-o", dump.path(), out + "/红楼梦.mobi"});
    QStringList pictures;
    QDirIterator it(dump.path(), {"resource*.png", "resource*.jpg"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        pictures << QFileInfo(it.next()).fileName();
    pictures.sort();
    EXPECT_EQ(pictures, (QStringList{"resource00000.jpg", "resource00001.jpg"}));

    const ConvertRun bad = convert({"-o", out, "--writer", "calibre", dataPath("hongloumeng_gbk_crlf.txt")});
    EXPECT_EQ(bad.status, 2);
}

TEST(ConvertBookCorpus, WholeBookWithTheRealConverter)
{
    if (!haveCorpus())
        GTEST_SKIP() << kNoCorpus;
    convertWithTheRealConverter(corpusPath("hongloumeng_gbk_crlf.txt"), 121);
}

// Needs Java; skip with --gtest_filter=-EpubCheck.* where there is none.
// Every flavour, EPUB 2 and 3, horizontal and vertical: no error and no warning.
TEST(EpubCheck, PackagesValidate)
{
    if (tool("java").isEmpty() || !QFile::exists("/usr/share/java/epubcheck.jar"))
        GTEST_SKIP() << "java or epubcheck missing";
    const QStringList flavours[] = {{}, {"--epub3"}, {"--vertical"}};
    for (const QStringList &flavour : flavours) {
        QTemporaryDir dir;
        // Whole books where they are here, else the excerpts.
        QString (*path)(const char *) = haveCorpus() ? corpusPath : dataPath;
        for (const char *book : {"shuihuzhuan_utf8_arabic_hui.txt", "hongloumeng_utf16be_bom_crlf.txt"}) {
            const ConvertRun r = convert(QStringList{"-o", dir.path(), "--no-mobi"} + flavour + QStringList{path(book)});
            ASSERT_EQ(r.status, 0) << r.err.toStdString();
        }
        writeBytes(dir.filePath("ampersand.txt"),
                   QString(QStringLiteral("第一章 A&B <c>\n他说的话 & \"引号\" <b>。\n")).repeated(6).toUtf8());
        // The text rule keeps the six repeated headings and their <c>; the
        // default reading would take them for one echoed chapter.
        ASSERT_EQ(convert(QStringList{"-o", dir.path(), "--no-mobi", "--chapter-method", "text", "--title", "A&B <书>",
                                      "--author", "甲 & 乙"} + flavour + QStringList{dir.filePath("ampersand.txt")}).status, 0);
        // A book of one chapter, which starts on the first line.
        writeBytes(dir.filePath("one.txt"),
                   (QStringLiteral("第一章 开始\n") + QStringLiteral("他说的话。\n").repeated(12)).toUtf8());
        ASSERT_EQ(convert(QStringList{"-o", dir.path(), "--no-mobi"} + flavour + QStringList{dir.filePath("one.txt")}).status, 0);
        // A bare title over its author, a blurb, and a large cover of the user's.
        QImage picture(1600, 2560, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        ASSERT_TRUE(picture.save(dir.filePath("cover.png")));
        ASSERT_EQ(convert(QStringList{"-o", dir.path(), "--no-mobi", "--cover", dir.filePath("cover.png")} + flavour +
                          QStringList{samplePath("qingshixiang_gbk.txt")}).status, 0);
        ASSERT_EQ(QDir(dir.path()).entryList({"*.epub"}).size(), 5);
        for (const QString &epub : QDir(dir.path()).entryList({"*.epub"})) {
            const QByteArray report = runTool("java", {"-jar", "/usr/share/java/epubcheck.jar", dir.filePath(epub)});
            EXPECT_TRUE(report.contains("0 fatals / 0 errors / 0 warnings"))
                << flavour.join(' ').toStdString() << " " << epub.toStdString() << "\n" << report.toStdString();
        }
    }
}

TEST(ConvertBook, AFullDiskIsAFailureAndLeavesNothing)
{
    // Files may grow to a few KB only, as on a nearly full disk: first the
    // cover picture (about 45 KB), then the archive (about 55 KB) cannot be
    // written.
    const struct {
        const char *limitKb;
        const char *message;
    } cases[] = {{"20", "保存封面失败"}, {"40", "保存封面失败"}, {"50", "打包EPUB文件失败"}};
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
    EXPECT_TRUE(QFile::exists(dir.filePath("new/folder/青石巷的钟表匠.epub")));
}

TEST(ConvertBook, AKindleBookThatCannotBeWrittenIsAFailure)
{
    // This text's own book, with a folder where its .mobi goes: the run says
    // so, exits 1 and leaves the older EPUB as it was.
    QTemporaryDir dir;
    const QString out = dir.filePath("books");
    const QString book = samplePath("qingshixiang_gbk.txt");
    ASSERT_EQ(convert({"-o", out, "--writer", "builtin", book}).status, 0);
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(out + "/青石巷的钟表匠.epub").constData(), &before), 0);
    QFile::remove(out + "/青石巷的钟表匠.mobi");
    QDir().mkpath(out + "/青石巷的钟表匠.mobi/inside");
    const ConvertRun r = convert({"-o", out, "--writer", "builtin", book});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains("写入MOBI文件失败")) << r.err.toStdString();
    EXPECT_TRUE(QFileInfo(out + "/青石巷的钟表匠.mobi").isDir());
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(out + "/青石巷的钟表匠.epub").constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);

    // Outputs of that name that no record ties to this text are another
    // book's: this one takes the next name and says so.
    const QString other = dir.filePath("other");
    QDir().mkpath(other + "/青石巷的钟表匠.mobi");
    const ConvertRun beside = convert({"-o", other, "--writer", "builtin", book});
    EXPECT_EQ(beside.status, 0) << beside.err.toStdString();
    EXPECT_TRUE(beside.err.contains("本书输出为“青石巷的钟表匠 (2)”")) << beside.err.toStdString();
    EXPECT_TRUE(QFile::exists(other + "/青石巷的钟表匠 (2).mobi"));
}

TEST(ConvertBook, FifosAndDevicesAreRefusedAtOnce)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString book = samplePath("qingshixiang_gbk.txt");
    const struct {
        QStringList args;
        const char *says;
    } cases[] = {
        {{"--outline", "--adlist", fifo, book}, "不是普通文件"},
        {{"--outline", "--adlist", "/dev/zero", book}, "不是普通文件"},
        {{"-o", dir.filePath("out"), "--no-mobi", "--cover", fifo, book}, "不是普通文件"},
        {{"-o", dir.filePath("out"), "--no-mobi", "--cover", "/dev/zero", book}, "不是普通文件"},
    };
    for (const auto &c : cases) {
        // convert() waits two minutes at most; a hang would show as -1.
        const ConvertRun r = convert(c.args);
        EXPECT_EQ(r.status, 1) << c.args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
    }

    // Settings that are a FIFO: defaults, with a word on standard error.
    const QString program = dir.filePath("kavor-convert");
    ASSERT_TRUE(QFile::copy(QStringLiteral(KAVOR_CONVERT_BIN), program));
    QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("Kavor.ini")).constData(), 0600), 0);
    const ConvertRun r = convert({"--outline", book}, program);
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("忽略设置文件")) << r.err.toStdString();
    EXPECT_EQ(chapterTitles(r.json()).size(), 14);
}

namespace {

// A tmpfs of 1 MB mounted for the test, unmounted after it.
class SmallDisk {
public:
    SmallDisk()
    {
        if (::geteuid() != 0) {
            why_ = "not root: a tmpfs cannot be mounted";
            return;
        }
        QProcess p;
        p.start("mount", {"-t", "tmpfs", "-o", "size=1m", "tmpfs", dir_.path()});
        if (!p.waitForFinished(10000) || p.exitCode() != 0) {
            why_ = "mount -t tmpfs failed: " + p.readAllStandardError().toStdString();
            return;
        }
        mounted_ = true;
    }
    ~SmallDisk()
    {
        if (mounted_)
            QProcess::execute("umount", {dir_.path()});
    }
    bool Mounted() const { return mounted_; }
    const std::string &Why() const { return why_; }
    QString Path(const char *name) const { return dir_.filePath(name); }

    qint64 Free() const
    {
        struct statvfs s {};
        ::statvfs(QFile::encodeName(dir_.path()).constData(), &s);
        return qint64(s.f_bavail) * qint64(s.f_frsize);
    }

    // Fills the disk up to `free` bytes left (in whole blocks).
    bool LeaveFree(qint64 free)
    {
        QFile::remove(Path("filler"));
        const qint64 fill = Free() - free;
        if (fill <= 0)
            return true;
        const int fd = ::open(QFile::encodeName(Path("filler")).constData(), O_CREAT | O_WRONLY, 0600);
        const bool ok = fd >= 0 && ::posix_fallocate(fd, 0, fill) == 0;
        if (fd >= 0)
            ::close(fd);
        return ok;
    }

private:
    QTemporaryDir dir_;
    bool mounted_ = false;
    std::string why_;
};

} // namespace

namespace {

// A folder of books for a batch, and the batch's report read back.
struct Batch {
    QTemporaryDir dir;
    QString in() const { return dir.filePath("in"); }
    QString out() const { return dir.filePath("out"); }
    QString report() const { return dir.filePath("report.json"); }
    Batch() { QDir().mkpath(in()); }
    void copy(const QString &from, const QString &name) const
    {
        QDir().mkpath(QFileInfo(QDir(in()).filePath(name)).path());
        QFile::copy(from, QDir(in()).filePath(name));
    }
    ConvertRun run(QStringList extra = {}) const
    {
        return convert(QStringList{"--writer", "builtin", "-j", "2", "-o", out(), "--report", report()} + extra);
    }
    QJsonObject reportJson() const
    {
        QFile f(report());
        return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
    }
    // Book (as shown) -> its row in the report.
    std::map<QString, QJsonObject> rows() const
    {
        std::map<QString, QJsonObject> r;
        for (const QJsonValue v : reportJson().value("books").toArray())
            r[QDir(in()).relativeFilePath(v.toObject().value("source").toString())] = v.toObject();
        return r;
    }
};

} // namespace

// A full disk at every size: free space from none up to enough, step by
// step. A run either fails and leaves nothing of its own behind, or exits 0
// with books that read back whole.
TEST(ConvertBook, AFullDiskAtEverySizeIsNeverASuccess)
{
    SmallDisk disk;
    if (!disk.Mounted())
        GTEST_SKIP() << disk.Why();
    if (tool("unzip").isEmpty())
        GTEST_SKIP() << "unzip missing";
    const QString out = disk.Path("books");
    const qint64 step = 12 * 1024;
    int failures = 0, successesInARow = 0;
    for (qint64 free = 0; free < 1024 * 1024 && successesInARow < 3; free += step) {
        SCOPED_TRACE("free " + std::to_string(free));
        QDir(out).removeRecursively();
        ASSERT_TRUE(disk.LeaveFree(free));
        const ConvertRun r = convert({"-o", out, "--writer", "builtin", "--keep-epub", samplePath("qingshixiang_gbk.txt")});
        const QStringList left = QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
        if (r.status != 0) {
            ASSERT_EQ(r.status, 1) << r.err.toStdString();
            EXPECT_FALSE(r.err.isEmpty());
            // Nothing half-written, and no EPUB without its Kindle book.
            EXPECT_EQ(left, QStringList());
            ++failures;
            successesInARow = 0;
            continue;
        }
        ++successesInARow;
        EXPECT_EQ(left, (QStringList{".青石巷的钟表匠.kavor-owner", "青石巷的钟表匠.epub", "青石巷的钟表匠.mobi"}));
        QProcess test;
        test.start("unzip", {"-tqq", out + "/青石巷的钟表匠.epub"});
        ASSERT_TRUE(test.waitForFinished(30000));
        EXPECT_EQ(test.exitCode(), 0) << test.readAll().toStdString();
        EXPECT_EQ(fileBytes(out + "/青石巷的钟表匠.mobi").mid(60, 8), "BOOKMOBI");
    }
    EXPECT_GT(failures, 3);
    EXPECT_EQ(successesInARow, 3);   // enough room was reached
}

TEST(ConvertBatch, GoodAndBadBooksInAFolder)
{
    Batch b;
    b.copy(samplePath("qingshixiang_gbk.txt"), "青石巷.txt");
    b.copy(dataPath("hongloumeng_utf8_crlf.txt"), "hlm.txt");
    writeBytes(QDir(b.in()).filePath("empty.txt"), QByteArray());
    writeBytes(QDir(b.in()).filePath("binary.txt"), QByteArray("\x7F" "ELF\x02\x01\x01\0\0\0", 10).repeated(100));
    writeBytes(QDir(b.in()).filePath("cover.jpg"), QByteArray("\xFF\xD8\xFF", 3));
    // A name in GBK bytes, which the folder listing cannot turn into a path.
    const QByteArray gbkName = QFile::encodeName(b.in()) + "/" + gbk(QStringLiteral("旧书")) + ".txt";
    const int fd = ::open(gbkName.constData(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);

    const ConvertRun r = b.run({b.in()});
    EXPECT_EQ(r.status, 3) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("忽略了1个不是 .txt 的文件")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("共5本：完成2，跳过0，失败3")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("%")) << r.err.toStdString();   // the GBK name, shown as its bytes

    const QJsonObject report = b.reportJson();
    EXPECT_EQ(report.value("converted").toInt(), 2);
    EXPECT_EQ(report.value("failed").toInt(), 3);
    const auto rows = b.rows();
    const struct {
        QString book;
        QString status;
        QString message;   // a part of it
    } expected[] = {
        {"青石巷.txt", "converted", ""},
        {"hlm.txt", "converted", ""},
        {"empty.txt", "failed", "文件为空"},
        {"binary.txt", "failed", "无法识别TXT编码"},
    };
    for (const auto &e : expected) {
        ASSERT_TRUE(rows.count(e.book)) << e.book.toStdString();
        const QJsonObject row = rows.at(e.book);
        EXPECT_EQ(row.value("status").toString(), e.status) << e.book.toStdString();
        EXPECT_TRUE(row.value("message").toString().contains(e.message)) << row.value("message").toString().toStdString();
    }
    int gbkRows = 0;
    for (const auto &[name, row] : rows)
        gbkRows += row.value("message").toString().contains("UTF-8") ? 1 : 0;
    EXPECT_EQ(gbkRows, 1);
    ::unlink(gbkName.constData());   // a name the temporary folder cannot remove

    // The sample's bare first line over its author's line gives the title,
    // not the file's name; the summary has the book's figures.
    const QJsonObject good = rows.at("青石巷.txt");
    EXPECT_EQ(good.value("title").toString(), "青石巷的钟表匠");
    EXPECT_EQ(good.value("chapters").toInt(), 14);
    EXPECT_EQ(good.value("volumes").toInt(), 3);
    const QJsonArray outputs = good.value("outputs").toArray();
    ASSERT_EQ(outputs.size(), 2);   // mobi and the kept epub
    for (const QJsonValue o : outputs) {
        const QFileInfo file(o.toObject().value("path").toString());
        EXPECT_EQ(file.path(), b.out());
        EXPECT_TRUE(file.completeBaseName() == "青石巷的钟表匠") << file.fileName().toStdString();
        EXPECT_EQ(file.size(), o.toObject().value("bytes").toInteger());
    }
    EXPECT_GT(good.value("output_bytes").toInteger(), 0);
    // Nothing of the books' own folders stays behind; each book has its
    // record.
    EXPECT_EQ(QDir(b.out()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 4);
    EXPECT_EQ(QDir(b.out()).entryList({".*.kavor-owner"}, QDir::Files | QDir::Hidden).size(), 2);
    EXPECT_EQ(QDir(b.out()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 6);
    EXPECT_EQ(rows.at("hlm.txt").value("title").toString(), "红楼梦");   // 《红楼梦》 at its top
}

TEST(ConvertBatch, SkipRuleForceAndSameTitles)
{
    Batch b;
    // Two texts that state one title, and a third book.
    QFile sample(samplePath("qingshixiang_gbk.txt"));
    ASSERT_TRUE(sample.open(QIODevice::ReadOnly));
    const QByteArray titled = gbk(QStringLiteral("《钟表匠》\n")) + sample.readAll();
    QDir().mkpath(QDir(b.in()).filePath("a"));
    QDir().mkpath(QDir(b.in()).filePath("b"));
    writeBytes(QDir(b.in()).filePath("a/one.txt"), titled);
    writeBytes(QDir(b.in()).filePath("b/two.txt"), titled);
    const QString third = QDir(b.in()).filePath("西游记.txt");
    QFile::copy(dataPath("xiyouji_utf8bom.txt"), third);

    const ConvertRun first = b.run({"-r", b.in()});
    ASSERT_EQ(first.status, 0) << first.err.toStdString();
    QStringList made = QDir(b.out()).entryList({"*.mobi"}, QDir::Files, QDir::Name);
    ASSERT_EQ(made.size(), 3) << made.join(',').toStdString();
    EXPECT_TRUE(made.contains("钟表匠.mobi"));
    EXPECT_TRUE(made.contains("钟表匠 (2).mobi"));
    EXPECT_EQ(b.rows().at("b/two.txt").value("title").toString(), "钟表匠");

    const struct {
        QStringList extra;
        int converted, skipped;
    } runs[] = {
        {{"-r", b.in()}, 0, 3},              // outputs newer than the texts
        {{"-r", "--force", b.in()}, 3, 0},
        {{"-r", "--no-mobi", b.in()}, 0, 3}, // the kept .epub files are the outputs asked for
        {{"-r", "--azw3", b.in()}, 3, 0},    // no .azw3 yet
    };
    for (const auto &run : runs) {
        const ConvertRun r = b.run(run.extra);
        EXPECT_EQ(r.status, 0) << run.extra.join(' ').toStdString() << r.err.toStdString();
        EXPECT_EQ(b.reportJson().value("converted").toInt(), run.converted) << run.extra.join(' ').toStdString();
        EXPECT_EQ(b.reportJson().value("skipped").toInt(), run.skipped) << run.extra.join(' ').toStdString();
    }
    // Same order, same names: a second run never swaps the two books' files.
    EXPECT_EQ(QDir(b.out()).entryList({"*.mobi"}, QDir::Files, QDir::Name), made);

    // A text changed after its book was made is converted again.
    QFile::remove(third);
    QFile::copy(dataPath("xiyouji_utf8bom.txt"), third);
    QFile(third).setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime);
    const ConvertRun again = b.run({"-r", b.in()});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(b.reportJson().value("converted").toInt(), 1);
    EXPECT_EQ(b.rows().at("西游记.txt").value("status").toString(), "converted");

    // Asked to keep no EPUB, the older ones go with the new books, as for
    // one book; the Kindle books stay.
    ASSERT_EQ(QDir(b.out()).entryList({"*.epub"}, QDir::Files).size(), 3);
    const ConvertRun noEpub = b.run({"-r", "--force", "--no-keep-epub", b.in()});
    EXPECT_EQ(noEpub.status, 0) << noEpub.err.toStdString();
    EXPECT_TRUE(QDir(b.out()).entryList({"*.epub"}, QDir::Files).isEmpty());
    EXPECT_EQ(QDir(b.out()).entryList({"*.mobi"}, QDir::Files, QDir::Name), made);
}

TEST(ConvertBatch, FoldersRecurseOnlyWithRAndLinksLoopOnce)
{
    Batch b;
    b.copy(samplePath("qingshixiang_gbk.txt"), "top.txt");
    b.copy(dataPath("shuihuzhuan_utf8_arabic_hui.txt"), "sub/deep.txt");
    // A link back to the top folder, and a second path to the same text.
    ASSERT_TRUE(QFile::link(b.in(), QDir(b.in()).filePath("sub/loop")));
    ASSERT_TRUE(QFile::link(QDir(b.in()).filePath("top.txt"), QDir(b.in()).filePath("sub/again.txt")));

    const struct {
        QStringList extra;
        int books;
    } cases[] = {{{}, 1}, {{"-r"}, 2}};
    for (const auto &c : cases) {
        const ConvertRun r = b.run(c.extra + QStringList{b.in()});
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_EQ(b.reportJson().value("books").toArray().size(), c.books) << c.extra.join(' ').toStdString();
    }
    // A folder with no text is no batch to run; a missing book is a row.
    QDir().mkpath(b.dir.filePath("nothing"));
    EXPECT_EQ(b.run({b.dir.filePath("nothing")}).status, 1);
    const ConvertRun missing = b.run({"--force", QDir(b.in()).filePath("top.txt"), b.dir.filePath("gone.txt")});
    EXPECT_EQ(missing.status, 3);
    EXPECT_EQ(b.reportJson().value("converted").toInt(), 1);
    EXPECT_TRUE(missing.err.contains("找不到文件")) << missing.err.toStdString();
}

TEST(ConvertBatch, ResultLineOfOneBook)
{
    QTemporaryDir dir;
    const ConvertRun r = convert({"--writer", "builtin", "--result-line", "-o", dir.path(), samplePath("qingshixiang_gbk.txt")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QJsonObject o = QJsonDocument::fromJson(r.out.trimmed().split('\n').last()).object();
    EXPECT_EQ(o.value("status").toString(), "converted");
    EXPECT_EQ(o.value("chapters").toInt(), 14);
    EXPECT_EQ(o.value("outputs").toArray().size(), 2);

    const ConvertRun bad = convert({"--result-line", "-o", dir.path(), dir.filePath("missing.txt")});
    EXPECT_EQ(bad.status, 1);
    const QJsonObject failed = QJsonDocument::fromJson(bad.out.trimmed()).object();
    EXPECT_EQ(failed.value("status").toString(), "failed");
    EXPECT_TRUE(failed.value("message").toString().contains("找不到文件"));
}

TEST(ConvertCli, ARenamedEpubOrZipIsNoBook)
{
    // A real EPUB of the sample, and a zip of a folder of text, renamed .txt.
    QTemporaryDir dir;
    ASSERT_EQ(convert({"-o", dir.path(), "--no-mobi", samplePath("qingshixiang_gbk.txt")}).status, 0);
    const QStringList made = QDir(dir.path()).entryList({"*.epub"});
    ASSERT_EQ(made.size(), 1);
    ASSERT_TRUE(QFile::copy(dir.filePath(made.front()), dir.filePath("epub.txt")));
    QDir().mkpath(dir.filePath("folder"));
    QFile::copy(samplePath("qingshixiang_gbk.txt"), dir.filePath("folder/book.txt"));
    QProcess zip;
    zip.setWorkingDirectory(dir.filePath("folder"));
    zip.start("python3", {"-c", "import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED); "
                                "z.write('book.txt'); z.close()",
                          dir.filePath("zip.txt")});
    ASSERT_TRUE(zip.waitForFinished(30000));
    ASSERT_EQ(zip.exitCode(), 0);
    for (const char *name : {"epub.txt", "zip.txt"}) {
        SCOPED_TRACE(name);
        for (const QStringList &how : {QStringList{"--outline"}, QStringList{"-o", dir.filePath("out"), "--no-mobi"},
                                       QStringList{"--outline", "--encoding", "ansi"}}) {
            const ConvertRun r = convert(how + QStringList{dir.filePath(QString::fromLatin1(name))});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "无法识别TXT编码\n");
            EXPECT_TRUE(r.out.isEmpty());
        }
    }
    EXPECT_FALSE(QDir(dir.filePath("out")).exists() && !QDir(dir.filePath("out")).isEmpty());
}

namespace {

// A small book titled 同名 whose every chapter carries marker (in a line of
// its own each time: a line repeated through a book is taken for a slogan).
QByteArray sameTitleBook(const char *marker)
{
    QByteArray text = QStringLiteral("《同名》\n").toUtf8();
    for (int i = 1; i <= 12; ++i)
        text += QStringLiteral("第%1章 起\n%2 的正文，这是第%1章。\n").arg(i).arg(QString::fromLatin1(marker)).toUtf8();
    return text;
}

// The text of a book's pages, read out of its EPUB.
QByteArray epubText(const QString &epub)
{
    QProcess p;
    p.start("unzip", {"-p", epub, "*.html"});
    p.waitForFinished(30000);
    return p.readAllStandardOutput();
}

} // namespace

TEST(ConvertBatch, TwoRunsIntoOneFolderKeepBothBooks)
{
    if (tool("unzip").isEmpty())
        GTEST_SKIP() << "unzip missing";
    QTemporaryDir dir;
    const QString out = dir.filePath("out");
    const char *markers[] = {"ALPHA", "BRAVO"};
    for (const char *marker : markers) {
        QDir().mkpath(dir.filePath(marker));
        writeBytes(dir.filePath(QStringLiteral("%1/book.txt").arg(marker)), sameTitleBook(marker));
    }
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        QDir(out).removeRecursively();
        // Two batches at once, each with one book titled 同名.
        std::vector<std::unique_ptr<QProcess>> runs;
        for (const char *marker : markers) {
            runs.push_back(std::make_unique<QProcess>());
            runs.back()->start(KAVOR_CONVERT_BIN, {"--writer", "builtin", "-o", out, dir.filePath(marker)});
        }
        QStringList said;
        for (auto &run : runs) {
            ASSERT_TRUE(run->waitForFinished(60000));
            EXPECT_EQ(run->exitCode(), 0);
            said << QString::fromUtf8(run->readAllStandardError());
        }
        // Each book under a name of its own, one of them told it took the
        // second name.
        EXPECT_EQ(QDir(out).entryList({"*.mobi"}, QDir::Files, QDir::Name),
                  (QStringList{"同名 (2).mobi", "同名.mobi"}));
        EXPECT_EQ(said.filter("本书输出为“同名 (2)”").size(), 1) << said.join("\n").toStdString();
        // By content: each name's pages are the text its record names, and
        // the two are different texts.
        QStringList owners;
        for (const QString &name : {QString("同名"), QString("同名 (2)")}) {
            const QJsonObject record =
                QJsonDocument::fromJson(fileBytes(QDir(out).filePath("." + name + ".kavor-owner"))).object();
            const QString source = record.value("source").toString();
            const QString marker = QFileInfo(source).dir().dirName();
            owners << marker;
            const QByteArray pages = epubText(QDir(out).filePath(name + ".epub"));
            EXPECT_TRUE(pages.contains(marker.toLatin1())) << name.toStdString();
            for (const char *other : markers)
                if (marker != QLatin1String(other))
                    EXPECT_FALSE(pages.contains(other)) << name.toStdString();
        }
        owners.sort();
        EXPECT_EQ(owners, (QStringList{"ALPHA", "BRAVO"}));
    }

    // One after the other: each text skips only its own book, and a third
    // text of that title neither skips nor replaces either.
    for (const char *marker : markers) {
        const ConvertRun again = convert({"--writer", "builtin", "-o", out, dir.filePath(marker)});
        EXPECT_EQ(again.status, 0);
        EXPECT_TRUE(again.err.contains("输出比原文新")) << again.err.toStdString();
    }
    QDir().mkpath(dir.filePath("CHARLIE"));
    writeBytes(dir.filePath("CHARLIE/book.txt"), sameTitleBook("CHARLIE"));
    const ConvertRun third = convert({"--writer", "builtin", "-o", out, dir.filePath("CHARLIE")});
    EXPECT_EQ(third.status, 0);
    EXPECT_FALSE(third.err.contains("输出比原文新")) << third.err.toStdString();
    EXPECT_TRUE(third.err.contains("本书输出为“同名 (3)”")) << third.err.toStdString();
    EXPECT_TRUE(epubText(QDir(out).filePath("同名 (3).epub")).contains("CHARLIE"));

    // A text edited since is still its book's source: the book is made again
    // under its name, and no new name is taken.
    writeBytes(dir.filePath("ALPHA/book.txt"), sameTitleBook("ALPHA-EDITED"));
    const ConvertRun edited = convert({"--writer", "builtin", "-o", out, dir.filePath("ALPHA")});
    EXPECT_EQ(edited.status, 0) << edited.err.toStdString();
    EXPECT_EQ(QDir(out).entryList({"*.mobi"}, QDir::Files).size(), 3);
    int editedBooks = 0;
    for (const QString &name : {QString("同名"), QString("同名 (2)")})
        editedBooks += epubText(QDir(out).filePath(name + ".epub")).contains("ALPHA-EDITED") ? 1 : 0;
    EXPECT_EQ(editedBooks, 1);
}

namespace {

// Whether a process is gone: no such process, or one that has ended and
// waits only to be reaped.
bool processGone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close < 0 || text.mid(close + 2, 1) == "Z";
}

QStringList filesNamed(const QString &folder, const QString &name)
{
    QStringList found;
    QDirIterator it(folder, {name}, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found;
}

} // namespace

TEST(ConvertBook, AKilledRunLeavesNoConverterRunningAndItsCopyGoesNextRun)
{
    // One book, and a batch (whose book runs in a process of its own).
    for (const bool batch : {false, true}) {
        SCOPED_TRACE(batch ? "batch" : "one book");
        QTemporaryDir dir;
        const QString program = dir.filePath("kavor-convert");
        ASSERT_TRUE(QFile::copy(QStringLiteral(KAVOR_CONVERT_BIN), program));
        QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);
        const QString pidFile = dir.filePath("converter.pid");
        const QString converter = dir.filePath("fake-kindlegen");
        // It writes its process id and the path it runs from, when it is
        // given a book (a probe whether it starts at all gives none).
        writeBytes(converter, QStringLiteral("#!/bin/sh\n[ $# -gt 0 ] || exit 0\necho \"$$ $0\" > '%1'\nexec sleep 120\n")
                                  .arg(pidFile).toUtf8());
        QFile::setPermissions(converter, QFile::permissions(converter) | QFileDevice::ExeOwner);
        writeBytes(dir.filePath("Kavor.ini"), QStringLiteral("[system]\nconverter=%1\n").arg(converter).toUtf8());
        QDir().mkpath(dir.filePath("in"));
        QFile::copy(samplePath("qingshixiang_gbk.txt"), dir.filePath("in/book.txt"));
        const QString out = dir.filePath("out");

        QProcess run;
        run.start(program, {"-o", out, "--writer", "kindlegen", batch ? dir.filePath("in") : dir.filePath("in/book.txt")});
        qint64 pid = 0;
        for (int k = 0; k < 300 && pid == 0; ++k) {
            QThread::msleep(100);
            pid = fileBytes(pidFile).split(' ').front().toLongLong();
        }
        ASSERT_GT(pid, 0) << run.readAllStandardError().toStdString();
        // The copy that runs: in a staging folder of ours inside the output
        // folder, never in the output folder itself.
        const QString copy = QString::fromLocal8Bit(fileBytes(pidFile).trimmed()).section(QLatin1Char(' '), 1);
        EXPECT_TRUE(copy.startsWith(out + "/")) << copy.toStdString();
        EXPECT_NE(QFileInfo(copy).absolutePath(), QFileInfo(out).absoluteFilePath()) << copy.toStdString();
        run.kill();
        ASSERT_TRUE(run.waitForFinished(10000));
        bool gone = false;
        for (int k = 0; k < 100 && !gone; ++k) {
            gone = processGone(pid);
            if (!gone)
                QThread::msleep(100);
        }
        EXPECT_TRUE(gone) << "the converter still runs: " << pid;
        if (!gone)
            ::kill(pid_t(pid), SIGKILL);
        EXPECT_TRUE(QFile::exists(copy)) << copy.toStdString();   // what the killed run left

        const ConvertRun next = convert({"-o", out, "--writer", "builtin", dir.filePath("in/book.txt")}, program);
        EXPECT_EQ(next.status, 0) << next.err.toStdString();
        EXPECT_FALSE(QFile::exists(copy)) << copy.toStdString();
        EXPECT_EQ(filesNamed(out, "kindlegen"), QStringList());
        // (The sample names itself by its first line.)
        EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
                  (QStringList{"青石巷的钟表匠.epub", "青石巷的钟表匠.mobi"}));
    }
}

TEST(ConvertBatch, AFolderThatCannotBeReadIsARow)
{
    // Root reads every folder: the batch runs as a normal user.
    const QString setpriv = tool("setpriv");
    if (::geteuid() != 0 || setpriv.isEmpty())
        GTEST_SKIP() << "needs root and setpriv to run as a normal user";
    char pattern[] = "/tmp/kavor-unreadable-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const QString base = QString::fromLocal8Bit(pattern);
    ::chmod(pattern, 0755);
    QDir().mkpath(base + "/in/locked");
    QDir().mkpath(base + "/out");
    QFile::copy(samplePath("qingshixiang_gbk.txt"), base + "/in/open.txt");
    QFile::copy(samplePath("qingshixiang_gbk.txt"), base + "/in/locked/hidden.txt");
    ::chmod(QFile::encodeName(base + "/in/open.txt").constData(), 0644);
    ::chmod(QFile::encodeName(base + "/out").constData(), 0777);
    ::chmod(QFile::encodeName(base + "/in/locked").constData(), 0);

    QProcess p;
    p.start(setpriv, {"--reuid=nobody", "--regid=nogroup", "--clear-groups", KAVOR_CONVERT_BIN, "--writer", "builtin",
                      "-r", "-o", base + "/out", base + "/in"});
    ASSERT_TRUE(p.waitForFinished(60000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_EQ(p.exitCode(), 3) << err.toStdString();
    EXPECT_TRUE(err.contains("共2本：完成1，跳过0，失败1")) << err.toStdString();
    EXPECT_TRUE(err.contains(QRegularExpression("locked.*无法读取文件夹"))) << err.toStdString();
    EXPECT_TRUE(QFile::exists(base + "/out/青石巷的钟表匠.mobi"));   // the sample's own title
    ::chmod(QFile::encodeName(base + "/in/locked").constData(), 0755);
    QDir(base).removeRecursively();
}

TEST(ConvertBatch, TheOutputFolderInsideTheInputFolderTwice)
{
    // Our outputs, logs and records in the output folder are no books.
    Batch b;
    b.copy(samplePath("qingshixiang_gbk.txt"), "book.txt");
    const QString out = QDir(b.in()).filePath("out");
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const ConvertRun r = convert({"--writer", "builtin", "-r", "--ad-log", "-o", out, "--report", b.report(), b.in()});
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_EQ(b.reportJson().value("books").toArray().size(), 1) << r.err.toStdString();
        EXPECT_EQ(b.reportJson().value(run == 0 ? "converted" : "skipped").toInt(), 1);
    }
    EXPECT_TRUE(QFile::exists(out + "/book.adlog.txt"));
}

TEST(ConvertBook, AnAdLogThatCannotBeWrittenIsSaid)
{
    QTemporaryDir dir;
    const QString out = dir.filePath("books");
    QDir().mkpath(out + "/qingshixiang_gbk.adlog.txt");   // a folder where the log goes
    const ConvertRun r = convert({"--writer", "builtin", "--ad-log", "--result-line", "-o", out,
                                  samplePath("qingshixiang_gbk.txt")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("广告记录无法写入")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("removed 1 lines")) << r.err.toStdString();   // the pass's own line too
    const QJsonObject line = QJsonDocument::fromJson(r.out.trimmed().split('\n').last()).object();
    EXPECT_TRUE(line.value("message").toString().contains("广告记录无法写入")) << r.out.toStdString();
}

TEST(ConvertBook, AFullDiskBeforePackingNamesTheDiskAndTheFolder)
{
    SmallDisk disk;
    if (!disk.Mounted())
        GTEST_SKIP() << disk.Why();
    const QString out = disk.Path("books");
    QDir().mkpath(out);
    ASSERT_TRUE(disk.LeaveFree(0));
    const ConvertRun r = convert({"-o", out, "--no-mobi", samplePath("qingshixiang_gbk.txt")});
    EXPECT_EQ(r.status, 1);
    const QString err = QString::fromUtf8(r.err);
    EXPECT_TRUE(err.contains("磁盘已满")) << err.toStdString();
    EXPECT_TRUE(err.contains(out)) << err.toStdString();
}
