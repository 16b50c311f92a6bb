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
