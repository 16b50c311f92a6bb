// What Kindle devices look at in the files of our writer: the header
// fields byte by byte, and mobitool reading them back where a reader shows
// them.
#include "mobi_test_support.h"

#include "cover/cover.h"
#include "epub/converter.h"
#include "epub/package_writer.h"
#include "mobi/book_markup.h"
#include "mobi/kf8_text.h"
#include "mobi/mobi6_text.h"
#include "mobi/mobi_writer.h"
#include "mobi/palmdoc.h"
#include "mobi/tbs.h"
#include "tbs_reader.h"
#include "test_support.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <QUuid>

#include <algorithm>

using namespace kmobi;

// ---- what Kindle devices look at ---------------------------------------------

TEST(KindleHeaders, PersonalDocumentByDefaultWithAnIdentifierThatSurvivesReconversion)
{
    // Each document type beside the four-letter code that the test expects as the only value of
    // EXTH 501 in every part's header.
    const struct {
        KindleDocType type;
        const char *cde;
    } cases[] = {{KindleDocType::PersonalDocument, "PDOC"}, {KindleDocType::Ebook, "EBOK"}};
    // A book that never sets docType must be filed as a personal document.
    EXPECT_EQ(MobiBook{}.docType, KindleDocType::PersonalDocument);
    for (const auto &c : cases) {
        // Joint output carries two parts, each with its own header record and EXTH block, and Azw3
        // carries one, so the checks below run once per part.
        for (MobiFlavour flavour : {MobiFlavour::Joint, MobiFlavour::Azw3}) {
            MobiBook book = smallBook();
            book.docType = c.type;
            // pdbRecords splits the container into its records, and partStarts gives the record
            // index where each part's header sits.
            const QList<QByteArray> records = pdbRecords(BuildMobi(book, flavour));
            const QList<int> parts = partStarts(records);
            ASSERT_EQ(parts.size(), flavour == MobiFlavour::Joint ? 2 : 1);
            for (int part : parts) {
                const auto exth = exthOf(records[part]);
                // values() rather than value() makes a duplicated 501 record fail too: exactly one
                // is allowed.
                EXPECT_EQ(exth.values(501), QList<QByteArray>{c.cde});
                // The identifier depends on title and author alone, so converting the same book
                // again yields the same 113 and 112 values.
                const QString id = StableBookId(book.title, book.author);
                // EXTH 113 holds the bare identifier, and EXTH 112 holds the same identifier
                // behind a urn:uuid: prefix.
                EXPECT_EQ(exth.value(113), id.toUtf8());
                EXPECT_EQ(exth.value(112), "urn:uuid:" + id.toUtf8());
            }
        }
    }
    // The same title and author give the same identifier on every run (and
    // the same unique id in the header); another author another one.
    const QList<QByteArray> once = pdbRecords(BuildMobi(smallBook(), MobiFlavour::Joint));
    // A second build of an unchanged book, to compare with the first.
    const QList<QByteArray> again = pdbRecords(BuildMobi(smallBook(), MobiFlavour::Joint));
    MobiBook other = smallBook();
    // Only the author differs, which must be enough to change both the identifier and the header's
    // id.
    other.author = "别人";
    const QList<QByteArray> otherRecords = pdbRecords(BuildMobi(other, MobiFlavour::Joint));
    EXPECT_EQ(exthOf(once[0]).value(113), exthOf(again[0]).value(113));
    // The four big-endian bytes at offset 32 of the first header follow the identifier: equal for
    // equal books, different for another author.
    EXPECT_EQ(be(once[0], 32, 4), be(again[0], 32, 4));
    EXPECT_NE(exthOf(once[0]).value(113), exthOf(otherRecords[0]).value(113));
    EXPECT_NE(be(once[0], 32, 4), be(otherRecords[0], 32, 4));
    // Spaces around the title are ignored when the identifier is derived.
    EXPECT_EQ(StableBookId(" 小书 ", "某人"), StableBookId("小书", "某人"));
    // A name-based UUID of the SHA-1 kind, so the same inputs always hash to the same value.
    EXPECT_TRUE(QUuid::fromString(StableBookId("小书", "某人")).version() == QUuid::Sha1);
}

TEST(KindleHeaders, ReadersSeeThePersonalDocumentAndItsIdentifier)
{
    // Everything below needs the external reader, so the test is skipped rather than failed when
    // mobitool is missing.
    if (!haveMobitool())
        GTEST_SKIP() << "mobitool (libmobi-tools) not installed";
    QTemporaryDir dir;
    const MobiBook book = smallBook();
    const QString mobi = writeTemp(dir, book, MobiFlavour::Joint, "book.mobi");
    // Once as mobitool reads the file by default and once with -7, the flag the later tests use to
    // reach the MOBI 6 part, so both parts' metadata is seen.
    for (const QStringList &args : {QStringList{"-i", mobi}, QStringList{"-7", "-i", mobi}}) {
        const QString meta = mobitool(args);
        // The pattern accepts several labels the tool may print before the PDOC code.
        EXPECT_TRUE(meta.contains(QRegularExpression("(CDE|cde|[Dd]ocument).*PDOC"))) << meta.toStdString();
        EXPECT_TRUE(meta.contains(StableBookId(book.title, book.author))) << meta.toStdString();
    }
}

