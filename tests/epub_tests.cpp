/*
 * Tests for the EPUB path: text templates (stylesheet, OPF and NCX heads, chapter pages),
 * rendering chapters from ranges of the book's lines, writing the package folder, and zipping that
 * folder into an archive. The helpers build one fixed set of typography parameters and a
 * two-volume outline over 20 generated lines, which most tests hand to WriteEpubPackage. The tests
 * then read files back, stripping the byte order mark, and match exact strings or regular
 * expressions. Archive tests check the zip both by its raw header bytes and by reading it back
 * with libzip. Each test writes into its own QTemporaryDir.
 */
#include "epub/chapter_page.h"
#include "epub/conversion_job.h"
#include "epub/epub_archive.h"
#include "epub/package_writer.h"
#include "epub/templates.h"
#include "model/outline.h"
#include "test_support.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>

#include <zip.h>

namespace {

TBookPram typography()
{
    TBookPram b;
    b.TextSisz = "1";
    b.ItemSize = "1.2";
    b.DuanSize = "0";
    b.HangSize = "1.2";
    b.Space = 3;
    b.BookName = "书";
    b.ZZName = "作者";
    return b;
}

// A file that cannot be opened reads as empty, so it fails a content comparison instead of
// stopping the test.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// WritePackageFile starts every file with a UTF-8 byte order mark, so it is stripped here and the
// comparisons see only the text.
QString readText(const QString &path)
{
    QByteArray b = readAll(path);
    if (b.startsWith("\xEF\xBB\xBF"))
        b.remove(0, 3);
    return QString::fromUtf8(b);
}

// Volumes of 2 and 3 chapters over 20 lines.
TocDocument twoVolumes(QStringList &lines)
{
    // The caller's list ends up holding exactly these 20 lines, each with &, < and >, so page
    // bodies exercise escaping.
    lines.clear();
    for (int i = 0; i < 20; ++i)
        lines << QStringLiteral("第%1行 A&B <c>").arg(i);
    TocDocument toc;
    toc.append(TocVolume{EncodeName("12|第一卷"), 0, 0, {{EncodeName("甲|乙"), 1, 0, 0}, {EncodeName("第二章"), 4, 0, 0}}});
    toc.append(TocVolume{EncodeName("第二卷 <风>"), 7, 0,
                         {{EncodeName("第三章"), 8, 0, 0}, {EncodeName("第四章"), 12, 0, 0}, {EncodeName("第五章"), 16, 0, 0}}});
    // Renumber is given the total line count, 20, before the outline is used; the entries above
    // leave their remaining numeric fields at 0.
    Renumber(toc, int(lines.size()));
    return toc;
}

} // namespace

