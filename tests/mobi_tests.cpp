/*
 * Tests for the Kindle writer: PalmDoc compression, text records, whole books read back by
 * mobitool, the flattened contents, failure statuses and header bytes. The byte readers in
 * mobi_test_support check these header bytes. expectNothingLost is the shared check for whole
 * books. It extracts a written file with mobitool and compares the visible text of every package
 * chapter with the matching KF8 file. For a joint file it also finds each chapter, in order, in
 * the MOBI 6 text. Tests that need mobitool or the corpus skip when it is missing.
 */
#include "mobi_test_support.h"

#include "mobi/book_markup.h"
#include "mobi/book_plan.h"
#include "mobi/mobi6_text.h"
#include "mobi/mobi_writer.h"
#include "mobi/palmdoc.h"
#include "mobi/records.h"
#include "test_support.h"

#include <QDirIterator>
#include <QRegularExpression>

#include <limits>

using namespace kmobi;

namespace {

// Every chapter page of the package against the KF8 part's files, and in
// order against the MOBI 6 text when there is one.
void expectNothingLost(const PackagedBook &book, const QString &mobi, bool joint)
{
    QTemporaryDir out;
    mobitool({"-s", "-o", out.path(), mobi});
    QString kf8Dir;
    // The folder that holds the extracted pages is found by searching for part00001.html, so the
    // test does not depend on the folder name mobitool chooses.
    QDirIterator it(out.path(), {"part00001.html"}, QDir::Files, QDirIterator::Subdirectories);
    if (it.hasNext())
        kf8Dir = QFileInfo(it.next()).path();
    ASSERT_FALSE(kf8Dir.isEmpty()) << "no KF8 pages extracted";
    for (int n = 0; n < book.chapters; ++n) {
        const QString page = book.folder + QString("Html_%1.html").arg(n);
        // Package page n is compared with KF8 file n+1, padded to five digits: chapter 0 with
        // part00001.html, chapter 12 with part00013.html.
        const QString part = kf8Dir + QString("/part%1.html").arg(n + 1, 5, 10, QChar('0'));
        // Only the visible text of each body is compared, so a difference in markup between the
        // package and mobitool's output does not fail the test. A lost or changed word does.
        EXPECT_EQ(visibleText(bodyOf(readAll(part))), visibleText(bodyOf(readAll(page))))
            << "chapter " << n << " of " << mobi.toStdString();
    }
    // The navigation document names every chapter.
    QDirIterator ncx(out.path(), {"*.ncx"}, QDir::Files, QDirIterator::Subdirectories);
    ASSERT_TRUE(ncx.hasNext());
    const QString navigation = QString::fromUtf8(readAll(ncx.next()));
    for (const QString &name : book.chapterNames)
        EXPECT_TRUE(navigation.contains(name.toHtmlEscaped())) << name.toStdString();

    if (!joint)
        return;
    QTemporaryDir old;
    // "-7" makes mobitool read the MOBI 6 part, as the joint test's version check shows.
    mobitool({"-7", "-s", "-o", old.path(), mobi});
    QDirIterator text(old.path(), {"part00000.html"}, QDir::Files, QDirIterator::Subdirectories);
    ASSERT_TRUE(text.hasNext()) << "no MOBI 6 text extracted";
    // The whole MOBI 6 text comes out as one file, and visibleText drops every blank, so line
    // layout there does not matter.
    const QString all = visibleText(readAll(text.next()));
    qsizetype from = 0;
    for (int n = 0; n < book.chapters; ++n) {
        const QString chapter = visibleText(bodyOf(readAll(book.folder + QString("Html_%1.html").arg(n))));
        // Each search starts where the previous chapter ended, so chapters must appear in package
        // order. A chapter found only before its predecessor counts as missing.
        const qsizetype at = all.indexOf(chapter, from);
        EXPECT_GE(at, 0) << "chapter " << n << " missing from the MOBI 6 text";
        // On a miss `from` stays where it was, so the later chapters are still looked for after
        // the last one found.
        if (at >= 0)
            from = at + chapter.size();
    }
}

} // namespace