TEST(KindleHeaders, BookWithoutPicturesNamesItsFirstImageAfterTheIndexes)
{
    MobiBook book = smallBook();
    // The helper book has no cover, which is the case under test: a first-image index must still
    // be written.
    ASSERT_TRUE(book.cover.isEmpty());
    const QList<QByteArray> records = pdbRecords(BuildMobi(book, MobiFlavour::Joint));
    for (int part : partStarts(records)) {
        SCOPED_TRACE(part);
        // The value at offset 108 of a part's header is the first picture's record index, counted
        // from that part's own first record.
        const quint32 firstImage = be(records[part], 108, 4);
        // An all-ones value would mean no picture index at all; this test requires a real record
        // number.
        ASSERT_NE(firstImage, 0xFFFFFFFFu);
        // Past the text and every index: nothing before it is a picture,
        // and the record it names is one of the part's closing records.
        const quint32 ncx = be(records[part], 244, 4);
        // The NCX index record number at offset 244 is compared, so the named record lies past the
        // indexes.
        EXPECT_GT(firstImage, ncx);
        // Indexes in the header are relative to the part, so the part's start is added before
        // looking the record up.
        const QByteArray &named = records[part + int(firstImage)];
        // The named record must be one of the closing records (FLIS, FDST, or the BOUNDARY record
        // that separates the two parts), never text or an index.
        EXPECT_TRUE(named.startsWith("FLIS") || named.startsWith("FDST") || named == "BOUNDARY")
            << named.left(8).toStdString();
    }
    if (!haveMobitool())
        GTEST_SKIP() << "mobitool (libmobi-tools) not installed";
    QTemporaryDir dir;
    const QString mobi = writeTemp(dir, book, MobiFlavour::Joint, "bare.mobi");
    // -t asks mobitool to split the joint file; it writes both halves beside each other, named
    // after the input with a -split suffix.
    mobitool({"-t", "-o", dir.path(), mobi});
    const QString kf8Half = dir.filePath("bare-split.azw3");
    // No azw3 half means the reader rejected the file, most likely because of the header checked
    // above.
    ASSERT_TRUE(QFile::exists(kf8Half)) << "the splitter refused the file";
    EXPECT_TRUE(mobitool({kf8Half}).contains("Mobi version: 8"));
    EXPECT_TRUE(QFile::exists(dir.filePath("bare-split.mobi")));
}

namespace {

// The markers of a JPEG stream up to its first scan.
QList<quint8> jpegMarkers(const QByteArray &jpeg)
{
    QList<quint8> markers;
    // Starts at 2, just past the two-byte start-of-image marker.
    qsizetype at = 2;
    // Stops once fewer than four bytes remain or the next byte is not a marker, so a truncated or
    // odd stream ends the list instead of running past the end.
    while (at + 4 <= jpeg.size() && quint8(jpeg[at]) == 0xFF) {
        const quint8 marker = quint8(jpeg[at + 1]);
        markers << marker;
        // 0xDA begins the scan; entropy-coded data follows with no length fields, so walking
        // further would be meaningless.
        if (marker == 0xDA)
            break;
        // The two-byte big-endian segment length counts itself but not the marker, hence the extra
        // 2: an APP0 segment of length 16 at offset 2 puts the next marker at 20.
        at += 2 + be(jpeg, at + 2, 2);
    }
    return markers;
}

} // namespace