TEST(Templates, StylesheetAndHeadsByTheLetter)
{
    // The stylesheet is split on CR LF into exactly 34 lines, so each index below pins one
    // property to one line. When DuanSize is empty, the margin reads "em" with no number; no
    // default is filled in.
    const QStringList css = StylesheetText(typography()).split("\r\n");
    ASSERT_EQ(css.size(), 34);
    EXPECT_EQ(css[10], "font-size: 1em;");
    EXPECT_EQ(css[11], "margin:0em auto;  line-height:1.2em;border:0pt;");
    EXPECT_EQ(css[15], "font-size:1.2em;");
    EXPECT_EQ(css[16], "margin:0em auto; line-height:1.2em;border:0pt;");
    EXPECT_EQ(css[6], "margin: 0 5pt");
    EXPECT_EQ(css[33], "}");
    TBookPram empty = typography();
    empty.DuanSize.clear();
    EXPECT_EQ(StylesheetText(empty).split("\r\n")[11], "margin:em auto;  line-height:1.2em;border:0pt;");

    TBookPram marked = typography();
    marked.BookName = "A&B <1>";
    EpubOptions dated;
    dated.today = QDate(2024, 3, 5);
    // The OPF head ends in CR LF, so splitting gives 15 lines plus an empty last piece. The title
    // is escaped, and the date comes from options.today zero-padded: 2024-3-5 becomes 2024-03-05.
    const QString opf = OpfHeadText("{UID}", marked, "zh-Hant", dated);
    EXPECT_TRUE(opf.endsWith("\r\n"));
    const QStringList o = opf.split("\r\n");
    ASSERT_EQ(o.size(), 16);
    EXPECT_EQ(o[1], "<package xmlns=\"http://www.idpf.org/2007/opf\" unique-identifier=\"uuid_id\" version=\"2.0\"> ");
    EXPECT_EQ(o[3], "    <dc:title>A&amp;B &lt;1&gt;</dc:title>");
    EXPECT_EQ(o[4], "    <dc:creator>作者</dc:creator> ");
    EXPECT_EQ(o[5], "    <dc:date>2024-03-05</dc:date>  ");
    EXPECT_EQ(o[6], "    <dc:language>zh-Hant</dc:language>");
    EXPECT_EQ(o[7], "    <dc:contributor opf:role=\"bkp\">Kavor 1.0.0.0</dc:contributor> ");
    EXPECT_EQ(o[8], "    <dc:identifier id=\"uuid_id\" opf:scheme=\"uuid\">{UID}</dc:identifier>");
    EXPECT_EQ(o[11], "  <manifest> ");

    // The NCX head takes the identifier and language as given and escapes the document title:
    // "A&B" becomes "A&amp;B".
    const QStringList ncx = NcxHeadText("{UID}", "zh-Hans", "A&B").split("\r\n");
    ASSERT_EQ(ncx.size(), 14);
    EXPECT_EQ(ncx[1], "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\" xml:lang=\"zh-Hans\">");
    EXPECT_EQ(ncx[3], "    <meta content=\"{UID}\" name=\"dtb:uid\"/>");
    EXPECT_EQ(ncx[5], "    <meta content=\"Kavor 1.0.0.0\" name=\"dtb:generator\"/>");
    EXPECT_EQ(ncx[10], "    <text>A&amp;B</text>");
    EXPECT_EQ(ncx[12], "  <navMap>");

    const QStringList page = ChapterPageText("A\r\nB", "zh-Hans", "第一章 <出发>").split("\r\n");
    ASSERT_EQ(page.size(), 13);
    EXPECT_EQ(page[1], " <html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"zh-Hans\">");
    EXPECT_EQ(page[3], "  <title>第一章 &lt;出发&gt;</title>");
    EXPECT_EQ(page[8], " <body  class=\"calibre\" >");
    EXPECT_EQ(page[9], "A");
    EXPECT_EQ(page[11], "<p class=\"softbreak\"> </p>");
    EXPECT_EQ(page[12], "</body></html> ");
}

TEST(Templates, Identifiers)
{
    const QRegularExpression alphabet("^a[A-Za-z0-9]*$");
    // The expected size is qMax(n, 1), so 1, 0 and -3 all expect a single character, which the
    // pattern requires to be 'a'. Longer ids continue with letters and digits only.
    for (int n : {16, 23, 1, 0, -3}) {
        const QString id = RandomId(n);
        EXPECT_EQ(id.size(), qMax(n, 1));
        EXPECT_TRUE(alphabet.match(id).hasMatch()) << id.toStdString();
    }
    EXPECT_NE(RandomId(23), RandomId(23));
    // Expects a braced GUID in uppercase hex, grouped 8-4-4-4-12.
    EXPECT_TRUE(QRegularExpression("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$")
                    .match(NewGuidText())
                    .hasMatch());
}