// ---- records -----------------------------------------------------------------

TEST(PalmDoc, RoundTripsEveryKindOfByte)
{
    QByteArray binary;
    // Because 37 is odd, i*37 mod 256 runs through all 256 byte values, so the 4096 bytes hold
    // each value 16 times.
    for (int i = 0; i < 4096; ++i)
        binary.append(char((i * 37) & 0xFF));
    // The cases are: empty input, one byte, control and high bytes next to spaces, a run of
    // spaces, CJK text, repeated markup, and every byte value.
    const QByteArray cases[] = {
        QByteArray(),
        QByteArray("a"),
        QByteArray(" x y  z  \x01\x02\x08\x09 \x7F\x80 ", 18),
        QByteArray(4096, ' '),
        QString("满纸荒唐言，一把辛酸泪！都云作者痴，谁解其中味？").repeated(40).toUtf8().left(4096),
        QByteArray("<p>\xe3\x80\x80\xe3\x80\x80text</p>\r\n").repeated(200).left(4096),
        binary,
    };
    for (const QByteArray &c : cases) {
        const QByteArray packed = PalmDocCompress(c.constData(), int(c.size()));
        EXPECT_EQ(PalmDocDecompress(packed), c) << c.left(40).toHex().toStdString();
    }
    // The CJK line is 24 three-byte characters repeated 40 times, 2880 bytes, so left(4096) keeps
    // all of it.
    const QByteArray repeated = cases[4];
    // The packed line must be under a quarter of its size, here under 720 bytes. This only holds
    // if the repeats are found as back-references.
    EXPECT_LT(PalmDocCompress(repeated.constData(), int(repeated.size())).size(), repeated.size() / 4);
}

// Each record holds 4096 bytes of text. The remaining bytes of a multibyte character cut by that
// boundary follow the compressed data, and their count is in the low two bits of the last byte.
TEST(TextRecords, CharacterCutAtTheEndIsCompletedInTheTrailingEntry)
{
    // ASCII, then three-byte characters across the 4096-byte boundary.
    const struct {
        // Number of 'a' bytes before 红楼梦, each of whose characters takes three bytes in UTF-8.
        int lead;
        int extra;      // bytes of the cut character in the next record
        QChar last;     // what the record alone ends with
    } cases[] = {{4094, 1, u'红'}, {4095, 2, u'红'}, {4096, 0, u'a'}, {4093, 0, u'红'}};
    // At lead 4094 the record holds two bytes of 红 and carries 1. At lead 4095 it holds one and
    // carries 2. At lead 4096 it ends on 'a'. At lead 4093, 红 fills bytes 4093-4095 exactly and
    // nothing is carried.
    for (const auto &c : cases) {
        QByteArray text(c.lead, 'a');
        text += "红楼梦";
        const QList<QByteArray> records = TextRecords(text);
        // The text is lead plus 9 bytes, at most 4105, so it always makes exactly two records.
        ASSERT_EQ(records.size(), 2);
        const QByteArray &first = records[0];
        const int extra = quint8(first.back()) & 3;
        EXPECT_EQ(extra, c.extra) << c.lead;
        // The carried bytes and the count byte are stripped before decompressing, and what is left
        // must be exactly one full record of 4096 bytes.
        QByteArray whole = PalmDocDecompress(first.left(first.size() - 1 - extra));
        ASSERT_EQ(whole.size(), 4096);
        whole += first.mid(first.size() - 1 - extra, extra);
        // Appending the carried bytes completes the cut character, so the decoded record ends on a
        // whole character with no replacement mark.
        EXPECT_EQ(QString::fromUtf8(whole).back(), c.last) << c.lead;
        EXPECT_FALSE(QString::fromUtf8(whole).contains(QChar::ReplacementCharacter)) << c.lead;
        const QByteArray &second = records[1];
        // The second record holds everything from byte 4096 on, so carried bytes are repeated at
        // its start. At lead 4094 it begins with the third byte of 红.
        EXPECT_EQ(PalmDocDecompress(second.left(second.size() - 1)), text.mid(4096));
    }
}

