#include "mobi/mobi_writer.h"

#include "mobi/book_markup.h"
#include "mobi/index_records.h"
#include "mobi/records.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <QUuid>

#include <atomic>
#include <thread>

namespace kmobi {

namespace {

constexpr int kMaxRecords = 0xFFFF;

// Compresses several texts into records on every core.
std::vector<QList<QByteArray>> compressTexts(const std::vector<const QByteArray *> &texts)
{
    struct Job {
        size_t text;
        qsizetype offset;
        qsizetype slot;
    };
    std::vector<Job> jobs;
    std::vector<QList<QByteArray>> out(texts.size());
    for (size_t t = 0; t < texts.size(); ++t) {
        const qsizetype n = (texts[t]->size() + kTextRecordSize - 1) / kTextRecordSize;
        out[t].resize(n);
        for (qsizetype r = 0; r < n; ++r)
            jobs.push_back({t, r * kTextRecordSize, r});
    }
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t j = next++; j < jobs.size(); j = next++)
            out[jobs[j].text][jobs[j].slot] = TextRecord(*texts[jobs[j].text], jobs[j].offset);
    };
    const unsigned helpers = jobs.size() > 64 ? std::max(1u, std::thread::hardware_concurrency()) - 1 : 0;
    std::vector<std::thread> threads;
    for (unsigned h = 0; h < helpers; ++h)
        threads.emplace_back(work);
    work();
    for (std::thread &t : threads)
        t.join();
    return out;
}

QByteArray palmName(const QString &title)
{
    QByteArray name;
    for (QChar c : title) {
        if (name.size() >= 31)
            break;
        name += (c.unicode() < 0x80 && c.isLetterOrNumber()) ? char(c.unicode()) : '_';
    }
    return name.isEmpty() ? QByteArrayLiteral("book") : name;
}

// The MOBI header's language number for the book's language code.
quint32 localeOf(const QString &language)
{
    static const std::pair<const char *, quint32> kLocales[] = {
        {"zh", 4}, {"en", 9}, {"ja", 17}, {"ko", 18}, {"fr", 12}, {"de", 7},
    };
    const QString code = language.section(QLatin1Char('-'), 0, 0).toLower();
    for (const auto &[name, number] : kLocales)
        if (code == QLatin1String(name))
            return number;
    return 0;
}

quint32 bookUid(const MobiBook &book)
{
    const QByteArray digest = QCryptographicHash::hash(StableBookId(book.title, book.author).toUtf8(),
                                                       QCryptographicHash::Sha1);
    return (quint32(quint8(digest[0])) << 24) | (quint32(quint8(digest[1])) << 16) |
           (quint32(quint8(digest[2])) << 8) | quint32(quint8(digest[3]));
}

std::vector<ExthEntry> metadata(const MobiBook &book, int resources)
{
    std::vector<ExthEntry> exth;
    exth.push_back(ExthText(100, book.author));
    if (!book.publisher.isEmpty())
        exth.push_back(ExthText(101, book.publisher));
    if (!book.date.isEmpty())
        exth.push_back(ExthText(106, book.date));
    if (!book.contributor.isEmpty())
        exth.push_back(ExthText(108, book.contributor));
    const QString id = StableBookId(book.title, book.author);
    exth.push_back(ExthText(112, QStringLiteral("urn:uuid:") + id));
    exth.push_back(ExthText(113, id));
    exth.push_back(ExthNumber(125, quint32(resources)));
    if (!book.cover.isEmpty()) {
        exth.push_back(ExthNumber(201, 0));   // cover: the first picture
        exth.push_back(ExthNumber(202, 1));   // thumbnail: the second
        exth.push_back(ExthNumber(203, 0));
    }
    exth.push_back(ExthText(501, book.docType == KindleDocType::Ebook ? QStringLiteral("EBOK")
                                                                      : QStringLiteral("PDOC")));
    exth.push_back(ExthText(503, book.title));
    exth.push_back(ExthText(524, book.language));
    exth.push_back(ExthText(525, QStringLiteral("horizontal-lr")));
    return exth;
}