TEST(ChapterPages, ParagraphsIndentAndEscaping)
{
    const QStringList lines{"", "", "", "", "", "", "", "", "", "", "第一章 出发", "\u3000\u3000他走了。", "",
                            "  \u3000天黑了。\u3000", "\u3000\uE5E5 \t", "A & B <i>"};
    // The name keeps its leading space inside the strong heading, unlike body lines.
    TocChapter c{EncodeName(" 第一章 出发"), 10, 16, 1};
    TBookPram b = typography();
    EXPECT_EQ(ChapterHtml(c, lines, b), " <div><strong> 第一章 出发</strong></div> \r\n<p>\u3000\u3000他走了。</p>\r\n"
                                        "<p>\u3000\u3000天黑了。\u3000</p>\r\n<p>\u3000\u3000A &amp; B &lt;i&gt;</p>");
    const struct {
        int space;
        QString indent;
    } indents[] = {{1, ""}, {2, "\u3000"}, {3, "\u3000\u3000"}, {-1, ""}, {0, "\u3000\u3000"}};
    for (const auto &k : indents) {
        b.Space = k.space;
        const QString html = ChapterHtml(TocChapter{EncodeName("t"), 10, 12, 1}, lines, b);
        EXPECT_TRUE(html.endsWith("<p>" + k.indent + "他走了。</p>")) << k.space;
    }
    EXPECT_EQ(b.Space, 0);   // read as 3, the parameters are left as they were
    // A range holding only the heading line gives just the title div, with no trailing CR LF.
    EXPECT_EQ(ChapterHtml(TocChapter{EncodeName("t"), 10, 11, 1}, lines, b), " <div><strong>t</strong></div> ");
    // Indexes outside the book render what lies inside it.
    EXPECT_EQ(ChapterHtml(TocChapter{EncodeName("t"), 14, 99, 1}, lines, b),
              " <div><strong>t</strong></div> \r\n<p>\u3000\u3000A &amp; B &lt;i&gt;</p>");
    // The single-string overload gives an empty result for blank or empty text.
    EXPECT_EQ(ChapterHtml(QStringLiteral("  ")), QString());
    EXPECT_EQ(ChapterHtml(QString()), QString());
}

TEST(PackageWriter, FileFormat)
{
    QTemporaryDir dir;
    const QString folder = PackageFolder(dir.path());
    // PackageFolder appends "/xml/" and gives the same folder whether or not the path ends in a
    // slash.
    ASSERT_EQ(folder, dir.path() + "/xml/");
    EXPECT_EQ(PackageFolder(dir.path() + "/"), folder);
    // A lone CR and a lone LF each become CR LF, and a final break is kept, not doubled. Text "x"
    // gains a closing CR LF, and empty text writes only the byte order mark.
    ASSERT_TRUE(WritePackageFile(folder, "a.txt", "x\r\ny\rz\n"));
    EXPECT_EQ(readAll(folder + "a.txt"), QByteArray("\xEF\xBB\xBFx\r\ny\r\nz\r\n"));
    ASSERT_TRUE(WritePackageFile(folder, "b.txt", "x"));
    EXPECT_EQ(readAll(folder + "b.txt"), QByteArray("\xEF\xBB\xBFx\r\n"));
    ASSERT_TRUE(WritePackageFile(folder, "c.txt", ""));
    EXPECT_EQ(readAll(folder + "c.txt"), QByteArray("\xEF\xBB\xBF"));
    // This name is filed under META-INF/, keeping its case as given.
    ASSERT_TRUE(WritePackageFile(folder, "CONTAINER.XML", "c"));
    EXPECT_TRUE(QFile::exists(folder + "META-INF/CONTAINER.XML"));
}