// ---- whole books through mobitool --------------------------------------------

TEST(MobiWriter, JointFileOpensInBothPartsWithMetadata)
{
    if (!haveMobitool())
        GTEST_SKIP() << "mobitool (libmobi-tools) not installed";
    PackagedBook book;
    // packageText loads the text, writes the EPUB package and a cover, and counts the chapters of
    // its contents.
    packageText(dataPath("hongloumeng_gbk_crlf.txt"), book);
    ASSERT_GT(book.chapters, 1);
    const QString mobi = writeBook(book, MobiFlavour::Joint, "book.mobi");

    const QString meta = mobitool({mobi});
    // The title is the text file's base name and the author is the one packageText sets, so these
    // lines show the metadata came through.
    EXPECT_TRUE(meta.contains("Title: hongloumeng_gbk_crlf")) << meta.toStdString();
    EXPECT_TRUE(meta.contains("Author: 曹雪芹")) << meta.toStdString();
    EXPECT_TRUE(meta.contains(QRegularExpression("Language: zh"))) << meta.toStdString();
    EXPECT_TRUE(meta.contains(QRegularExpression("Mobi version: 8"))) << meta.toStdString();
    // Either wording mobitool uses for a file holding both parts is accepted.
    EXPECT_TRUE(meta.contains("hybrid", Qt::CaseInsensitive) || meta.contains("KF8")) << meta.toStdString();
    const QString old = mobitool({"-7", mobi});
    EXPECT_TRUE(old.contains(QRegularExpression("Mobi version: 6"))) << old.toStdString();

    QTemporaryDir covers;
    mobitool({"-c", "-o", covers.path(), mobi});
    QDirIterator cover(covers.path(), QDir::Files, QDirIterator::Subdirectories);
    ASSERT_TRUE(cover.hasNext());
    // The extracted cover must match cover.png byte for byte, so the image is stored unchanged.
    EXPECT_EQ(readAll(cover.next()), readAll(book.folder + "cover.png"));

    expectNothingLost(book, mobi, true);

    // Split as a device's tools split kindlegen's files: the KF8 half must
    // find its pictures where the header says.
    QTemporaryDir halves;
    // "-t" splits the joint file, and the KF8 half is named after the file with "-split".
    mobitool({"-t", "-o", halves.path(), mobi});
    const QString kf8Half = halves.filePath("book-split.azw3");
    ASSERT_TRUE(QFile::exists(kf8Half)) << "split failed";
    EXPECT_TRUE(mobitool({kf8Half}).contains("Mobi version: 8"));
    QTemporaryDir halfCover;
    mobitool({"-c", "-o", halfCover.path(), kf8Half});
    // The half's cover must still be the same image, which only holds if the KF8 header's image
    // references resolve without the MOBI 6 records.
    EXPECT_EQ(readAll(halfCover.filePath("book-split_cover.png")), readAll(book.folder + "cover.png"));
}

TEST(MobiWriter, Azw3HoldsOnlyTheKf8Part)
{
    if (!haveMobitool())
        GTEST_SKIP() << "mobitool (libmobi-tools) not installed";
    PackagedBook book;
    packageText(samplePath("qingshixiang_gbk.txt"), book);
    const QString azw3 = writeBook(book, MobiFlavour::Azw3, "book.azw3");
    const QString meta = mobitool({azw3});
    EXPECT_TRUE(meta.contains(QRegularExpression("Mobi version: 8"))) << meta.toStdString();
    EXPECT_FALSE(meta.contains("hybrid", Qt::CaseInsensitive)) << meta.toStdString();
    // joint is false here, so only the KF8 pages and the navigation are checked.
    expectNothingLost(book, azw3, false);
}