// Entry labels are hexadecimal numbers of one width, so that their order as
// text is their order as numbers.
QByteArray navLabel(int index, int width)
{
    return QByteArray::number(index, 16).toUpper().rightJustified(width, '0');
}

int labelWidth(size_t count)
{
    int width = 3;
    while ((size_t(1) << (4 * width)) < count)
        ++width;
    return width;
}

QList<QByteArray> mobi6NcxIndex(const std::vector<FlatNavPoint> &toc, const Mobi6Text &text)
{
    CncxStrings strings;
    std::vector<IndexEntry> entries;
    const int width = labelWidth(toc.size());
    for (size_t i = 0; i < toc.size(); ++i) {
        const FlatNavPoint &f = toc[i];
        const quint32 start = text.pageStart[size_t(f.page)];
        const quint32 end = text.pageStart[size_t(f.lastPage) + 1];
        IndexEntry e;
        e.label = navLabel(int(i), width);
        e.values = {{start}, {end - start}, {strings.add(f.label.toUtf8())}, {quint32(f.depth)}, {}, {}, {}};
        if (f.parent >= 0)
            e.values[4] = {quint32(f.parent)};
        if (f.firstChild >= 0) {
            e.values[5] = {quint32(f.firstChild)};
            e.values[6] = {quint32(f.lastChild)};
        }
        entries.push_back(std::move(e));
    }
    return IndexRecords(Mobi6NcxTags(), entries, strings);
}

struct Kf8Indexes {
    QList<QByteArray> fragments, skeletons, ncx, guide;
};

Kf8Indexes kf8Indexes(const MobiBook &book, const std::vector<FlatNavPoint> &toc, const Kf8Text &text)
{
    Kf8Indexes out;
    CncxStrings selectors;
    std::vector<IndexEntry> fragments, skeletons;
    for (size_t i = 0; i < text.files.size(); ++i) {
        const Kf8File &f = text.files[i];
        IndexEntry frag;
        frag.label = QByteArray::number(f.insertAt).rightJustified(10, '0');
        frag.values = {{selectors.add(f.selector)}, {quint32(i)}, {quint32(i)}, {0, f.fragmentLength}};
        fragments.push_back(std::move(frag));
        IndexEntry skel;
        skel.label = "SKEL" + QByteArray::number(qulonglong(i)).rightJustified(10, '0');
        // Each value pair twice, as kindlegen writes them.
        skel.values = {{1, 1}, {f.skeletonStart, f.skeletonLength, f.skeletonStart, f.skeletonLength}};
        skeletons.push_back(std::move(skel));
    }
    out.fragments = IndexRecords(FragmentTags(), fragments, selectors);
    out.skeletons = IndexRecords(SkeletonTags(), skeletons, CncxStrings());

    CncxStrings labels;
    std::vector<IndexEntry> ncx;
    const int width = labelWidth(toc.size());
    for (size_t i = 0; i < toc.size(); ++i) {
        const FlatNavPoint &f = toc[i];
        const Kf8File &first = text.files[size_t(f.page) + 1];
        const Kf8File &last = text.files[size_t(f.lastPage) + 1];
        const quint32 end = last.skeletonStart + last.skeletonLength + last.fragmentLength;
        IndexEntry e;
        e.label = navLabel(int(i), width);
        e.values = {{first.skeletonStart}, {end - first.skeletonStart}, {labels.add(f.label.toUtf8())},
                    {quint32(f.depth)}, {}, {}, {}, {quint32(f.page + 1), 0}};
        if (f.parent >= 0)
            e.values[4] = {quint32(f.parent)};
        if (f.firstChild >= 0) {
            e.values[5] = {quint32(f.firstChild)};
            e.values[6] = {quint32(f.lastChild)};
        }
        ncx.push_back(std::move(e));
    }
    out.ncx = IndexRecords(Kf8NcxTags(), ncx, labels);

    // Guide entries sorted by their type.
    CncxStrings titles;
    std::vector<IndexEntry> guide;
    guide.push_back({"text", {{titles.add(QByteArrayLiteral("start"))}, {1, 0}}});
    guide.push_back({"toc", {{titles.add(book.tocTitle.toUtf8())}, {0, 0}}});
    out.guide = IndexRecords(GuideTags(), guide, titles);
    return out;
}

