#include "mobi_test_support.h"

#include "cover/cover.h"
#include "epub/package_writer.h"
#include "model/outline.h"
#include "model/parameters.h"
#include "text/analysis.h"
#include "text/text_loading.h"
#include "test_support.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <bit>

using namespace kmobi;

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
MobiBook smallBook(int chapters)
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