TEST(PackageWriter, NumberingNavigationAndProgress)
{
    QTemporaryDir dir;
    QStringList lines;
    const TocDocument toc = twoVolumes(lines);
    TBookPram b = typography();
    RecordingSink sink;
    const QString folder = PackageFolder(dir.path());
    // An earlier, longer book's pages stay; names the new book uses are replaced.
    writeBytes(folder + "Html_9.html", "old");
    writeBytes(folder + "Html_0.html", "old");
    // A return of 0 means success. The five chapters give pages Html_0 to Html_4 in outline order;
    // volumes get no page of their own.
    ASSERT_EQ(WriteEpubPackage(folder, toc, lines, b), 0);

    EXPECT_EQ(readAll(folder + "mimetype"), QByteArray("application/epub+zip"));
    for (int n = 0; n < 5; ++n)
        EXPECT_TRUE(QFile::exists(folder + QStringLiteral("Html_%1.html").arg(n))) << n;
    EXPECT_EQ(readAll(folder + "Html_9.html"), QByteArray("old"));
    EXPECT_TRUE(readText(folder + "Html_0.html").contains("<strong>甲|乙</strong>"));
    // Every written file except mimetype starts with the byte order mark and ends in CR LF.
    // Mimetype is checked above to be exactly its 20 bytes, and Html_9 keeps the old text it was
    // given.
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith("mimetype") || path.endsWith("Html_9.html"))
            continue;
        const QByteArray bytes = readAll(path);
        EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF") && bytes.endsWith("\r\n")) << path.toStdString();
    }

    const QString ncx = readText(folder + "toc.ncx");
    // The second volume's navPoint and its first chapter both point at Html_2 and both carry play
    // order 3: page index 2 plus 1.
    const QRegularExpression volume("<navPoint id=\"a[A-Za-z0-9]{22}22\" playOrder=\"3\">\r\n     <navLabel>\r\n"
                                    "       <text>第二卷 &lt;风&gt;</text>\r\n     </navLabel>\r\n"
                                    "     <content src=\"Html_2.html\"/>\r\n    <navPoint id=\"a[A-Za-z0-9]{22}\" playOrder=\"3\">");
    EXPECT_TRUE(volume.match(ncx).hasMatch()) << ncx.toStdString();
    EXPECT_TRUE(ncx.contains("<text>第一卷</text>"));
    EXPECT_TRUE(ncx.contains("<text>乙</text>"));
    // Play order counts from 1 (a validator rejects 0), pages from 0.
    EXPECT_TRUE(ncx.contains("playOrder=\"1\">\r\n     <navLabel>\r\n       <text>第一卷</text>"));
    EXPECT_FALSE(ncx.contains("playOrder=\"0\""));
    // The last chapter's navPoint closes, then its volume's, and then the navMap.
    EXPECT_TRUE(ncx.contains("     <content src=\"Html_4.html\"/>\r\n   </navPoint>\r\n\r\n   </navPoint>\r\n  </navMap>\r\n</ncx>\r\n"));

    const QString opf = readText(folder + "content.opf");
    // The manifest lists the stylesheet, then pages whose ids match their numbers, with the cover
    // image after html4. The spine opens with the title page and then html0.
    EXPECT_TRUE(opf.contains("  <item href=\"stylesheet.css\" id=\"css\" media-type=\"text/css\"/>\r\n"
                             "<item href=\"Html_0.html\" id=\"html0\" media-type=\"application/xhtml+xml\"/>\r\n"));
    EXPECT_TRUE(opf.contains("id=\"html4\" media-type=\"application/xhtml+xml\"/>\r\n\r\n<item href=\"cover.png\""));
    EXPECT_TRUE(opf.contains("  <itemref idref=\"titlepage\"/> \r\n  <itemref idref=\"html0\"/>\r\n"));
    EXPECT_TRUE(opf.endsWith(" </guide>\r\n</package> \r\n"));

    // Page progress counts from 1 over the five pages, between a fixed first message and a fixed
    // last message.
    const QStringList shown = sink.Texts();
    EXPECT_EQ(shown.front(), "正在生成配置文件");
    EXPECT_TRUE(shown.contains("正在生成页面文件 1/5"));
    EXPECT_TRUE(shown.contains("正在生成页面文件 5/5"));
    EXPECT_EQ(shown.back(), "页面文件生成完成");

    // An empty outline gives a tree without pages; a folder that cannot be
    // made ends the writer with a negative status.
    EXPECT_EQ(WriteEpubPackage(PackageFolder(dir.filePath("empty")), {}, lines, b), 0);
    // A plain file where the folder should be stands in the way of its "xml" subfolder, so the
    // writer must return a negative status.
    writeBytes(dir.filePath("file"), "x");
    EXPECT_LT(WriteEpubPackage(PackageFolder(dir.filePath("file")), toc, lines, b), 0);
}