QList<QByteArray> pictures(const MobiBook &book)
{
    if (book.cover.isEmpty())
        return {};
    return {book.cover, book.thumbnail.isEmpty() ? book.cover : book.thumbnail};
}

// The KF8 part: its record 0 and every record after it. In a joint file the
// pictures stay in the MOBI 6 part before the boundary.
QList<QByteArray> kf8Part(const MobiBook &book, const std::vector<FlatNavPoint> &toc, const Kf8Text &text,
                          const QList<QByteArray> &textRecords, bool joint, quint32 uid)
{
    const QList<QByteArray> pics = pictures(book);
    const Kf8Indexes idx = kf8Indexes(book, toc, text);
    QList<QByteArray> records;
    records << QByteArray();   // record 0, below
    records += textRecords;
    HeaderFacts facts;
    facts.version = 8;
    facts.uid = uid;
    facts.locale = localeOf(book.language);
    facts.textLength = quint32(text.text.size());
    facts.textRecords = quint16(textRecords.size());
    facts.firstNonText = quint32(records.size());
    facts.fragmentIndex = quint32(records.size());
    records += idx.fragments;
    facts.skeletonIndex = quint32(records.size());
    records += idx.skeletons;
    facts.ncxIndex = quint32(records.size());
    records += idx.ncx;
    facts.guideIndex = quint32(records.size());
    records += idx.guide;
    // Pictures go just before the FDST record. A joint file keeps them in
    // its MOBI 6 part but still names this place, as a split file needs it;
    // so does a book without pictures, as splitters refuse "none" here.
    facts.firstImage = quint32(records.size());
    if (!joint)
        records += pics;
    facts.fdstIndex = quint32(records.size());
    facts.fdstCount = 2;
    records << FdstRecord({{0, text.markupLength}, {text.markupLength, quint32(text.text.size())}});
    facts.flisIndex = quint32(records.size());
    records << FlisRecord();
    facts.fcisIndex = quint32(records.size());
    records << FcisRecord(facts.textLength);

    std::vector<ExthEntry> exth = metadata(book, int(pics.size()));
    if (!pics.isEmpty())
        exth.push_back(ExthText(129, QStringLiteral("kindle:embed:0001")));
    records[0] = RecordZero(facts, exth, book.title.toUtf8());
    return records;
}

} // namespace

QString StableBookId(const QString &title, const QString &author)
{
    // A name-based UUID in a namespace of our own.
    static const QUuid kNamespace(QStringLiteral("{6b61766f-722d-4b69-8e64-6c6500000001}"));
    return QUuid::createUuidV5(kNamespace, title.trimmed() + QLatin1Char('\n') + author.trimmed())
        .toString(QUuid::WithoutBraces);
}

QString MobiStatusText(MobiStatus status)
{
    switch (status) {
    case MobiStatus::Ok: return QStringLiteral("完成");
    case MobiStatus::PackageUnreadable: return QStringLiteral("无法读取EPUB配置文件");
    case MobiStatus::PageUnreadable: return QStringLiteral("无法读取页面文件");
    case MobiStatus::NoPages: return QStringLiteral("没有可转换的页面");
    case MobiStatus::BookTooLarge: return QStringLiteral("书太大，超出MOBI格式的记录数上限");
    case MobiStatus::WriteFailed: return QStringLiteral("写入MOBI文件失败，检查工作目录的读写权限和剩余空间");
    }
    return {};
}