TEST(MobiWriter, WholeBooksKeepEveryChapter)
{
    if (!haveCorpus())
        GTEST_SKIP() << kNoCorpus;
    if (!haveMobitool())
        GTEST_SKIP() << "mobitool (libmobi-tools) not installed";
    // Three corpus books loaded from different encodings; each must yield more than ten chapters.
    for (const char *name : {"hongloumeng_gbk_crlf.txt", "hongloumeng_utf16be_bom_crlf.txt",
                             "shuihuzhuan_utf8_arabic_hui.txt"}) {
        SCOPED_TRACE(name);
        PackagedBook book;
        packageText(corpusPath(name), book);
        ASSERT_GT(book.chapters, 10);
        expectNothingLost(book, writeBook(book, MobiFlavour::Joint, "book.mobi"), true);
    }
}

// ---- the contents ------------------------------------------------------------

TEST(Contents, VolumesFirstThenEachVolumesChaptersTogether)
{
    // Two volumes over five pages: 卷一 holds pages 0-2, 卷二 pages 3-4.
    const QList<MobiNavPoint> toc{
        {"卷一", 0, {{"第一章", 0, {}}, {"第二章", 1, {}}, {"第三章", 2, {}}}},
        {"卷二", 3, {{"第四章", 3, {}}, {"第五章", 4, {}}}},
    };
    // FlattenToc lists the two volumes first, at 0 and 1, then the chapters volume by volume.
    // Parent, firstChild and lastChild are indexes into that flat list, with -1 for none.
    const std::vector<FlatNavPoint> flat = FlattenToc(toc, 5);
    const struct {
        const char *label;
        // lastPage of a volume runs up to the page before the next volume: 卷一 ends at 2 because 卷二
        // starts at 3. The last volume ends at 4, one below the page count of 5.
        int depth, parent, firstChild, lastChild, page, lastPage;
    } expected[] = {
        {"卷一", 0, -1, 2, 4, 0, 2},   {"卷二", 0, -1, 5, 6, 3, 4},  {"第一章", 1, 0, -1, -1, 0, 0},
        {"第二章", 1, 0, -1, -1, 1, 1}, {"第三章", 1, 0, -1, -1, 2, 2}, {"第四章", 1, 1, -1, -1, 3, 3},
        {"第五章", 1, 1, -1, -1, 4, 4},
    };
    ASSERT_EQ(flat.size(), std::size(expected));
    for (size_t i = 0; i < flat.size(); ++i) {
        SCOPED_TRACE(i);
        const auto &e = expected[i];
        EXPECT_EQ(flat[i].label, QString::fromUtf8(e.label));
        EXPECT_EQ(flat[i].depth, e.depth);
        EXPECT_EQ(flat[i].parent, e.parent);
        EXPECT_EQ(flat[i].firstChild, e.firstChild);
        EXPECT_EQ(flat[i].lastChild, e.lastChild);
        EXPECT_EQ(flat[i].page, e.page);
        EXPECT_EQ(flat[i].lastPage, e.lastPage);
    }
}