// What reading apps show: the book's title over the navigation, each page
// titled by its chapter, and one identifier for every conversion of a book.
TEST(PackageWriter, MetadataReadingAppsShow)
{
    QStringList lines;
    const TocDocument toc = twoVolumes(lines);
    TBookPram b = typography();
    b.BookName = "青石巷 & 钟";
    // Two conversions in separate folders must yield the same urn:uuid, the value BookIdentifier
    // gives for the name and author; a different author must give a different identifier.
    QString ids[2];
    for (QString &id : ids) {
        QTemporaryDir dir;
        const QString folder = PackageFolder(dir.path());
        EpubOptions o;
        // The description's LF is expected back as CR LF and its angle brackets escaped; coverSize
        // sets both the title page's viewBox and its image size.
        o.description = "一位老人。\n一个<故事>。";
        o.coverSize = QSize(1600, 2560);
        ASSERT_EQ(WriteEpubPackage(folder, toc, lines, b, o), 0);
        const QString opf = readText(folder + "content.opf");
        const QRegularExpressionMatch m =
            QRegularExpression("<dc:identifier id=\"uuid_id\" opf:scheme=\"uuid\">(urn:uuid:[0-9a-f-]{36})</dc:identifier>").match(opf);
        ASSERT_TRUE(m.hasMatch()) << opf.toStdString();
        id = m.captured(1);
        EXPECT_TRUE(opf.contains("<dc:description>一位老人。\r\n一个&lt;故事&gt;。</dc:description>"));
        const QString ncx = readText(folder + "toc.ncx");
        EXPECT_TRUE(ncx.contains("<docTitle>\r\n    <text>青石巷 &amp; 钟</text>"));
        EXPECT_TRUE(ncx.contains("<meta content=\"" + id + "\" name=\"dtb:uid\"/>"));
        // Each page's title is the chapter's displayed name, so Html_0 shows "乙", not "甲|乙".
        EXPECT_TRUE(readText(folder + "Html_0.html").contains("<title>乙</title>"));
        EXPECT_TRUE(readText(folder + "Html_4.html").contains("<title>第五章</title>"));
        const QString cover = readText(folder + "titlepage.xhtml");
        EXPECT_TRUE(cover.contains("viewBox=\"0 0 1600 2560\" preserveAspectRatio=\"xMidYMid meet\""));
        EXPECT_TRUE(cover.contains("<image width=\"1600\" height=\"2560\""));
    }
    EXPECT_EQ(ids[0], ids[1]);
    EXPECT_EQ(ids[0], BookIdentifier(b.BookName, b.ZZName));
    EXPECT_NE(BookIdentifier("青石巷", "甲"), BookIdentifier("青石巷", "乙"));
}

