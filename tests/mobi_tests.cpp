#include "cover/cover.h"
#include "epub/converter.h"
#include "epub/package_writer.h"
#include "mobi/book_markup.h"
#include "mobi/kf8_text.h"
#include "mobi/mobi6_text.h"
#include "mobi/mobi_writer.h"
#include "mobi/tbs.h"
#include "mobi/palmdoc.h"
#include "mobi/records.h"
#include "model/outline.h"
#include "model/parameters.h"
#include "text/analysis.h"
#include "text/text_loading.h"
#include "test_support.h"

#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QUuid>

#include <bit>

using namespace kmobi;

namespace {

// ---- the outside reader ----------------------------------------------------

bool haveMobitool()
{
    return !QStandardPaths::findExecutable("mobitool").isEmpty();
}

QString mobitool(const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("mobitool", args);
    p.waitForFinished(120000);
    return QString::fromUtf8(p.readAll());
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What a reader shows of a page: the text without tags, entities or blanks.
QString visibleText(const QByteArray &html)
{
    QString t = QString::fromUtf8(html);
    static const QRegularExpression tags("<[^>]*>");
    static const QRegularExpression blanks("[\\s\\x{3000}]+");
    t.remove(tags);
    t.replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", "\"").replace("&apos;", "'").replace("&amp;", "&");
    t.remove(blanks);
    return t;
}

QByteArray bodyOf(const QByteArray &xhtml)
{
    const qsizetype open = xhtml.indexOf('>', xhtml.indexOf("<body"));
    return xhtml.mid(open + 1, xhtml.lastIndexOf("</body>") - open - 1);
}

// ---- books to convert ------------------------------------------------------

struct PackagedBook {
    QTemporaryDir dir;
    QString folder;   // the unpacked package
    int chapters = 0;
    QStringList chapterNames;
};

// The package tree the EPUB writer makes for a text file, with a cover.
void packageText(const QString &txt, PackagedBook &book)
{
    const LoadedText loaded = LoadBookText(txt, LoadMode::Auto);
    ASSERT_FALSE(loaded.lines.isEmpty()) << txt.toStdString();
    const TocDocument toc = AnalyseLines(loaded.lines, PanelDefaultRules(), true);
    TBookPram p;
    p.BookName = QFileInfo(txt).completeBaseName();
    p.ZZName = "曹雪芹";
    p.Space = 3;
    p.TextSisz = "1";
    p.ItemSize = "1.2";
    p.DuanSize = "0";
    p.HangSize = "1.2";
    book.folder = PackageFolder(book.dir.path());
    ASSERT_EQ(WriteEpubPackage(book.folder, toc, loaded.lines, p), 0);
    ASSERT_TRUE(SaveCoverFile(DefaultCoverImage(p.BookName), book.folder + "cover.png"));
    for (const TocVolume &v : toc)
        for (const TocChapter &c : v.list) {
            ++book.chapters;
            book.chapterNames << DisplayName(c.item);
        }
}

QString writeBook(const PackagedBook &book, MobiFlavour flavour, const QString &name)
{
    MobiBook m;
    EXPECT_EQ(ReadPackageFolder(book.folder, m), MobiStatus::Ok);
    const QString path = book.dir.filePath(name);
    EXPECT_EQ(WriteMobiFile(m, flavour, path), MobiStatus::Ok);
    return path;
}

// Every chapter page of the package against the KF8 part's files, and in
// order against the MOBI 6 text when there is one.
void expectNothingLost(const PackagedBook &book, const QString &mobi, bool joint)
{
    QTemporaryDir out;
    mobitool({"-s", "-o", out.path(), mobi});
    QString kf8Dir;
    QDirIterator it(out.path(), {"part00001.html"}, QDir::Files, QDirIterator::Subdirectories);
    if (it.hasNext())
        kf8Dir = QFileInfo(it.next()).path();
    ASSERT_FALSE(kf8Dir.isEmpty()) << "no KF8 pages extracted";
    for (int n = 0; n < book.chapters; ++n) {
        const QString page = book.folder + QString("Html_%1.html").arg(n);
        const QString part = kf8Dir + QString("/part%1.html").arg(n + 1, 5, 10, QChar('0'));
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
    mobitool({"-7", "-s", "-o", old.path(), mobi});
    QDirIterator text(old.path(), {"part00000.html"}, QDir::Files, QDirIterator::Subdirectories);
    ASSERT_TRUE(text.hasNext()) << "no MOBI 6 text extracted";
    const QString all = visibleText(readAll(text.next()));
    qsizetype from = 0;
    for (int n = 0; n < book.chapters; ++n) {
        const QString chapter = visibleText(bodyOf(readAll(book.folder + QString("Html_%1.html").arg(n))));
        const qsizetype at = all.indexOf(chapter, from);
        EXPECT_GE(at, 0) << "chapter " << n << " missing from the MOBI 6 text";
        if (at >= 0)
            from = at + chapter.size();
    }
}

// ---- a reader for what mobitool cannot check ------------------------------
// libmobi reads only the first CNCX record of an index, so the labels of a
// long contents (more than 64 KB of them) are read back here instead.

quint32 be(const QByteArray &b, qsizetype at, int width)
{
    quint32 v = 0;
    for (int i = 0; i < width; ++i)
        v = (v << 8) | quint8(b[at + i]);
    return v;
}

quint32 forwardVarlen(const QByteArray &b, qsizetype &at)
{
    quint32 v = 0;
    for (;;) {
        const quint8 c = quint8(b[at++]);
        v = (v << 7) | (c & 0x7F);
        if (c & 0x80)
            return v;
    }
}

QList<QByteArray> pdbRecords(const QByteArray &file)
{
    const int n = int(be(file, 76, 2));
    QList<QByteArray> records;
    for (int i = 0; i < n; ++i) {
        const quint32 from = be(file, 78 + 8 * i, 4);
        const quint32 to = i + 1 < n ? be(file, 78 + 8 * (i + 1), 4) : quint32(file.size());
        records << file.mid(from, to - from);
    }
    return records;
}

// One entry of an index as a reader decodes it: its label, and per tag the
// values, group after group.
struct DecodedEntry {
    QByteArray label;
    quint8 control = 0;
    QMap<int, QList<quint32>> values;
};

std::vector<DecodedEntry> decodeIndex(const QList<QByteArray> &records, int head)
{
    const QByteArray &header = records[head];
    const quint32 tagxAt = be(header, 180, 4), dataRecords = be(header, 24, 4);
    struct Tag {
        quint8 tag, values, mask;
    };
    std::vector<Tag> tags;
    for (quint32 at = tagxAt + 12; at < tagxAt + be(header, tagxAt + 4, 4); at += 4)
        if (!header[at + 3])
            tags.push_back({quint8(header[at]), quint8(header[at + 1]), quint8(header[at + 2])});
    std::vector<DecodedEntry> entries;
    for (quint32 r = 0; r < dataRecords; ++r) {
        const QByteArray &rec = records[head + 1 + int(r)];
        const quint32 idxt = be(rec, 20, 4);
        for (quint32 e = 0; e < be(rec, 24, 4); ++e) {
            qsizetype at = be(rec, idxt + 4 + 2 * e, 2);
            DecodedEntry entry;
            entry.label = rec.mid(at + 1, quint8(rec[at]));
            at += 1 + quint8(rec[at]);
            entry.control = quint8(rec[at++]);
            for (const Tag &t : tags) {
                const int groups = (entry.control & t.mask) >> std::countr_zero(unsigned(t.mask));
                for (int v = 0; v < groups * t.values; ++v)
                    entry.values[t.tag] << forwardVarlen(rec, at);
            }
            entries.push_back(entry);
        }
    }
    return entries;
}

// The labels of the NCX index of the part whose record 0 is records[base].
QStringList ncxLabels(const QList<QByteArray> &records, int base)
{
    const int ncx = base + int(be(records[base], 244, 4));
    const quint32 dataRecords = be(records[ncx], 24, 4);
    EXPECT_GT(be(records[ncx], 52, 4), 0u);
    QStringList labels;
    for (const DecodedEntry &e : decodeIndex(records, ncx)) {
        const quint32 value = e.values.value(3).value(0);
        const QByteArray &strings = records[ncx + 1 + int(dataRecords) + int(value >> 16)];
        qsizetype s = value & 0xFFFF;
        const quint32 length = forwardVarlen(strings, s);
        labels << QString::fromUtf8(strings.mid(s, length));
    }
    return labels;
}

// The EXTH entries of a record 0, by type.
QMultiMap<quint32, QByteArray> exthOf(const QByteArray &record0)
{
    QMultiMap<quint32, QByteArray> out;
    const qsizetype at = 16 + be(record0, 20, 4);
    if (record0.mid(at, 4) != "EXTH")
        return out;
    qsizetype e = at + 12;
    for (quint32 n = be(record0, at + 8, 4); n > 0; --n) {
        const quint32 length = be(record0, e + 4, 4);
        out.insert(be(record0, e, 4), record0.mid(e + 8, length - 8));
        e += length;
    }
    return out;
}

// Where each part's record 0 stands: the MOBI 6 one (or the only one)
// first, then the KF8 one of a joint file.
QList<int> partStarts(const QList<QByteArray> &records)
{
    QList<int> starts{0};
    for (int i = 0; i < records.size(); ++i)
        if (records[i] == "BOUNDARY")
            starts << i + 1;
    return starts;
}

// A made-up book of a few short chapters in two volumes.
MobiBook smallBook(int chapters = 4)
{
    MobiBook book;
    book.title = "小书";
    book.author = "某人";
    MobiNavPoint first{"卷一", 0, {}}, second{"卷二", chapters / 2, {}};
    for (int c = 0; c < chapters; ++c) {
        book.pages << MobiPage{QString("第%1章").arg(c + 1),
                               QString("<h2>第%1章</h2><p>　　正文%1。</p>").arg(c + 1).toUtf8(), {}};
        (c < chapters / 2 ? first : second).children << MobiNavPoint{QString("第%1章").arg(c + 1), c, {}};
    }
    book.toc = {first, second};
    return book;
}

QString writeTemp(const QTemporaryDir &dir, const MobiBook &book, MobiFlavour flavour, const QString &name)
{
    const QString path = dir.filePath(name);
    EXPECT_EQ(WriteMobiFile(book, flavour, path), MobiStatus::Ok);
    return path;
}

} // namespace

// ---- records -----------------------------------------------------------------

TEST(PalmDoc, RoundTripsEveryKindOfByte)
{
    QByteArray binary;
    for (int i = 0; i < 4096; ++i)
        binary.append(char((i * 37) & 0xFF));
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
    const QByteArray repeated = cases[4];
    EXPECT_LT(PalmDocCompress(repeated.constData(), int(repeated.size())).size(), repeated.size() / 4);
}

TEST(TextRecords, CharacterCutAtTheEndIsCompletedInTheTrailingEntry)
{
    // ASCII, then three-byte characters across the 4096-byte boundary.
    const struct {
        int lead;
        int extra;      // bytes of the cut character in the next record
        QChar last;     // what the record alone ends with
    } cases[] = {{4094, 1, u'红'}, {4095, 2, u'红'}, {4096, 0, u'a'}, {4093, 0, u'红'}};
    for (const auto &c : cases) {
        QByteArray text(c.lead, 'a');
        text += "红楼梦";
        const QList<QByteArray> records = TextRecords(text);
        ASSERT_EQ(records.size(), 2);
        const QByteArray &first = records[0];
        const int extra = quint8(first.back()) & 3;
        EXPECT_EQ(extra, c.extra) << c.lead;
        QByteArray whole = PalmDocDecompress(first.left(first.size() - 1 - extra));
        ASSERT_EQ(whole.size(), 4096);
        whole += first.mid(first.size() - 1 - extra, extra);
        EXPECT_EQ(QString::fromUtf8(whole).back(), c.last) << c.lead;
        EXPECT_FALSE(QString::fromUtf8(whole).contains(QChar::ReplacementCharacter)) << c.lead;
        const QByteArray &second = records[1];
        EXPECT_EQ(PalmDocDecompress(second.left(second.size() - 1)), text.mid(4096));
    }
}

// ---- whole books through mobitool --------------------------------------------

TEST(MobiWriter, JointFileOpensInBothPartsWithMetadata)
{
    if (!haveMobitool())
        GTEST_SKIP() << "mobitool (libmobi-tools) not installed";
    PackagedBook book;
    packageText(dataPath("hongloumeng_gbk_crlf.txt"), book);
    ASSERT_GT(book.chapters, 1);
    const QString mobi = writeBook(book, MobiFlavour::Joint, "book.mobi");

    const QString meta = mobitool({mobi});
    EXPECT_TRUE(meta.contains("Title: hongloumeng_gbk_crlf")) << meta.toStdString();
    EXPECT_TRUE(meta.contains("Author: 曹雪芹")) << meta.toStdString();
    EXPECT_TRUE(meta.contains(QRegularExpression("Language: zh"))) << meta.toStdString();
    EXPECT_TRUE(meta.contains(QRegularExpression("Mobi version: 8"))) << meta.toStdString();
    EXPECT_TRUE(meta.contains("hybrid", Qt::CaseInsensitive) || meta.contains("KF8")) << meta.toStdString();
    const QString old = mobitool({"-7", mobi});
    EXPECT_TRUE(old.contains(QRegularExpression("Mobi version: 6"))) << old.toStdString();

    QTemporaryDir covers;
    mobitool({"-c", "-o", covers.path(), mobi});
    QDirIterator cover(covers.path(), QDir::Files, QDirIterator::Subdirectories);
    ASSERT_TRUE(cover.hasNext());
    EXPECT_EQ(readAll(cover.next()), readAll(book.folder + "cover.png"));

    expectNothingLost(book, mobi, true);

    // Split as a device's tools split kindlegen's files: the KF8 half must
    // find its pictures where the header says.
    QTemporaryDir halves;
    mobitool({"-t", "-o", halves.path(), mobi});
    const QString kf8Half = halves.filePath("book-split.azw3");
    ASSERT_TRUE(QFile::exists(kf8Half)) << "split failed";
    EXPECT_TRUE(mobitool({kf8Half}).contains("Mobi version: 8"));
    QTemporaryDir halfCover;
    mobitool({"-c", "-o", halfCover.path(), kf8Half});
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
    expectNothingLost(book, azw3, false);
}

TEST(MobiWriter, WholeBooksKeepEveryChapter)
{
    if (!haveCorpus())
        GTEST_SKIP() << kNoCorpus;
    if (!haveMobitool())
        GTEST_SKIP() << "mobitool (libmobi-tools) not installed";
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
    const std::vector<FlatNavPoint> flat = FlattenToc(toc, 5);
    const struct {
        const char *label;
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
    const Mobi6Text text(book, toc);
    const QByteArray html = text.Whole();
    EXPECT_EQ(quint32(html.size()), text.length());
    ASSERT_EQ(text.pageStart().size(), 4u);
    for (int i = 0; i < 3; ++i) {
        const QByteArray at = QByteArray::number(text.pageStart()[size_t(i)]).rightJustified(10, '0');
        EXPECT_TRUE(html.contains("filepos=" + at + ">")) << i;
        EXPECT_TRUE(html.mid(text.pageStart()[size_t(i)]).startsWith(book.pages[i].body)) << i;
    }
    const QByteArray contents = QByteArray::number(text.tocPageStart()).rightJustified(10, '0');
    EXPECT_TRUE(html.contains("<reference type=\"toc\" title=\"目录\" filepos=" + contents));
}

// ---- failures ----------------------------------------------------------------

TEST(MobiWriter, FailuresHaveTheirStatus)
{
    QTemporaryDir dir;
    MobiBook book;
    EXPECT_EQ(ReadPackageFolder(dir.path(), book), MobiStatus::PackageUnreadable);

    writeBytes(dir.filePath("content.opf"),
               "<package><manifest><item id=\"p\" href=\"Html_0.html\" media-type=\"application/xhtml+xml\"/>"
               "</manifest><spine toc=\"ncx\"><itemref idref=\"p\"/></spine></package>");
    EXPECT_EQ(ReadPackageFolder(dir.path(), book), MobiStatus::PageUnreadable);

    MobiStatus status = MobiStatus::Ok;
    EXPECT_TRUE(BuildMobi(MobiBook{}, MobiFlavour::Joint, &status).isEmpty());
    EXPECT_EQ(status, MobiStatus::NoPages);

    book = MobiBook{};
    book.pages << MobiPage{"p", "<p>x</p>", {}};
    EXPECT_EQ(WriteMobiFile(book, MobiFlavour::Azw3, dir.filePath("no/such/folder/book.azw3")),
              MobiStatus::WriteFailed);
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
    for (const MobiNavPoint &v : book.toc)
        for (const MobiNavPoint &c : v.children)
            expected << c.label;

    const QList<QByteArray> records = pdbRecords(BuildMobi(book, MobiFlavour::Joint));
    ASSERT_FALSE(records.isEmpty());
    int kf8 = -1;
    for (int i = 0; i < records.size(); ++i)
        if (records[i] == "BOUNDARY")
            kf8 = i + 1;
    ASSERT_GT(kf8, 0);
    EXPECT_EQ(ncxLabels(records, 0), expected);
    EXPECT_EQ(ncxLabels(records, kf8), expected);
}

// ---- what Kindle devices look at ---------------------------------------------

TEST(KindleHeaders, PersonalDocumentByDefaultWithAnIdentifierThatSurvivesReconversion)
{
    const struct {
        KindleDocType type;
        const char *cde;
    } cases[] = {{KindleDocType::PersonalDocument, "PDOC"}, {KindleDocType::Ebook, "EBOK"}};
    EXPECT_EQ(MobiBook{}.docType, KindleDocType::PersonalDocument);
    for (const auto &c : cases) {
        for (MobiFlavour flavour : {MobiFlavour::Joint, MobiFlavour::Azw3}) {
            MobiBook book = smallBook();
            book.docType = c.type;
            const QList<QByteArray> records = pdbRecords(BuildMobi(book, flavour));
            const QList<int> parts = partStarts(records);
            ASSERT_EQ(parts.size(), flavour == MobiFlavour::Joint ? 2 : 1);
            for (int part : parts) {
                const auto exth = exthOf(records[part]);
                EXPECT_EQ(exth.values(501), QList<QByteArray>{c.cde});
                const QString id = StableBookId(book.title, book.author);
                EXPECT_EQ(exth.value(113), id.toUtf8());
                EXPECT_EQ(exth.value(112), "urn:uuid:" + id.toUtf8());
            }
        }
    }
    // The same title and author give the same identifier on every run (and
    // the same unique id in the header); another author another one.
    const QList<QByteArray> once = pdbRecords(BuildMobi(smallBook(), MobiFlavour::Joint));
    const QList<QByteArray> again = pdbRecords(BuildMobi(smallBook(), MobiFlavour::Joint));
    MobiBook other = smallBook();
    other.author = "别人";
    const QList<QByteArray> otherRecords = pdbRecords(BuildMobi(other, MobiFlavour::Joint));
    EXPECT_EQ(exthOf(once[0]).value(113), exthOf(again[0]).value(113));
    EXPECT_EQ(be(once[0], 32, 4), be(again[0], 32, 4));
    EXPECT_NE(exthOf(once[0]).value(113), exthOf(otherRecords[0]).value(113));
    EXPECT_NE(be(once[0], 32, 4), be(otherRecords[0], 32, 4));
    EXPECT_EQ(StableBookId(" 小书 ", "某人"), StableBookId("小书", "某人"));
    EXPECT_TRUE(QUuid::fromString(StableBookId("小书", "某人")).version() == QUuid::Sha1);
}

TEST(KindleHeaders, ReadersSeeThePersonalDocumentAndItsIdentifier)
{
    if (!haveMobitool())
        GTEST_SKIP() << "mobitool (libmobi-tools) not installed";
    QTemporaryDir dir;
    const MobiBook book = smallBook();
    const QString mobi = writeTemp(dir, book, MobiFlavour::Joint, "book.mobi");
    for (const QStringList &args : {QStringList{"-i", mobi}, QStringList{"-7", "-i", mobi}}) {
        const QString meta = mobitool(args);
        EXPECT_TRUE(meta.contains(QRegularExpression("(CDE|cde|[Dd]ocument).*PDOC"))) << meta.toStdString();
        EXPECT_TRUE(meta.contains(StableBookId(book.title, book.author))) << meta.toStdString();
    }
}

TEST(KindleHeaders, BookWithoutPicturesNamesItsFirstImageAfterTheIndexes)
{
    MobiBook book = smallBook();
    ASSERT_TRUE(book.cover.isEmpty());
    const QList<QByteArray> records = pdbRecords(BuildMobi(book, MobiFlavour::Joint));
    for (int part : partStarts(records)) {
        SCOPED_TRACE(part);
        const quint32 firstImage = be(records[part], 108, 4);
        ASSERT_NE(firstImage, 0xFFFFFFFFu);
        // Past the text and every index: nothing before it is a picture,
        // and the record it names is one of the part's closing records.
        const quint32 ncx = be(records[part], 244, 4);
        EXPECT_GT(firstImage, ncx);
        const QByteArray &named = records[part + int(firstImage)];
        EXPECT_TRUE(named.startsWith("FLIS") || named.startsWith("FDST") || named == "BOUNDARY")
            << named.left(8).toStdString();
    }
    if (!haveMobitool())
        GTEST_SKIP() << "mobitool (libmobi-tools) not installed";
    QTemporaryDir dir;
    const QString mobi = writeTemp(dir, book, MobiFlavour::Joint, "bare.mobi");
    mobitool({"-t", "-o", dir.path(), mobi});
    const QString kf8Half = dir.filePath("bare-split.azw3");
    ASSERT_TRUE(QFile::exists(kf8Half)) << "the splitter refused the file";
    EXPECT_TRUE(mobitool({kf8Half}).contains("Mobi version: 8"));
    EXPECT_TRUE(QFile::exists(dir.filePath("bare-split.mobi")));
}

namespace {

// The markers of a JPEG stream up to its first scan.
QList<quint8> jpegMarkers(const QByteArray &jpeg)
{
    QList<quint8> markers;
    qsizetype at = 2;
    while (at + 4 <= jpeg.size() && quint8(jpeg[at]) == 0xFF) {
        const quint8 marker = quint8(jpeg[at + 1]);
        markers << marker;
        if (marker == 0xDA)
            break;
        at += 2 + be(jpeg, at + 2, 2);
    }
    return markers;
}

} // namespace

TEST(KindleHeaders, BuiltinConverterStoresJpegCoversAndFilesTheBookAsTheSettingSays)
{
    const struct {
        const char *ini;
        const char *cde;
    } cases[] = {{"", "PDOC"}, {"[system]\nKindleType=EBOK\n", "EBOK"}, {"[system]\nKindleType=pdoc\n", "PDOC"}};
    PackagedBook book;
    packageText(dataPath("hongloumeng_gbk_crlf.txt"), book);
    // A cover with transparent parts, as pictures from the web come.
    QImage cover(500, 800, QImage::Format_ARGB32);
    cover.fill(Qt::transparent);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 500; ++x)
            cover.setPixel(x, y, qRgba(200, 30, 30, 255));
    ASSERT_TRUE(SaveCoverFile(cover, book.folder + "cover.png"));

    for (const auto &c : cases) {
        SCOPED_TRACE(c.ini);
        SettingsFolder settings;
        writeBytes(settings.file("Kavor.ini"), c.ini);
        ConverterTask task;
        task.stagingDir = book.folder;
        task.workDir = settings.dir.path();
        task.mobiPath = settings.file("book.mobi");
        MakeBuiltinConverter(false)->Run(task, {});
        const QList<QByteArray> records = pdbRecords(readAll(task.mobiPath));
        ASSERT_FALSE(records.isEmpty());
        const auto exth = exthOf(records[0]);
        EXPECT_EQ(exth.value(501), QByteArray(c.cde));
        const int firstImage = int(be(records[0], 108, 4));
        const QByteArray coverRecord = records[firstImage + int(be(exth.value(201), 0, 4))];
        const QByteArray thumbRecord = records[firstImage + int(be(exth.value(202), 0, 4))];
        for (const QByteArray &jpeg : {coverRecord, thumbRecord}) {
            ASSERT_TRUE(jpeg.startsWith("\xFF\xD8\xFF\xE0")) << jpeg.left(4).toHex().toStdString();
            EXPECT_EQ(jpeg.mid(6, 5), QByteArray("JFIF\0", 5));
            const QList<quint8> markers = jpegMarkers(jpeg);
            EXPECT_FALSE(markers.contains(0xE1)) << "an EXIF block";
            EXPECT_TRUE(markers.contains(0xC0)) << "not baseline";
            EXPECT_FALSE(markers.contains(0xC2)) << "progressive";
        }
        const QImage stored = QImage::fromData(coverRecord);
        EXPECT_EQ(stored.size(), QSize(500, 800));
        EXPECT_GT(QColor(stored.pixel(250, 600)).lightness(), 240) << "transparency not on white";
        EXPECT_GT(QColor(stored.pixel(250, 200)).red(), 180);
        EXPECT_EQ(QImage::fromData(thumbRecord).height(), 330);
        if (!haveMobitool())
            continue;
        QTemporaryDir dumped;
        mobitool({"-c", "-o", dumped.path(), task.mobiPath});
        EXPECT_EQ(readAll(dumped.filePath("book_cover.jpg")), coverRecord);
        EXPECT_TRUE(mobitool({"-i", task.mobiPath}).contains(c.cde));
    }
}

TEST(KindleHeaders, IndexHeadersAndSkeletonEntriesAsKindlegenWritesThem)
{
    const QList<QByteArray> records = pdbRecords(BuildMobi(smallBook(), MobiFlavour::Joint));
    const QList<int> parts = partStarts(records);
    ASSERT_EQ(parts.size(), 2);
    // MOBI 6: the NCX; KF8: NCX, fragments, skeletons, guide.
    const struct {
        int part;
        int headerOffset;
    } indexes[] = {{0, 244}, {1, 244}, {1, 248}, {1, 252}, {1, 260}};
    for (const auto &i : indexes) {
        SCOPED_TRACE(i.headerOffset);
        const int base = parts[i.part];
        const QByteArray &head = records[base + int(be(records[base], i.headerOffset, 4))];
        ASSERT_TRUE(head.startsWith("INDX"));
        EXPECT_EQ(be(head, 4, 4), 192u);
        EXPECT_EQ(be(head, 12, 4), 0u);
        EXPECT_EQ(be(head, 16, 4), 2u);
        EXPECT_EQ(be(head, 180, 4), 192u);
        EXPECT_EQ(head.mid(192, 4), "TAGX");
    }
    // Skeleton entries: the fragment count twice, start and length twice,
    // and together they tile the text's files.
    const int kf8 = parts[1];
    const std::vector<DecodedEntry> skeletons = decodeIndex(records, kf8 + int(be(records[kf8], 252, 4)));
    const std::vector<DecodedEntry> fragments = decodeIndex(records, kf8 + int(be(records[kf8], 248, 4)));
    ASSERT_EQ(skeletons.size(), 5u);   // the contents page and four chapters
    quint32 at = 0;
    size_t fragment = 0;
    for (size_t i = 0; i < skeletons.size(); ++i) {
        const DecodedEntry &e = skeletons[i];
        EXPECT_EQ(e.label, "SKEL" + QByteArray::number(qulonglong(i)).rightJustified(10, '0'));
        EXPECT_EQ(e.control, 0x0A);
        ASSERT_EQ(e.values.value(1).size(), 2);
        EXPECT_EQ(e.values.value(1)[0], e.values.value(1)[1]);
        const QList<quint32> geometry = e.values.value(6);
        ASSERT_EQ(geometry.size(), 4);
        EXPECT_EQ(geometry.mid(0, 2), geometry.mid(2, 2));
        EXPECT_EQ(geometry[0], at);
        at += geometry[1];
        for (quint32 f = 0; f < e.values.value(1)[0]; ++f, ++fragment) {
            ASSERT_LT(fragment, fragments.size());
            EXPECT_EQ(fragments[fragment].values.value(3).value(0), quint32(i));   // its file
            EXPECT_EQ(fragments[fragment].values.value(4).value(0), quint32(fragment));
            at += fragments[fragment].values.value(6).value(1);
        }
    }
    EXPECT_EQ(fragment, fragments.size());
    const QList<QByteArray> fdst = {records[kf8 + int(be(records[kf8], 192, 4))]};
    EXPECT_EQ(at, be(fdst[0], 16, 4)) << "files do not end where the markup flow ends";
}

// ---- the MOBI 6 part ---------------------------------------------------------

namespace {

// A text record's trailing entries taken off from the end, as readers take
// them: first the trailing byte sequence (its size, counted backwards, at
// the very end), then the multibyte bytes with their count.
struct RecordTail {
    QByteArray compressed, multibyte, tbs;
};

RecordTail splitTail(const QByteArray &record, bool hasTbs)
{
    RecordTail t;
    qsizetype end = record.size();
    if (hasTbs) {
        quint32 size = 0;
        for (qsizetype at = end - 1, shift = 0; at >= 0; --at, shift += 7) {
            size |= quint32(quint8(record[at]) & 0x7F) << shift;
            if (quint8(record[at]) & 0x80)
                break;
        }
        t.tbs = record.mid(end - size, size);
        end -= size;
    }
    const int extra = quint8(record[end - 1]) & 3;
    t.multibyte = record.mid(end - 1 - extra, extra);
    t.compressed = record.left(end - 1 - extra);
    return t;
}

} // namespace

TEST(Mobi6Part, TrailingByteSequencesNameTheEntriesOfEachRecord)
{
    // 卷 [0, 20000) with 第一章 [0, 3000), 第二章 [3000, 15000), 第三章
    // [15000, 20000), in index order; text records of 4096 bytes.
    const std::vector<TbsEntry> entries{{0, 20000, 0}, {0, 3000, 1}, {3000, 12000, 1}, {15000, 5000, 1}};
    const std::vector<QByteArray> tbs = TrailingByteSequences(entries, 24000);
    const char *expected[] = {
        "86800384",   // 卷 starts, 第一章 lies in it, 第二章 starts: from entry 0, 3 entries
        "938080 84",  // 第二章 covers the record: entry 2, spanned
        "938080 84",
        "968002 84",  // 第二章 ends, 第三章 starts: from entry 2, 2 entries
        "868002 84",  // 第三章 and 卷 end: from entry 0, 2 entries
        "81",         // after the contents: nothing
    };
    ASSERT_EQ(tbs.size(), std::size(expected));
    for (size_t r = 0; r < tbs.size(); ++r)
        EXPECT_EQ(tbs[r].toHex(), QByteArray(expected[r]).replace(" ", "")) << "record " << r;

    // One entry starting in a record, nothing else: type 2.
    const std::vector<QByteArray> single = TrailingByteSequences({{5000, 10000, 0}}, 16000);
    EXPECT_EQ(single[0].toHex(), "81");
    EXPECT_EQ(single[1].toHex(), "828083");
}

TEST(Mobi6Part, EveryTextRecordCarriesItsSequenceAndDecodesWhole)
{
    const MobiBook book = smallBook(40);
    const QList<QByteArray> records = pdbRecords(BuildMobi(book, MobiFlavour::Joint));
    const QList<int> parts = partStarts(records);
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(be(records[0], 240, 4), 3u);       // multibyte bytes and trailing byte sequences
    EXPECT_EQ(be(records[parts[1]], 240, 4), 1u);   // KF8: multibyte bytes only
    const quint32 textLength = be(records[0], 4, 4);
    const int textRecords = int(be(records[0], 8, 2));
    ASSERT_GT(textRecords, 1);
    QByteArray text;
    for (int r = 1; r <= textRecords; ++r) {
        const RecordTail t = splitTail(records[r], true);
        EXPECT_FALSE(t.tbs.isEmpty()) << r;
        const QByteArray plain = PalmDocDecompress(t.compressed);
        if (r < textRecords)
            EXPECT_EQ(plain.size(), 4096) << r;
        text += plain;
    }
    EXPECT_EQ(quint32(text.size()), textLength);
    EXPECT_TRUE(QString::fromUtf8(text).contains("第40章"));
}

TEST(Mobi6Part, StylesheetRulesBecomeMobi6Markup)
{
    const struct {
        const char *css;
        const char *body;
        const char *mobi6;
    } cases[] = {
        {"p {\n font-size: 1em;\n margin:0em auto;  line-height:1.2em;border:0pt;\n}", "<p>\u3000\u3000正文</p>",
         "<p height=\"0pt\" width=\"0pt\">\u3000\u3000正文</p>"},
        {"strong{ font-size:1.5em; }", " <div><strong>题</strong></div> ",
         " <div><font size=\"5\"><strong>题</strong></font></div> "},
        {".softbreak {\n text-align: center;\n margin: 0.5em 0 1em\n}", "<p class=\"softbreak\"> </p>",
         "<p class=\"softbreak\" align=\"center\" height=\"0.5em\" width=\"0pt\"> </p>"},
        {"p { font-size: 0.8em }", "<p>小<br/>字</p>", "<p width=\"0pt\"><font size=\"2\">小<br/>字</font></p>"},
        {"h2 { text-align: center; text-indent: 2em } /* p { font-size: 3em } */", "<h2>x</h2><p>y</p>",
         "<h2 align=\"center\" width=\"2em\">x</h2><p width=\"0pt\">y</p>"},
        {"p.note, .aside { margin-top: 1em; font-size: 120% }", "<p class=\"note\">n</p><div class=\"aside\">a</div>",
         "<p class=\"note\" height=\"1em\" width=\"0pt\"><font size=\"4\">n</font></p>"
         "<div class=\"aside\" height=\"1em\"><font size=\"4\">a</font></div>"},
    };
    for (const auto &c : cases) {
        QByteArray out;
        AppendMobi6Page(out, QByteArray(c.body), Mobi6Styles(QByteArray(c.css)));
        EXPECT_EQ(QString::fromUtf8(out), QString::fromUtf8(c.mobi6)) << c.css;
    }
}

TEST(Mobi6Part, ReadersFindTheMobi6MarkupAndKf8KeepsItsCss)
{
    if (!haveMobitool())
        GTEST_SKIP() << "mobitool (libmobi-tools) not installed";
    PackagedBook book;
    packageText(dataPath("hongloumeng_gbk_crlf.txt"), book);   // titles 1.2em, paragraphs 1em, spacing 0
    const QString mobi = writeBook(book, MobiFlavour::Joint, "book.mobi");
    QTemporaryDir old, kf8;
    mobitool({"-7", "-d", "-o", old.path(), mobi});
    mobitool({"-d", "-o", kf8.path(), mobi});
    QDirIterator oldText(old.path(), {"*.rawml"}, QDir::Files, QDirIterator::Subdirectories);
    QDirIterator newText(kf8.path(), {"*.rawml"}, QDir::Files, QDirIterator::Subdirectories);
    ASSERT_TRUE(oldText.hasNext() && newText.hasNext());
    const QByteArray mobi6 = readAll(oldText.next()), kf8Text = readAll(newText.next());
    EXPECT_TRUE(mobi6.contains("<div><font size=\"4\"><strong>"));
    EXPECT_TRUE(mobi6.contains("<p height=\"0pt\" width=\"0pt\">\xe3\x80\x80\xe3\x80\x80"));
    EXPECT_TRUE(mobi6.contains("<p class=\"softbreak\" align=\"center\" height=\"0.5em\" width=\"0pt\">"));
    EXPECT_FALSE(kf8Text.contains("<font"));
    EXPECT_TRUE(kf8Text.contains("font-size:1.2em"));
}

// ---- the KF8 part ------------------------------------------------------------

TEST(Kf8Part, LongChaptersAreCutIntoFragmentsAtBlockElements)
{
    MobiBook book = smallBook(2);
    QByteArray longBody = "<div><strong>长章</strong></div>";
    for (int i = 0; i < 600; ++i)
        longBody += "\r\n<p>\xe3\x80\x80\xe3\x80\x80" + QString("第%1段，一些文字。").arg(i).repeated(3).toUtf8() + "</p>";
    book.pages[1].body = longBody;
    const std::vector<FlatNavPoint> toc = FlattenToc(book.toc, 2);
    const Kf8Text text(book, toc);
    const QByteArray whole = text.Whole();
    ASSERT_EQ(quint32(whole.size()), text.length());

    const Kf8File &file = text.files()[2];
    ASSERT_GT(file.fragmentCount, longBody.size() / kFragmentSize);
    const QByteArray skeleton = whole.mid(file.start, file.skeletonLength);
    QSet<QByteArray> aids;
    QByteArray rebuilt;
    for (int f = file.firstFragment; f < file.firstFragment + file.fragmentCount; ++f) {
        const Kf8Fragment &frag = text.fragments()[size_t(f)];
        EXPECT_EQ(frag.file, 2);
        EXPECT_LE(frag.length, quint32(kFragmentSize));
        const QByteArray piece = whole.mid(file.start + file.skeletonLength + frag.offset, frag.length);
        // Every fragment begins at a block element that carries its aid.
        static const QRegularExpression start("^\\s*<(p|div) aid=\"([0-9A-V]+)\">");
        const QRegularExpressionMatch m = start.match(QString::fromUtf8(piece));
        EXPECT_TRUE(m.hasMatch()) << piece.left(40).toStdString();
        rebuilt += piece;
        // Fragments go one after the other where the skeleton's body opens.
        EXPECT_EQ(frag.insertAt, file.start + quint32(skeleton.indexOf("</body>")) + frag.offset);
    }
    static const QRegularExpression aid(" aid=\"([0-9A-V]+)\"");
    for (auto it = aid.globalMatch(QString::fromUtf8(rebuilt)); it.hasNext();)
        EXPECT_FALSE(aids.contains(it.next().captured(1).toUtf8())) << "aid used twice";
    static const QRegularExpression anyAid(" aid=\"[0-9A-V]+\"");
    EXPECT_EQ(QString::fromUtf8(rebuilt).remove(anyAid), QString::fromUtf8(longBody));
    EXPECT_TRUE(file.selector.startsWith("P-//*[@aid='"));
    EXPECT_TRUE(skeleton.contains(" aid=\"" + file.selector.mid(12, file.selector.size() - 14) + "\">"));

    if (!haveMobitool())
        GTEST_SKIP() << "mobitool (libmobi-tools) not installed";
    QTemporaryDir dir;
    const QString azw3 = writeTemp(dir, book, MobiFlavour::Azw3, "long.azw3");
    mobitool({"-s", "-o", dir.path(), azw3});
    QDirIterator part(dir.path(), {"part00002.html"}, QDir::Files, QDirIterator::Subdirectories);
    ASSERT_TRUE(part.hasNext());
    EXPECT_EQ(visibleText(bodyOf(readAll(part.next()))), visibleText(longBody));
}

// ---- books of any size -------------------------------------------------------

TEST(BookSize, BooksPastTheRecordLimitAreCutIntoParts)
{
    // Chapters of some 6 KB, so that text records outnumber the fixed ones.
    MobiBook book = smallBook(60);
    for (MobiPage &page : book.pages)
        page.body += "<p>" + QString("一段相当长的文字。").repeated(220).toUtf8() + "</p>";
    QTemporaryDir dir;
    const QString path = dir.filePath("book.mobi");
    MobiStatus status = MobiStatus::Ok;
    const qsizetype whole = pdbRecords(BuildMobi(book, MobiFlavour::Joint, &status)).size();
    ASSERT_EQ(status, MobiStatus::Ok);
    // A limit that the whole book passes, so that it comes as parts.
    const qsizetype limit = whole * 2 / 3;
    const MobiWriteResult result = WriteMobiFiles(book, MobiFlavour::Joint, path, limit);
    ASSERT_EQ(result.status, MobiStatus::Ok);
    ASSERT_GE(result.files.size(), 2);
    EXPECT_FALSE(QFile::exists(path));
    QStringList chapters;
    for (qsizetype i = 0; i < result.files.size(); ++i) {
        EXPECT_EQ(QFileInfo(result.files[i]).fileName(), QString("book (%1).mobi").arg(i + 1));
        const QList<QByteArray> records = pdbRecords(readAll(result.files[i]));
        EXPECT_LE(records.size(), limit);
        const QList<int> parts = partStarts(records);
        ASSERT_EQ(parts.size(), 2);
        EXPECT_EQ(QString::fromUtf8(exthOf(records[0]).value(503)), QString("小书 (%1)").arg(i + 1));
        for (const QString &label : ncxLabels(records, parts[1]))
            if (label.startsWith("第") && label.endsWith("章"))
                chapters << label;
    }
    QStringList expected;
    for (int c = 0; c < 60; ++c)
        expected << QString("第%1章").arg(c + 1);
    EXPECT_EQ(chapters, expected) << "every chapter once, in order, over the parts";
    // One file where the book fits; and the single-file call refuses at once.
    EXPECT_EQ(WriteMobiFiles(book, MobiFlavour::Joint, path).files, QStringList{path});
    EXPECT_EQ(WriteMobiFile(book, MobiFlavour::Joint, dir.filePath("other.mobi")), MobiStatus::Ok);

    if (!haveMobitool())
        GTEST_SKIP() << "mobitool (libmobi-tools) not installed";
    for (const QString &file : result.files)
        EXPECT_TRUE(mobitool({file}).contains("Mobi version: 8")) << file.toStdString();
}