TEST(Contents, Mobi6LinksPointAtTheirPages)
{
    MobiBook book;
    book.title = "书";
    for (int i = 0; i < 3; ++i)
        book.pages << MobiPage{QString::number(i), QString("<div>第%1页</div>").arg(i).toUtf8(), {}};
    book.toc = {{"卷", 0, {{"甲", 0, {}}, {"乙", 1, {}}, {"丙", 2, {}}}}};
    const std::vector<FlatNavPoint> toc = FlattenToc(book.toc, 3);
    // Mobi6Text builds the single HTML text of the MOBI 6 part from the pages and the flattened
    // contents.
    const Mobi6Text text(book, toc);
    const QByteArray html = text.Whole();
    EXPECT_EQ(quint32(html.size()), text.length());
    // pageStart has one more entry than there are pages: four for three.
    ASSERT_EQ(text.pageStart().size(), 4u);
    for (int i = 0; i < 3; ++i) {
        // Links give their target as a ten-digit, zero-padded byte offset, so offset 312 reads
        // filepos=0000000312.
        const QByteArray at = QByteArray::number(text.pageStart()[size_t(i)]).rightJustified(10, '0');
        EXPECT_TRUE(html.contains("filepos=" + at + ">")) << i;
        // Each offset points exactly at the first byte of its page's body.
        EXPECT_TRUE(html.mid(text.pageStart()[size_t(i)]).startsWith(book.pages[i].body)) << i;
    }
    const QByteArray contents = QByteArray::number(text.tocPageStart()).rightJustified(10, '0');
    // The guide's contents reference uses the same ten-digit form for the start of the contents
    // page.
    EXPECT_TRUE(html.contains("<reference type=\"toc\" title=\"目录\" filepos=" + contents));
}

// Pages read from the package as the writer comes to them make the very
// text of pages held in memory; a page that changes or goes in between
// fails the book, and no file is left.
TEST(MobiWriter, PagesReadOnDemandMakeTheSameBookAndALostPageFailsIt)
{
    PackagedBook packaged;
    packageText(dataPath("hongloumeng_gbk_crlf.txt"), packaged);
    MobiBook held, onDemand;
    ASSERT_EQ(ReadPackageFolder(packaged.folder, held), MobiStatus::Ok);
    // The third argument reads pages on demand: each page has an empty body and a fetch function
    // instead.
    ASSERT_EQ(ReadPackageFolder(packaged.folder, onDemand, true), MobiStatus::Ok);
    ASSERT_EQ(held.pages.size(), onDemand.pages.size());
    for (const MobiPage &p : onDemand.pages)
        EXPECT_TRUE(p.body.isEmpty() && p.fetch);
    // Both plans must produce the same record count and the same texts, byte for byte.
    const BookPlan a(held, MobiFlavour::Joint), b(onDemand, MobiFlavour::Joint);
    EXPECT_EQ(a.recordCount(), b.recordCount());
    EXPECT_EQ(a.mobi6().Whole(), b.mobi6().Whole());
    EXPECT_EQ(a.kf8().Whole(), b.kf8().Whole());

    // Names are sorted by QDir::Name, and pages[1] is the second in that order.
    const QStringList pages = QDir(packaged.folder).entryList({"Html_*.html"}, QDir::Files, QDir::Name);
    ASSERT_GT(pages.size(), 2);
    const QString page = packaged.folder + pages[1];
    const QByteArray original = readAll(page);
    const QString out = packaged.dir.filePath("lost.mobi");
    struct Case {
        const char *name;
        QByteArray bytes;   // empty: the page is gone
    } cases[] = {
        {"gone", {}},
        {"changed", QByteArray(original).replace("</body>", "<p>多一段</p></body>")},
    };
    for (const Case &c : cases) {
        // The page is removed for both cases, and only the changed case writes it again.
        ASSERT_TRUE(QFile::remove(page));
        if (!c.bytes.isEmpty())
            writeBytes(page, c.bytes);
        EXPECT_EQ(WriteMobiFile(onDemand, MobiFlavour::Joint, out), MobiStatus::PageUnreadable) << c.name;
        EXPECT_EQ(WriteMobiFiles(onDemand, MobiFlavour::Azw3, out).status, MobiStatus::PageUnreadable) << c.name;
        // After a failed write, neither the output file nor any leftover with its name may remain.
        EXPECT_FALSE(QFileInfo::exists(out)) << c.name;
        QFile::remove(page);
        writeBytes(page, original);
    }
    // With the original page back, the on-demand book writes again.
    EXPECT_EQ(WriteMobiFile(onDemand, MobiFlavour::Joint, out), MobiStatus::Ok);

    // A book cut into parts whose last page goes while the parts are
    // written: the parts already made go too, none is left or listed.
    const QString last = QStringLiteral("Html_%1.html").arg(pages.size() - 1);
    const QString parts = packaged.dir.filePath("parts.mobi");
    // Starting from the whole book's record count, the limit drops by one until the write succeeds
    // with at least two files. The files of each try are removed.
    qsizetype limit = BookPlan(held, MobiFlavour::Joint).recordCount();
    for (MobiWriteResult r; limit > 1 && (r.status != MobiStatus::Ok || r.files.size() < 2);) {
        for (const QString &file : r.files)
            QFile::remove(file);
        r = WriteMobiFiles(held, MobiFlavour::Joint, parts, --limit);
    }
    ASSERT_GT(limit, 1) << "no record limit cuts the book in two";
    // Whatever the search left under the parts name is cleared, so the final emptiness check sees
    // only the failing run.
    for (const QString &file : QDir(packaged.dir.path()).entryList({"parts*"}, QDir::Files))
        QFile::remove(packaged.dir.filePath(file));
    // The last page is read four times for the last part (two plans, two
    // texts): counted in a whole run, it then fails at the first of those.
    int reads = 0, failAfter = std::numeric_limits<int>::max();
    const QDir folder(packaged.folder);
    // Counts the reads of the last page and fails once the count passes failAfter. While failAfter
    // is the int maximum it never fails, so the first run only counts. An empty read also fails.
    const PackageSource counting = [&](const QString &name, QByteArray &bytes) {
        if (name == last && ++reads > failAfter)
            return false;
        bytes = readAll(folder.filePath(name));
        return !bytes.isEmpty();
    };
    MobiBook counted;
    ASSERT_EQ(ReadPackage(counting, counted, true), MobiStatus::Ok);
    const MobiWriteResult whole = WriteMobiFiles(counted, MobiFlavour::Joint, parts, limit);
    ASSERT_EQ(whole.status, MobiStatus::Ok);
    ASSERT_GE(whole.files.size(), 2);
    for (const QString &file : whole.files)
        QFile::remove(file);
    // In a run counted at, say, 9 reads, failAfter becomes 5 and the sixth read of the last page
    // fails.
    failAfter = reads - 4;
    reads = 0;
    MobiBook failing;
    ASSERT_EQ(ReadPackage(counting, failing, true), MobiStatus::Ok);
    const MobiWriteResult cut = WriteMobiFiles(failing, MobiFlavour::Joint, parts, limit);
    EXPECT_EQ(cut.status, MobiStatus::PageUnreadable);
    // The failure reports no files, and none of the parts already written is left in the folder.
    EXPECT_TRUE(cut.files.isEmpty());
    EXPECT_TRUE(QDir(packaged.dir.path()).entryList({"parts*"}, QDir::Files).isEmpty());
}