// EPUB 3: a navigation document beside the NCX, .xhtml pages, the
// modification time; vertical books turn their pages right to left.
TEST(PackageWriter, Epub3AndVertical)
{
    const struct {
        bool vertical;
    } cases[] = {{false}, {true}};
    for (const auto &c : cases) {
        QTemporaryDir dir;
        QStringList lines;
        const TocDocument toc = twoVolumes(lines);
        const QString folder = PackageFolder(dir.path());
        EpubOptions o;
        o.epub3 = true;
        o.vertical = c.vertical;
        // The UTC time is written as an ISO timestamp with a Z suffix in dcterms:modified.
        o.modified = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
        ASSERT_EQ(WriteEpubPackage(folder, toc, lines, typography(), o), 0);
        const QString opf = readText(folder + "content.opf");
        EXPECT_TRUE(opf.contains("version=\"3.0\" xml:lang=\"zh-Hans\""));
        EXPECT_TRUE(opf.contains("<meta property=\"dcterms:modified\">2026-01-02T03:04:05Z</meta>"));
        EXPECT_TRUE(opf.contains("properties=\"nav\"") && opf.contains("properties=\"cover-image\""));
        EXPECT_TRUE(opf.contains("<item href=\"Html_4.xhtml\" id=\"html4\""));
        // Right-to-left progression, the vertical-rl writing mode and the stylesheet's
        // writing-mode line all appear only for vertical books.
        EXPECT_EQ(opf.contains("page-progression-direction=\"rtl\""), c.vertical);
        EXPECT_EQ(opf.contains("primary-writing-mode\" content=\"vertical-rl\""), c.vertical);
        EXPECT_EQ(readText(folder + "stylesheet.css").contains("writing-mode: vertical-rl;"), c.vertical);
        const QString nav = readText(folder + "nav.xhtml");
        EXPECT_TRUE(nav.contains("<nav epub:type=\"toc\" id=\"toc\">"));
        // The nav nests each volume's chapters in an ol inside the volume's li, and the volume
        // links to its first chapter's page.
        EXPECT_TRUE(nav.contains("<li><a href=\"Html_2.xhtml\">第二卷 &lt;风&gt;</a>\r\n<ol>\r\n<li><a href=\"Html_2.xhtml\">第三章</a></li>"));
        EXPECT_TRUE(readText(folder + "toc.ncx").contains("<content src=\"Html_4.xhtml\"/>"));
        const QString page = readText(folder + "Html_1.xhtml");
        EXPECT_TRUE(page.contains("<!DOCTYPE html>") && page.contains("xml:lang=\"zh-Hans\" lang=\"zh-Hans\""));
    }
    // Vertical writing needs EPUB 3: an EPUB 2 package stays horizontal.
    QTemporaryDir dir;
    QStringList lines;
    const QString folder = PackageFolder(dir.path());
    EpubOptions o;
    o.vertical = true;
    ASSERT_EQ(WriteEpubPackage(folder, twoVolumes(lines), lines, typography(), o), 0);
    EXPECT_FALSE(readText(folder + "content.opf").contains("rtl"));
    EXPECT_FALSE(QFile::exists(folder + "nav.xhtml"));
}

TEST(EpubArchive, MimetypeFirstAndStored)
{
    QTemporaryDir dir;
    QStringList lines;
    TBookPram b = typography();
    const QString folder = PackageFolder(dir.path());
    ASSERT_EQ(WriteEpubPackage(folder, twoVolumes(lines), lines, b), 0);
    const QString epub = dir.filePath("book.epub");
    writeBytes(epub, "an older file");
    // An existing file at the target is replaced.
    ASSERT_TRUE(ZipPackageFolder(dir.filePath("xml"), epub));
    const QByteArray zip = readAll(epub);
    // A local header is 30 bytes, plus the 8-byte name and 20 bytes of content, totalling 58. The
    // header checks read the little-endian compression method at offset 8 (0 means stored), the
    // name length at 26 and the extra-field length at 28.
    ASSERT_GT(zip.size(), 58);
    EXPECT_TRUE(zip.startsWith("PK\x03\x04"));
    EXPECT_EQ(quint8(zip[8]) | quint8(zip[9]) << 8, 0);      // stored
    EXPECT_EQ(quint8(zip[26]) | quint8(zip[27]) << 8, 8);    // name length
    EXPECT_EQ(quint8(zip[28]) | quint8(zip[29]) << 8, 0);    // no extra field
    EXPECT_EQ(zip.mid(30, 28), QByteArray("mimetypeapplication/epub+zip"));
    EXPECT_TRUE(zip.contains("META-INF/container.xml"));
    // A missing folder fails and must leave no archive behind.
    EXPECT_FALSE(ZipPackageFolder(dir.filePath("missing"), dir.filePath("x.epub")));
    EXPECT_FALSE(QFile::exists(dir.filePath("x.epub")));
}