TEST(KindleHeaders, BuiltinConverterStoresJpegCoversAndFilesTheBookAsTheSettingSays)
{
    // An empty settings file must give PDOC, EBOK gives EBOK, and a lowercase pdoc still gives
    // PDOC, so the setting is read without regard to case.
    const struct {
        const char *ini;
        const char *cde;
    } cases[] = {{"", "PDOC"}, {"[system]\nKindleType=EBOK\n", "EBOK"}, {"[system]\nKindleType=pdoc\n", "PDOC"}};
    PackagedBook book;
    // packageText turns the sample text into a package folder; the cover below is saved into that
    // folder.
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
        // A fresh settings folder per case, so one case's Kavor.ini never leaks into the next.
        SettingsFolder settings;
        writeBytes(settings.file("Kavor.ini"), c.ini);
        ConverterTask task;
        task.stagingDir = book.folder;
        // The converter is pointed at the settings folder as its work directory, which is where
        // Kavor.ini was just written.
        task.workDir = settings.dir.path();
        task.mobiPath = settings.file("book.mobi");
        MakeBuiltinConverter(false)->Run(task, {});
        const QList<QByteArray> records = pdbRecords(readAll(task.mobiPath));
        ASSERT_FALSE(records.isEmpty());
        const auto exth = exthOf(records[0]);
        EXPECT_EQ(exth.value(501), QByteArray(c.cde));
        // records[0] is the file's first header, so the first-image index here is already
        // absolute.
        const int firstImage = int(be(records[0], 108, 4));
        // EXTH 201 and 202 each hold a four-byte offset from the first picture record, one naming
        // the cover and the other the thumbnail.
        const QByteArray coverRecord = records[firstImage + int(be(exth.value(201), 0, 4))];
        const QByteArray thumbRecord = records[firstImage + int(be(exth.value(202), 0, 4))];
        for (const QByteArray &jpeg : {coverRecord, thumbRecord}) {
            // A JPEG start marker followed at once by an APP0 segment; any other opening fails
            // before the marker walk.
            ASSERT_TRUE(jpeg.startsWith("\xFF\xD8\xFF\xE0")) << jpeg.left(4).toHex().toStdString();
            // Bytes 6 to 10 follow APP0's two-byte length and must be the JFIF identifier with its
            // closing zero.
            EXPECT_EQ(jpeg.mid(6, 5), QByteArray("JFIF\0", 5));
            const QList<quint8> markers = jpegMarkers(jpeg);
            // Only the header segments up to the first scan are inspected: no EXIF block, and a
            // baseline frame rather than a progressive one.
            EXPECT_FALSE(markers.contains(0xE1)) << "an EXIF block";
            EXPECT_TRUE(markers.contains(0xC0)) << "not baseline";
            EXPECT_FALSE(markers.contains(0xC2)) << "progressive";
        }
        const QImage stored = QImage::fromData(coverRecord);
        EXPECT_EQ(stored.size(), QSize(500, 800));
        // (250, 600) lies in the transparent half; a lightness above 240 shows transparency was
        // flattened onto white, not black.
        EXPECT_GT(QColor(stored.pixel(250, 600)).lightness(), 240) << "transparency not on white";
        // (250, 200) lies in the opaque red half, which must stay red after JPEG encoding.
        EXPECT_GT(QColor(stored.pixel(250, 200)).red(), 180);
        // The thumbnail is scaled to a fixed height of 330 pixels.
        EXPECT_EQ(QImage::fromData(thumbRecord).height(), 330);
        // continue rather than skip, so every settings case still runs its header checks when
        // mobitool is missing.
        if (!haveMobitool())
            continue;
        QTemporaryDir dumped;
        // -c dumps the cover as <name>_cover.jpg; it must be byte for byte the record found
        // through EXTH 201.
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
        // The header value is the index's first record, counted from the part's start.
        const QByteArray &head = records[base + int(be(records[base], i.headerOffset, 4))];
        ASSERT_TRUE(head.startsWith("INDX"));
        // Fixed header values checked as one layout; the value at 180 agrees with where the TAGX
        // section starts, right after the 192-byte header.
        EXPECT_EQ(be(head, 4, 4), 192u);
        EXPECT_EQ(be(head, 12, 4), 0u);
        EXPECT_EQ(be(head, 16, 4), 2u);
        EXPECT_EQ(be(head, 180, 4), 192u);
        EXPECT_EQ(head.mid(192, 4), "TAGX");
    }
    // Skeleton entries: the fragment count twice, start and length twice,
    // and together they tile the text's files.
    const int kf8 = parts[1];
    // decodeIndex reads every entry of the index that begins at the given record, giving each
    // entry's label, control byte and tag values.
    const std::vector<DecodedEntry> skeletons = decodeIndex(records, kf8 + int(be(records[kf8], 252, 4)));
    const std::vector<DecodedEntry> fragments = decodeIndex(records, kf8 + int(be(records[kf8], 248, 4)));
    ASSERT_EQ(skeletons.size(), 5u);   // the contents page and four chapters
    // at runs through the KF8 text: each file starts where the last one ended, and it grows by the
    // skeleton length and by each of the file's fragments.
    quint32 at = 0;
    size_t fragment = 0;
    for (size_t i = 0; i < skeletons.size(); ++i) {
        const DecodedEntry &e = skeletons[i];
        // Labels are SKEL plus a ten-digit zero-padded number, so the fourth skeleton is
        // SKEL0000000003.
        EXPECT_EQ(e.label, "SKEL" + QByteArray::number(qulonglong(i)).rightJustified(10, '0'));
        EXPECT_EQ(e.control, 0x0A);
        // Tag 1 carries the fragment count twice, and tag 6 carries start and length twice.
        ASSERT_EQ(e.values.value(1).size(), 2);
        EXPECT_EQ(e.values.value(1)[0], e.values.value(1)[1]);
        const QList<quint32> geometry = e.values.value(6);
        ASSERT_EQ(geometry.size(), 4);
        EXPECT_EQ(geometry.mid(0, 2), geometry.mid(2, 2));
        EXPECT_EQ(geometry[0], at);
        at += geometry[1];
        // The skeleton's fragments must be the next ones in fragment-index order, each naming this
        // file (tag 3) and its own sequence number (tag 4).
        for (quint32 f = 0; f < e.values.value(1)[0]; ++f, ++fragment) {
            ASSERT_LT(fragment, fragments.size());
            EXPECT_EQ(fragments[fragment].values.value(3).value(0), quint32(i));   // its file
            EXPECT_EQ(fragments[fragment].values.value(4).value(0), quint32(fragment));
            at += fragments[fragment].values.value(6).value(1);
        }
    }
    // Every fragment is claimed by exactly one skeleton.
    EXPECT_EQ(fragment, fragments.size());
    // The KF8 header's value at offset 192 names the FDST record; its value at byte 16 is taken as
    // the end of the markup flow.
    const QList<QByteArray> fdst = {records[kf8 + int(be(records[kf8], 192, 4))]};
    EXPECT_EQ(at, be(fdst[0], 16, 4)) << "files do not end where the markup flow ends";
}