// ---- failures ----------------------------------------------------------------

TEST(MobiWriter, FailuresHaveTheirStatus)
{
    QTemporaryDir dir;
    MobiBook book;
    // An empty folder has no package at all.
    EXPECT_EQ(ReadPackageFolder(dir.path(), book), MobiStatus::PackageUnreadable);

    // The package lists a page that does not exist, which is a different failure from a missing
    // package.
    writeBytes(dir.filePath("content.opf"),
               "<package><manifest><item id=\"p\" href=\"Html_0.html\" media-type=\"application/xhtml+xml\"/>"
               "</manifest><spine toc=\"ncx\"><itemref idref=\"p\"/></spine></package>");
    EXPECT_EQ(ReadPackageFolder(dir.path(), book), MobiStatus::PageUnreadable);

    MobiStatus status = MobiStatus::Ok;
    // BuildMobi returns empty bytes and reports NoPages through the status pointer when the book
    // has no pages.
    EXPECT_TRUE(BuildMobi(MobiBook{}, MobiFlavour::Joint, &status).isEmpty());
    EXPECT_EQ(status, MobiStatus::NoPages);

    book = MobiBook{};
    book.pages << MobiPage{"p", "<p>x</p>", {}};
    // The writer does not create missing parent folders, so this write fails with WriteFailed.
    EXPECT_EQ(WriteMobiFile(book, MobiFlavour::Azw3, dir.filePath("no/such/folder/book.azw3")),
              MobiStatus::WriteFailed);
    // Every failure status, but not Ok, has a text to show.
    for (MobiStatus s : {MobiStatus::PackageUnreadable, MobiStatus::PageUnreadable, MobiStatus::NoPages,
                         MobiStatus::BookTooLarge, MobiStatus::WriteFailed})
        EXPECT_FALSE(MobiStatusText(s).isEmpty());
}