TEST(Conversion, SafeFileNames)
{
    // Slashes, backslashes and line breaks become underscores, and names of only dots or blanks
    // become "未命名". Inner spaces stay. The 300-character title is 900 bytes in UTF-8 and must be
    // cut to at most 240.
    EXPECT_EQ(SafeBookFileName("../../etc/passwd"), "_.._etc_passwd");
    EXPECT_EQ(SafeBookFileName("..."), "未命名");
    EXPECT_EQ(SafeBookFileName(" \t"), "未命名");
    EXPECT_EQ(SafeBookFileName("a\nb\\c"), "a_b_c");
    EXPECT_EQ(SafeBookFileName("三体 第一部"), "三体 第一部");
    EXPECT_LE(SafeBookFileName(QString(300, QChar(u'书'))).toUtf8().size(), 240);
}

namespace {

// The members of an archive in order, each with its bytes and whether it
// is stored, read back with libzip.
struct ReadMember {
    QString name;
    QByteArray bytes;
    bool stored;
};

// Opening with ZIP_CHECKCONS makes libzip refuse an inconsistent archive. Entries are read in
// their archive order, each buffer sized from its stat, and a member counts as stored when its
// method is ZIP_CM_STORE. Failures are recorded as test failures, and whatever was read is
// returned.
QList<ReadMember> readArchive(const QString &path)
{
    QList<ReadMember> out;
    int code = 0;
    zip_t *zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    EXPECT_TRUE(zip) << path.toStdString() << " " << code;
    if (!zip)
        return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        EXPECT_EQ(zip_stat_index(zip, zip_uint64_t(i), 0, &st), 0);
        QByteArray bytes(qsizetype(st.size), Qt::Uninitialized);
        zip_file_t *f = zip_fopen_index(zip, zip_uint64_t(i), 0);
        EXPECT_TRUE(f);
        if (f) {
            EXPECT_EQ(zip_fread(f, bytes.data(), st.size), zip_int64_t(st.size));
            zip_fclose(f);
        }
        out.append({QString::fromUtf8(st.name), bytes, st.comp_method == ZIP_CM_STORE});
    }
    zip_close(zip);
    return out;
}

} // namespace

// Members are deflated on two threads and written in order: the archive
// holds every file of the tree byte for byte, mimetype first and stored,
// the rest in name order and deflated, as libzip writes it one by one.
TEST(EpubArchive, HoldsTheTreeByteForByte)
{
    QTemporaryDir dir;
    QStringList lines;
    TBookPram b = typography();
    const QString folder = PackageFolder(dir.path());
    ASSERT_EQ(WriteEpubPackage(folder, twoVolumes(lines), lines, b), 0);
    // An empty member and one of 301000 bytes are added so both edge sizes pass through the
    // archiver.
    writeBytes(folder + "empty.css", "");
    writeBytes(folder + "图.png", QByteArray(300000, '\x7F') + QByteArray(1000, '\0'));
    ASSERT_TRUE(ZipPackageFolder(folder, dir.filePath("ours.epub")));
    const QList<ReadMember> ours = readArchive(dir.filePath("ours.epub"));
    ASSERT_GE(ours.size(), 10);
    EXPECT_EQ(ours.front().name, "mimetype");
    EXPECT_TRUE(ours.front().stored);
    QStringList names;
    for (const ReadMember &m : ours) {
        names << m.name;
        EXPECT_EQ(m.bytes, readAll(folder + m.name)) << m.name.toStdString();
        if (m.name != "mimetype")
            EXPECT_FALSE(m.stored) << m.name.toStdString();
    }
    // All names after mimetype must already be in sorted order.
    QStringList sorted = names.mid(1);
    sorted.sort();
    EXPECT_EQ(names.mid(1), sorted);
    EXPECT_TRUE(names.contains("META-INF/container.xml"));
    EXPECT_TRUE(names.contains("图.png"));

    // The same member list, zipped one by one through libzip, must match ours member for member in
    // name, bytes and stored flag.
    ASSERT_TRUE(ZipWithLibzip(QDir(folder), names, dir.filePath("libzip.epub")));
    const QList<ReadMember> theirs = readArchive(dir.filePath("libzip.epub"));
    ASSERT_EQ(theirs.size(), ours.size());
    for (qsizetype i = 0; i < ours.size(); ++i) {
        EXPECT_EQ(theirs[i].name, ours[i].name);
        EXPECT_EQ(theirs[i].bytes, ours[i].bytes) << ours[i].name.toStdString();
        EXPECT_EQ(theirs[i].stored, ours[i].stored) << ours[i].name.toStdString();
    }

    // A member that cannot be read fails the whole archive and leaves none.
    writeBytes(folder + "locked.html", "x");
    ASSERT_TRUE(QFile::setPermissions(folder + "locked.html", QFileDevice::Permissions()));
    if (!QFile(folder + "locked.html").open(QIODevice::ReadOnly)) {   // not when run as root
        QString why;
        // The failure must come with a message and leave no partial archive.
        EXPECT_FALSE(ZipPackageFolder(folder, dir.filePath("failed.epub"), &why));
        EXPECT_FALSE(why.isEmpty());
        EXPECT_FALSE(QFile::exists(dir.filePath("failed.epub")));
    }
}