namespace {

QList<QByteArray> bookRecords(const MobiBook &book, MobiFlavour flavour, MobiStatus *status)
{
    auto fail = [&](MobiStatus s) {
        *status = s;
        return QList<QByteArray>();
    };
    if (book.pages.isEmpty())
        return fail(MobiStatus::NoPages);
    const bool joint = flavour == MobiFlavour::Joint;
    const std::vector<FlatNavPoint> toc = FlattenToc(book.toc, int(book.pages.size()));
    const quint32 uid = bookUid(book);
    const QList<QByteArray> pics = pictures(book);

    const Kf8Text kf8 = BuildKf8Text(book, toc);
    Mobi6Text mobi6;
    std::vector<const QByteArray *> texts{&kf8.text};
    if (joint) {
        mobi6 = BuildMobi6Text(book, toc);
        texts.push_back(&mobi6.html);
    }
    const std::vector<QList<QByteArray>> compressed = compressTexts(texts);
    if (compressed[0].size() >= kMaxRecords || (joint && compressed[1].size() >= kMaxRecords))
        return fail(MobiStatus::BookTooLarge);

    QList<QByteArray> records;
    if (joint) {
        const QList<QByteArray> &textRecords = compressed[1];
        records << QByteArray();
        records += textRecords;
        HeaderFacts facts;
        facts.uid = uid;
        facts.locale = localeOf(book.language);
        facts.textLength = quint32(mobi6.html.size());
        facts.textRecords = quint16(textRecords.size());
        facts.firstNonText = quint32(records.size());
        facts.ncxIndex = quint32(records.size());
        records += mobi6NcxIndex(toc, mobi6);
        facts.firstImage = quint32(records.size());
        records += pics;
        facts.lastContent = quint32(records.size() - 1);
        facts.flisIndex = quint32(records.size());
        records << FlisRecord();
        facts.fcisIndex = quint32(records.size());
        records << FcisRecord(facts.textLength);
        records << BoundaryRecord();
        std::vector<ExthEntry> exth = metadata(book, int(pics.size()));
        exth.push_back(ExthNumber(121, quint32(records.size())));   // the KF8 record 0
        records[0] = RecordZero(facts, exth, book.title.toUtf8());
    }
    records += kf8Part(book, toc, kf8, compressed[0], joint, uid);
    records << EndOfFileRecord();
    if (records.size() > kMaxRecords)
        return fail(MobiStatus::BookTooLarge);
    *status = MobiStatus::Ok;
    return records;
}

quint32 now()
{
    return quint32(QDateTime::currentSecsSinceEpoch());
}

} // namespace

QByteArray BuildMobi(const MobiBook &book, MobiFlavour flavour, MobiStatus *status)
{
    MobiStatus s = MobiStatus::Ok;
    const QList<QByteArray> records = bookRecords(book, flavour, &s);
    if (status)
        *status = s;
    return s == MobiStatus::Ok ? PalmDatabase(palmName(book.title), records, now()) : QByteArray();
}

MobiStatus WriteMobiFile(const MobiBook &book, MobiFlavour flavour, const QString &path)
{
    MobiStatus status = MobiStatus::Ok;
    const QList<QByteArray> records = bookRecords(book, flavour, &status);
    if (status != MobiStatus::Ok)
        return status;
    // Record by record: the whole file never stands in memory at once.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return MobiStatus::WriteFailed;
    const QByteArray header = PalmDatabaseHeader(palmName(book.title), records, now());
    bool ok = f.write(header) == header.size();
    for (qsizetype i = 0; ok && i < records.size(); ++i)
        ok = f.write(records[i]) == records[i].size();
    if (!ok || !f.commit())
        return MobiStatus::WriteFailed;
    return MobiStatus::Ok;
}

} // namespace kmobi