// ---- the MOBI 6 part ---------------------------------------------------------

namespace {

// A text record's trailing entries taken off from the end, as readers take
// them: first the trailing byte sequence (its size, counted backwards, at
// the very end), then the multibyte bytes with their count.
struct RecordTail {
    // What is left for PalmDoc decompression, the multibyte bytes, and the trailing byte sequence
    // with its size bytes included.
    QByteArray compressed, multibyte, tbs;
};

// hasTbs must match the header's flags; a record too short for its tail would be read out of
// range, so the input is assumed well formed.
RecordTail splitTail(const QByteArray &record, bool hasTbs)
{
    RecordTail t;
    qsizetype end = record.size();
    if (hasTbs) {
        quint32 size = 0;
        // The size is read backwards, seven bits per byte with the low bits first, and the byte
        // with its top bit set ends it: a final 0x85 alone means 5.
        for (qsizetype at = end - 1, shift = 0; at >= 0; --at, shift += 7) {
            size |= quint32(quint8(record[at]) & 0x7F) << shift;
            if (quint8(record[at]) & 0x80)
                break;
        }
        // The size counts its own bytes as well, so cutting size bytes from the end removes the
        // whole sequence.
        t.tbs = record.mid(end - size, size);
        end -= size;
    }
    // The low two bits of the byte now last give the multibyte count, and that count byte goes
    // too: 0x02 strips three bytes in all.
    const int extra = quint8(record[end - 1]) & 3;
    t.multibyte = record.mid(end - 1 - extra, extra);
    t.compressed = record.left(end - 1 - extra);
    return t;
}

} // namespace

TEST(Mobi6Part, TrailingByteSequencesNestChaptersInTheirVolumes)
{
    // Entries in index order (volumes first, then the chapters of each);
    // text records of 4096 bytes. Each record's bytes as kindlegen writes
    // them: the volume the record begins in, then its chapters counted from
    // it; a volume starting in the record is announced by the last chapter
    // before it.
    const struct {
        // A label for failure messages, the index entries, the text length, and the expected
        // sequence of each 4096-byte text record in hex.
        const char *shape;
        // In the tables, top entries carry 0 and -1 in their last two fields; chapters carry 1 and
        // the index of their volume.
        std::vector<TbsEntry> entries;
        quint32 textLength;
        std::vector<const char *> records;
    } cases[] = {
        {"two volumes, long and short chapters",
         {{100, 19900, 0, -1}, {20000, 10000, 0, -1},
          {100, 2900, 1, 0}, {3000, 12000, 1, 0}, {15000, 5000, 1, 0},
          {20000, 500, 1, 1}, {20500, 500, 1, 1}, {21000, 9000, 1, 1}},
         30000,
         {"82 80 a4 02",         // volume 0 begins: its chapters 2, 3
          "82 80 b1 80",         // inside chapter 3
          "82 80 b1 80",
          "83 80 80 b4 02",      // inside volume 0: chapters 3, 4
          "82 80 c0 b8 c0",      // chapter 4 ends volume 0; volume 1 after chapter 4 with chapter 5
          "8b 80 80 c4 03",      // inside volume 1: chapters 5 to 7
          "8a 80 e1 80",         // inside chapter 7
          "8a 80 e0"}},          // chapter 7 and volume 1 end
        {"a volume ends after five entries: where the next begins",
         {{100, 1900, 0, -1}, {2000, 6000, 0, -1},
          {100, 300, 1, 0}, {400, 400, 1, 0}, {800, 400, 1, 0}, {1200, 400, 1, 0}, {1600, 400, 1, 0},
          {2000, 400, 1, 1}, {2400, 5600, 1, 1}},
         8000,
         {"82 80 a5 05 0f d0 d8 e4 02", "8a 80 f0"}},
        {"the one volume: first entry and count, then groups of ten",
         {{100, 8900, 0, -1}, {100, 4100, 1, 0},
          {4200, 100, 1, 0}, {4300, 100, 1, 0}, {4400, 100, 1, 0}, {4500, 100, 1, 0}, {4600, 100, 1, 0},
          {4700, 100, 1, 0}, {4800, 100, 1, 0}, {4900, 100, 1, 0}, {5000, 100, 1, 0}, {5100, 100, 1, 0},
          {5200, 100, 1, 0}, {5300, 100, 1, 0}, {5400, 3600, 1, 0}},
         9000,
         {"86 80 02",                        // the volume and chapter 1 begin
          "83 80 80 95 09 07 88 94 05",      // chapters 1-9, the next from byte 904; 10-14
          "82 80 01 e0"}},
        {"a chapter that begins on a record's first byte covers the record",
         {{100, 11900, 0, -1}, {100, 3996, 1, 0}, {4096, 7904, 1, 0}},
         12000,
         {"86 80 02", "82 80 a1 80", "82 80 a0"}},
        {"no chapters under the top entries: the flat form",
         {{5000, 10000, 0, -1}},
         16000,
         {"", "82 80", "83 80 80", "82 80"}},
    };
    for (const auto &c : cases) {
        // One sequence per text record: 30000 bytes of text make eight records, which is why the
        // first case lists eight.
        const std::vector<QByteArray> tbs = TrailingByteSequences(c.entries, c.textLength);
        ASSERT_EQ(tbs.size(), c.records.size()) << c.shape;
        for (size_t r = 0; r < tbs.size(); ++r) {
            QByteArray want = QByteArray::fromHex(QByteArray(c.records[r]).replace(" ", ""));
            // The expected bytes get the size byte added: "82 80" is two bytes, so 0x83 follows
            // it, and an empty record still gets 0x81.
            want += char(0x80 | (want.size() + 1));   // its size, itself included
            // Comparing spaced hex makes a failure show which byte differs.
            EXPECT_EQ(tbs[r].toHex(' '), want.toHex(' ')) << c.shape << ", record " << r;
        }
    }
}