namespace {

// One character at a time: the meaning of the escape.
QString escapeOneByOne(const QString &text)
{
    // Reference escape: the five XML special characters become entities, while C0 controls other
    // than tab, LF and CR, plus U+FFFE and U+FFFF, are dropped. Surrogate halves pass through
    // unchanged, so a character outside the BMP stays whole.
    QString out;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'&')
            out += "&amp;";
        else if (u == u'<')
            out += "&lt;";
        else if (u == u'>')
            out += "&gt;";
        else if (u == u'"')
            out += "&quot;";
        else if (u == u'\'')
            out += "&apos;";
        else if ((u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r') || u == 0xFFFE || u == 0xFFFF)
            continue;
        else
            out += c;
    }
    return out;
}

} // namespace

TEST(Templates, EscapeAndLineBreaksByRuns)
{
    // The texts cover empty input, runs of specials, specials at either end, controls,
    // noncharacters and a surrogate pair. Both the returning and the appending forms must match
    // the reference, the latter after existing text.
    const QString texts[] = {"", "plain 文字", "a&b<c>d\"e'f", "&&<<", "x\x01y\x1Fz\t\n\r", QString(QChar(0xFFFE)) + "中" + QChar(0xFFFF),
                             "末尾&", "&开头", QStringLiteral("𠀀<𠀁>")};
    for (const QString &t : texts) {
        EXPECT_EQ(XmlEscape(t), escapeOneByOne(t)) << t.toStdString();
        QString appended = "前";
        AppendXmlEscaped(appended, t);
        EXPECT_EQ(appended, "前" + escapeOneByOne(t)) << t.toStdString();
    }
    // Breaks of every kind become CR LF, the last line gets one, and a text
    // that has them all already is written as it is.
    QTemporaryDir dir;
    const QString folder = dir.path() + "/";
    const struct {
        const char *text, *written;
    } cases[] = {{"a\r\nb\r\n", "a\r\nb\r\n"}, {"a\r\nb", "a\r\nb\r\n"}, {"a\nb\rc\r\n\n", "a\r\nb\r\nc\r\n\r\n"},
                 {"\r", "\r\n"}, {"\r\n", "\r\n"}, {"a\r", "a\r\n"}, {"\n\r", "\r\n\r\n"}, {"文\r\r\n字", "文\r\n\r\n字\r\n"}};
    for (const auto &c : cases) {
        ASSERT_TRUE(WritePackageFile(folder, "t.txt", QString::fromUtf8(c.text)));
        EXPECT_EQ(readAll(folder + "t.txt"), "\xEF\xBB\xBF" + QByteArray(c.written)) << c.text;
    }
}