TEST(MobiWriter, LongContentsSpreadOverSeveralStringRecords)
{
    // 3000 chapters with long names: about 150 KB of labels, three CNCX records.
    MobiBook book;
    book.title = "长目录";
    QStringList expected;
    // 30 volumes of 100 chapters each, one page per chapter: 3000 pages.
    for (int v = 0; v < 30; ++v) {
        MobiNavPoint volume{QString("第%1卷 漫长的旅途").arg(v + 1), v * 100, {}};
        expected << volume.label;
        for (int c = 0; c < 100; ++c) {
            const int page = v * 100 + c;
            book.pages << MobiPage{{}, QString("<p>第%1页</p>").arg(page).toUtf8(), {}};
            volume.children << MobiNavPoint{QString("第%1章 一个相当长的章节标题，用来填满字符串记录").arg(page + 1), page, {}};
        }
        book.toc << volume;
    }
    // The expected order is all volumes and then all chapters by volume, the order FlattenToc
    // gives.
    for (const MobiNavPoint &v : book.toc)
        for (const MobiNavPoint &c : v.children)
            expected << c.label;

    const QList<QByteArray> records = pdbRecords(BuildMobi(book, MobiFlavour::Joint));
    ASSERT_FALSE(records.isEmpty());
    int kf8 = -1;
    // The last BOUNDARY record marks where the KF8 part's record 0 follows.
    for (int i = 0; i < records.size(); ++i)
        if (records[i] == "BOUNDARY")
            kf8 = i + 1;
    ASSERT_GT(kf8, 0);
    // ncxLabels follows each label's offset into the CNCX record named by its high 16 bits. Both
    // parts must give back every label, including those past the first string record.
    EXPECT_EQ(ncxLabels(records, 0), expected);
    EXPECT_EQ(ncxLabels(records, kf8), expected);
}

TEST(MobiHeader, LanguageTagGivesExthAndLocale)
{
    // Windows language identifiers: Chinese 4 in the low ten bits, the
    // script or region above them.
    const struct {
        const char *tag;
        quint32 locale;
    } cases[] = {
        {"zh-Hans", 0x0804}, {"zh-Hant", 0x0404}, {"zh-Hant-HK", 0x0C04}, {"zh-TW", 0x0404}, {"zh", 4}, {"en", 9},
    };
    QTemporaryDir dir;
    for (const auto &c : cases) {
        kmobi::MobiBook book = smallBook();
        book.language = QString::fromLatin1(c.tag);
        const QList<QByteArray> records = pdbRecords(readAll(writeTemp(dir, book, kmobi::MobiFlavour::Azw3, "lang.azw3")));
        ASSERT_FALSE(records.isEmpty());
        // The locale is read at byte 92 of record 0. zh-Hans gives 0x0804: 4 in the low ten bits
        // and 2 above them. zh-Hant-HK gives 0x0C04 with 3 above, and en gives 9.
        EXPECT_EQ(be(records[0], 92, 4), c.locale) << c.tag;   // the MOBI header starts at 16
        // EXTH entry 524 holds the language tag exactly as given.
        EXPECT_EQ(exthOf(records[0]).value(524), QByteArray(c.tag)) << c.tag;
    }
}