namespace {

// A made-up book of volumes with chapters of the given sizes (bytes of
// text), one page each.
MobiBook bookOfVolumes(const std::vector<std::vector<int>> &volumes)
{
    MobiBook book;
    book.title = "卷书";
    book.author = "某人";
    // The page counter runs across volumes, so chapter titles keep counting (第1章, 第2章, …) from one
    // volume to the next.
    int page = 0;
    for (size_t v = 0; v < volumes.size(); ++v) {
        // A volume points at the page of its first chapter.
        MobiNavPoint volume{QString("第%1卷").arg(v + 1), page, {}};
        for (int size : volumes[v]) {
            const QString title = QString("第%1章").arg(page + 1);
            QByteArray body = "<h2>" + title.toUtf8() + "</h2><p>";
            // Padding with three-byte characters until the body reaches the size: for size 60 and
            // 第1章 the heading part is 19 bytes and 14 characters bring it to 61, then </p> makes
            // 65.
            while (body.size() < size)
                body += "\xe6\x96\x87";   // 文
            book.pages << MobiPage{title, body + "</p>", {}};
            volume.children << MobiNavPoint{title, page++, {}};
        }
        book.toc << volume;
    }
    return book;
}

// Both parts: the MOBI 6 part's sequences carry 0 after their first entry,
// the KF8 part's 5, as kindlegen's do. And no KF8 fragment passes 8 KB.
void expectSequencesMatchTheIndex(const QByteArray &file, const char *shape, int minVolumeBoundaries = 0)
{
    const QList<QByteArray> records = pdbRecords(file);
    // The KF8 part is the second part of a joint file.
    const int kf8 = partStarts(records).value(1);
    quint32 longest = 0;
    // Tag 6's second value is each fragment's length; the longest one is kept.
    for (const DecodedEntry &e : decodeIndex(records, kf8 + int(be(records[kf8], 248, 4))))
        longest = std::max(longest, e.values.value(6).value(1));
    EXPECT_GT(longest, 0u) << shape;
    // No fragment may be longer than kFragmentSize.
    EXPECT_LE(longest, quint32(kFragmentSize)) << shape;
    // Part 0 is checked with the MOBI 6 marker and part 1 with the KF8 marker, the two values the
    // helper's comment names.
    for (const auto &[part, marker] : {std::pair{0, kMobi6TbsMarker}, std::pair{1, kKf8TbsMarker}}) {
        // CheckTrailingSequences decodes each text record's sequence against the part's index and
        // reports how many records it read, how many hold a volume boundary, and any mismatches.
        const TbsCheck check = CheckTrailingSequences(file, part, marker);
        EXPECT_GT(check.records, 0) << shape;
        EXPECT_GE(check.volumeBoundaryRecords, minVolumeBoundaries) << shape;
        // Only the count and the first problem are printed, to keep failures readable.
        EXPECT_TRUE(check.problems.isEmpty()) << shape << ", part " << part << ": " << check.problems.size()
                                              << " records, first: " << check.problems.value(0).toStdString();
    }
}

} // namespace

TEST(Mobi6Part, EveryRecordsSequenceNamesWhatTheIndexSays)
{
    // Sizes that put many chapters, and volume ends, into one record, and
    // chapters that cover several.
    std::vector<std::vector<int>> mixed;
    // Twelve volumes with 1 + (v*7)%11 chapters each: 1, 8, 4 and so on.
    for (int v = 0; v < 12; ++v) {
        std::vector<int> chapters;
        for (int c = 0; c < 1 + (v * 7) % 11; ++c)
            chapters.push_back(std::vector<int>{60, 200, 900, 3000, 9000, 20000}[size_t((v + c * 5) % 6)]);
        mixed.push_back(chapters);
    }
    const struct {
        const char *shape;
        MobiBook book;
        // A lower bound on records that hold a volume boundary, passed on to the helper.
        int volumeBoundaries;
    } books[] = {
        {"two volumes of tiny chapters", smallBook(40), 1},
        {"twelve volumes of mixed chapters", bookOfVolumes(mixed), 11},
        {"one volume", bookOfVolumes({{300, 5000, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 9000}}), 2},
        {"volumes of one chapter each", bookOfVolumes({{100}, {100}, {5000}, {100}, {100}, {100}, {100}, {100}}), 2},
    };
    for (const auto &b : books)
        expectSequencesMatchTheIndex(BuildMobi(b.book, MobiFlavour::Joint), b.shape, b.volumeBoundaries);
}

