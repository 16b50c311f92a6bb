#include "cover/cover.h"
#include "epub/package_writer.h"
#include "mobi/mobi_writer.h"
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