TEST(Mobi6Part, SequencesOfATwentyThousandChapterBookMatchTheIndex)
{
    // Twenty volumes of a thousand chapters each (c/1000 picks the volume).
    std::vector<std::vector<int>> volumes(20);
    for (int c = 0; c < 20000; ++c)
        volumes[size_t(c / 1000)].push_back(40 + (c * 37) % 300);
    // At least 19 records hold a boundary, one for each pair of the twenty volumes.
    expectSequencesMatchTheIndex(BuildMobi(bookOfVolumes(volumes), MobiFlavour::Joint), "20 000 chapters", 19);
}

TEST(Mobi6Part, SequencesOfWholeBooksMatchTheIndex)
{
    // Whole books come from an optional corpus, so the test skips when the corpus is absent.
    if (!haveCorpus())
        GTEST_SKIP() << kNoCorpus;
    const char *files[] = {"hongloumeng_utf8_crlf.txt", "shuihuzhuan_utf8_arabic_hui.txt"};
    for (const char *name : files) {
        SCOPED_TRACE(name);
        PackagedBook book;
        packageText(corpusPath(name), book);
        // The splitter must have found real chapters, or the sequences would test little.
        ASSERT_GT(book.chapters, 10);
        const QString mobi = writeBook(book, MobiFlavour::Joint, "book.mobi");
        expectSequencesMatchTheIndex(readAll(mobi), name);
    }
}

TEST(Mobi6Part, EveryTextRecordCarriesItsSequenceAndDecodesWhole)
{
    const MobiBook book = smallBook(40);
    const QList<QByteArray> records = pdbRecords(BuildMobi(book, MobiFlavour::Joint));
    const QList<int> parts = partStarts(records);
    ASSERT_EQ(parts.size(), 2);
    // Flags value 3 at offset 240 declares both trailing entries on every text record, so every
    // record must carry them.
    EXPECT_EQ(be(records[0], 240, 4), 3u);       // multibyte bytes and trailing byte sequences
    EXPECT_EQ(be(records[parts[1]], 240, 4), 3u);   // the same in the KF8 part
    // The first header gives the uncompressed text length at offset 4 and the two-byte text record
    // count at offset 8.
    const quint32 textLength = be(records[0], 4, 4);
    const int textRecords = int(be(records[0], 8, 2));
    ASSERT_GT(textRecords, 1);
    QByteArray text;
    // Text records follow the header directly, numbered from 1 to the count.
    for (int r = 1; r <= textRecords; ++r) {
        const RecordTail t = splitTail(records[r], true);
        EXPECT_FALSE(t.tbs.isEmpty()) << r;
        // Only the bytes left after the tail is cut away are PalmDoc data; decompressing with the
        // tail still attached would add garbage.
        const QByteArray plain = PalmDocDecompress(t.compressed);
        // Every record but the last holds exactly 4096 bytes of text; the last holds the
        // remainder.
        if (r < textRecords)
            EXPECT_EQ(plain.size(), 4096) << r;
        text += plain;
    }
    EXPECT_EQ(quint32(text.size()), textLength);
    // The last chapter of the forty appears, so the text is whole to its end.
    EXPECT_TRUE(QString::fromUtf8(text).contains("第40章"));
}

TEST(Mobi6Part, StylesheetRulesBecomeMobi6Markup)
{
    // CSS rules, a page body, and the MOBI 6 markup that must come out.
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
        // Mobi6Styles parses the stylesheet, and AppendMobi6Page appends the converted body to
        // out.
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
    // -7 dumps the MOBI 6 part and plain -d the KF8 part, each as raw markup files (.rawml).
    mobitool({"-7", "-d", "-o", old.path(), mobi});
    mobitool({"-d", "-o", kf8.path(), mobi});
    QDirIterator oldText(old.path(), {"*.rawml"}, QDir::Files, QDirIterator::Subdirectories);
    QDirIterator newText(kf8.path(), {"*.rawml"}, QDir::Files, QDirIterator::Subdirectories);
    // Both dumps must contain a raw markup file before their content is compared.
    ASSERT_TRUE(oldText.hasNext() && newText.hasNext());
    const QByteArray mobi6 = readAll(oldText.next()), kf8Text = readAll(newText.next());
    // Titles at 1.2em come out as font size 4 in the MOBI 6 markup.
    EXPECT_TRUE(mobi6.contains("<div><font size=\"4\"><strong>"));
    EXPECT_TRUE(mobi6.contains("<p height=\"0pt\" width=\"0pt\">\xe3\x80\x80\xe3\x80\x80"));
    EXPECT_TRUE(mobi6.contains("<p class=\"softbreak\" align=\"center\" height=\"0.5em\" width=\"0pt\">"));
    // The KF8 text keeps its CSS instead of font tags.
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
    // Files in the KF8 text are numbered with the contents page first, so pages[1] becomes file 2.
    const std::vector<FlatNavPoint> toc = FlattenToc(book.toc, 2);
    const Kf8Text text(book, toc);
    const QByteArray whole = text.Whole();
    // Whole() must give exactly length() bytes, or offsets into it would be wrong.
    ASSERT_EQ(quint32(whole.size()), text.length());

    const Kf8File &file = text.files()[2];
    // More fragments than the body needs at full size, since cuts fall only at block elements.
    ASSERT_GT(file.fragmentCount, longBody.size() / kFragmentSize);
    const QByteArray skeleton = whole.mid(file.start, file.skeletonLength);
    QSet<QByteArray> aids;
    QByteArray rebuilt;
    for (int f = file.firstFragment; f < file.firstFragment + file.fragmentCount; ++f) {
        const Kf8Fragment &frag = text.fragments()[size_t(f)];
        EXPECT_EQ(frag.file, 2);
        EXPECT_LE(frag.length, quint32(kFragmentSize));
        // Fragment bytes follow the file's skeleton, at the fragment's offset.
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
    // With every aid attribute removed, the joined fragments give back the original body exactly:
    // the cutter only adds aids.
    EXPECT_EQ(QString::fromUtf8(rebuilt).remove(anyAid), QString::fromUtf8(longBody));
    // The contents page links to the first fragment of each page's file.
    const QByteArray contents = whole.left(text.files()[1].start);
    // Links name the first fragment as four Base32 characters after kindle:pos:fid:.
    EXPECT_TRUE(contents.contains("kindle:pos:fid:" + Base32(quint32(file.firstFragment), 4) + ":off:"));
    EXPECT_TRUE(contents.contains("kindle:pos:fid:" + Base32(quint32(text.files()[1].firstFragment), 4) + ":off:"));
    EXPECT_TRUE(file.selector.startsWith("P-//*[@aid='"));
    EXPECT_TRUE(skeleton.contains(" aid=\"" + file.selector.mid(12, file.selector.size() - 14) + "\">"));

    if (!haveMobitool())
        GTEST_SKIP() << "mobitool (libmobi-tools) not installed";
    QTemporaryDir dir;
    const QString azw3 = writeTemp(dir, book, MobiFlavour::Azw3, "long.azw3");
    // -s splits the book into HTML parts; part00002.html is file 2, the long page.
    mobitool({"-s", "-o", dir.path(), azw3});
    QDirIterator part(dir.path(), {"part00002.html"}, QDir::Files, QDirIterator::Subdirectories);
    ASSERT_TRUE(part.hasNext());
    // Only visible text is compared, since the split output differs in markup.
    EXPECT_EQ(visibleText(bodyOf(readAll(part.next()))), visibleText(longBody));
}

TEST(Kf8Part, AParagraphLongerThanAFragmentIsCutInsideIt)
{
    MobiBook book = smallBook(2);
    // One paragraph of some 40 KB with entities, inline elements and line
    // breaks, then a short one.
    QByteArray longBody = "<div><strong>长段</strong></div>\r\n<p>\xe3\x80\x80\xe3\x80\x80";
    // 400 sentences inside one paragraph, each with entities, a span and a line break, so any cut
    // inside it risks landing in one of them.
    for (int i = 0; i < 400; ++i)
        longBody += QString("第%1句，文字&amp;符号&lt;记&gt;，<span class=\"em\">强调</span>再写一些。<br/>").arg(i).toUtf8();
    longBody += "</p>\r\n<p>尾。</p>";
    book.pages[1].body = longBody;
    const std::vector<FlatNavPoint> toc = FlattenToc(book.toc, 2);
    const Kf8Text text(book, toc);
    const QByteArray whole = text.Whole();
    const Kf8File &file = text.files()[2];
    ASSERT_GT(file.fragmentCount, longBody.size() / kFragmentSize);

    QByteArray rebuilt;
    std::vector<std::pair<qsizetype, QByteArray>> cuts;   // where each fragment begins in rebuilt, its selector
    for (int f = file.firstFragment; f < file.firstFragment + file.fragmentCount; ++f) {
        const Kf8Fragment &frag = text.fragments()[size_t(f)];
        EXPECT_LE(frag.length, quint32(kFragmentSize));
        // A fragment with no selector of its own falls back to the file's selector.
        cuts.push_back({rebuilt.size(), frag.selector.isEmpty() ? file.selector : frag.selector});
        rebuilt += whole.mid(file.start + file.skeletonLength + frag.offset, frag.length);
    }
    static const QRegularExpression anyAid(" aid=\"[0-9A-V]+\"");
    EXPECT_EQ(QString::fromUtf8(rebuilt).remove(anyAid), QString::fromUtf8(longBody));

    // Every cut lies between characters, outside tags and entities; a piece
    // that begins inside the long paragraph names it.
    const qsizetype paragraph = rebuilt.indexOf("<p aid=\"");
    // The aid is read from just past the 8 characters of <p aid=" up to the next quote.
    const QByteArray paragraphAid = rebuilt.mid(paragraph + 8, rebuilt.indexOf('"', paragraph + 8) - paragraph - 8);
    const qsizetype paragraphEnd = rebuilt.indexOf("</p>", paragraph) + 4;
    int inside = 0;
    for (const auto &[at, selector] : cuts) {
        if (at == 0)
            continue;
        // The byte at the cut must not be a UTF-8 continuation byte (10xxxxxx), so no character is
        // split.
        EXPECT_NE(quint8(rebuilt[at]) & 0xC0, 0x80) << at;
        // The last > before the cut must not come before the last <; when neither exists, both are
        // -1 and the check holds.
        EXPECT_GE(rebuilt.lastIndexOf('>', at - 1), rebuilt.lastIndexOf('<', at - 1)) << at;
        EXPECT_GE(rebuilt.lastIndexOf(';', at - 1), rebuilt.lastIndexOf('&', at - 1)) << at;
        if (at > paragraph && at < paragraphEnd) {
            ++inside;
            EXPECT_EQ(selector, "P-//*[@aid='" + paragraphAid + "']") << at;
        } else {
            EXPECT_EQ(selector, file.selector) << at;
        }
    }
    // The paragraph is several fragments long, so at least four cuts must fall inside it.
    EXPECT_GE(inside, 4);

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
    // The record count with no limit, used to pick limits the book cannot fit.
    const qsizetype whole = pdbRecords(BuildMobi(book, MobiFlavour::Joint, &status)).size();
    ASSERT_EQ(status, MobiStatus::Ok);
    // Limits that the whole book passes, so that it comes as parts: one that
    // its pages' bodies alone pass, and one that only the laid-out book does.
    for (const qsizetype limit : {whole * 2 / 3, whole - 1}) {
        SCOPED_TRACE(limit);
        // WriteMobiFiles is given the record limit and returns the files it wrote.
        const MobiWriteResult result = WriteMobiFiles(book, MobiFlavour::Joint, path, limit);
        ASSERT_EQ(result.status, MobiStatus::Ok);
        ASSERT_GE(result.files.size(), 2);
        // Once the book is cut, nothing is written under the plain path.
        EXPECT_FALSE(QFile::exists(path));
        QStringList chapters;
        for (qsizetype i = 0; i < result.files.size(); ++i) {
            // Parts are named after the path with (1), (2)… before the extension.
            EXPECT_EQ(QFileInfo(result.files[i]).fileName(), QString("book (%1).mobi").arg(i + 1));
            const QList<QByteArray> records = pdbRecords(readAll(result.files[i]));
            EXPECT_LE(records.size(), limit);
            const QList<int> parts = partStarts(records);
            ASSERT_EQ(parts.size(), 2);
            // EXTH 503 carries the title with the part number.
            EXPECT_EQ(QString::fromUtf8(exthOf(records[0]).value(503)), QString("小书 (%1)").arg(i + 1));
            // Only labels shaped 第…章 are kept, which leaves out the volume and contents entries of
            // each part's NCX.
            for (const QString &label : ncxLabels(records, parts[1]))
                if (label.startsWith("第") && label.endsWith("章"))
                    chapters << label;
        }
        QStringList expected;
        for (int c = 0; c < 60; ++c)
            expected << QString("第%1章").arg(c + 1);
        EXPECT_EQ(chapters, expected) << "every chapter once, in order, over the parts";
        if (haveMobitool())
            for (const QString &file : result.files)
                EXPECT_TRUE(mobitool({file}).contains("Mobi version: 8")) << file.toStdString();
        // Removed, so the next limit's run starts with no parts left over.
        for (const QString &file : result.files)
            QFile::remove(file);
    }
    // One file where the book fits; and the single-file call refuses at once.
    EXPECT_EQ(WriteMobiFiles(book, MobiFlavour::Joint, path).files, QStringList{path});
    EXPECT_EQ(WriteMobiFile(book, MobiFlavour::Joint, dir.filePath("other.mobi")), MobiStatus::Ok);
}

// A vertical book says so in both parts (EXTH 525, 527), and the blurb of
// the package reaches the Kindle files (EXTH 103).
TEST(KindleHeaders, WritingModeAndBlurbFromThePackage)
{
    const struct {
        bool vertical;
        const char *mode;
        const char *direction;   // empty: no EXTH 527
    } cases[] = {{false, "horizontal-lr", ""}, {true, "vertical-rl", "rtl"}};
    for (const auto &c : cases) {
        QTemporaryDir dir;
        TBookPram b;
        b.BookName = "小书";
        b.ZZName = "某人";
        b.Space = 3;
        // Two chapter titles, each followed by one line of text.
        QStringList lines{"第一章 开始", "他走了。", "第二章 回来", "他回来了。"};
        TocDocument toc{TocVolume{EncodeName("正文"), -1, 1,
                                  {TocChapter{EncodeName("第一章 开始"), 0, 2, 1}, TocChapter{EncodeName("第二章 回来"), 2, 4, 2}}}};
        EpubOptions o;
        o.epub3 = true;
        o.vertical = c.vertical;
        o.description = "一段简介。";
        const QString folder = dir.path() + "/";
        // The EPUB package is written first, then read back into a MobiBook, so the values travel
        // through the package folder to the Kindle file.
        ASSERT_EQ(WriteEpubPackage(folder, toc, lines, b, o), 0);
        MobiBook book;
        ASSERT_EQ(ReadPackageFolder(folder, book), MobiStatus::Ok);
        const QList<QByteArray> records = pdbRecords(BuildMobi(book, MobiFlavour::Joint));
        for (int part : partStarts(records)) {
            const auto exth = exthOf(records[part]);
            // Horizontal books get horizontal-lr and vertical books vertical-rl, in both parts.
            EXPECT_EQ(exth.value(525), QByteArray(c.mode)) << c.vertical;
            EXPECT_EQ(exth.value(527), QByteArray(c.direction)) << c.vertical;
            EXPECT_EQ(exth.value(103), QStringLiteral("一段简介。").toUtf8());
        }
    }
}
