/*
 * Lays out every record of a Kindle book, in one or two parts, before any text is compressed: each
 * part's record 0 with its header and EXTH metadata, its count of text records, and every record
 * after them. The constructor flattens the contents once. It always builds the KF8 text and builds
 * the MOBI 6 text only for a joint file. It plans the MOBI 6 part first, then the KF8 part. Each
 * planner derives contents spans from its text and turns them into trailing byte sequences and
 * index records. It notes each record's number in HeaderFacts as it appends that record, so the
 * header and the layout stay in step.
 */
#include "mobi/book_plan.h"

#include "mobi/index_records.h"
#include "mobi/records.h"
#include "mobi/tbs.h"

#include <QCryptographicHash>

namespace kmobi {

namespace {

// The MOBI header's language number for the book's language code: the
// language in the low ten bits, the region or script above them (Windows
// language identifiers). Chinese by script: 0x0804 simplified (PRC), 0x0404
// traditional (Taiwan), 0x0C04 Hong Kong.
quint32 localeOf(const QString &language)
{
    // This table is tried before the language-only table so that region and script tags get their
    // own number. A tag matches a name exactly, or as that name followed by '-'. "zh-hant-hk" is
    // listed before "zh-hant" so that it is not taken by the shorter prefix.
    static const std::pair<const char *, quint32> kChinese[] = {
        {"zh-hans", 0x0804}, {"zh-cn", 0x0804}, {"zh-sg", 0x1004}, {"zh-hant-hk", 0x0C04},
        {"zh-hk", 0x0C04},   {"zh-hant", 0x0404}, {"zh-tw", 0x0404},
    };
    const QString tag = language.trimmed().toLower();
    for (const auto &[name, number] : kChinese)
        if (tag == QLatin1String(name) || tag.startsWith(QLatin1String(name) + QLatin1Char('-')))
            return number;
    static const std::pair<const char *, quint32> kLocales[] = {
        {"zh", 4}, {"en", 9}, {"ja", 17}, {"ko", 18}, {"fr", 12}, {"de", 7},
    };
    // Otherwise only the part before the first '-' counts, so "en-GB" gives 9. An unknown code
    // gives 0.
    const QString code = language.section(QLatin1Char('-'), 0, 0).toLower();
    for (const auto &[name, number] : kLocales)
        if (code == QLatin1String(name))
            return number;
    return 0;
}

quint32 bookUid(const MobiBook &book)
{
    // The UID is the first four bytes of the SHA-1 of the stable id, read big-endian, so the same
    // title and author give the same UID.
    const QByteArray digest = QCryptographicHash::hash(StableBookId(book.title, book.author).toUtf8(),
                                                       QCryptographicHash::Sha1);
    return (quint32(quint8(digest[0])) << 24) | (quint32(quint8(digest[1])) << 16) |
           (quint32(quint8(digest[2])) << 8) | quint32(quint8(digest[3]));
}

qsizetype textRecordsFor(quint32 length)
{
    // Rounds up, so a length one byte past a multiple of kTextRecordSize needs one more record. A
    // length of 0 gives 0 records.
    return (qsizetype(length) + kTextRecordSize - 1) / kTextRecordSize;
}

// EXTH entries come out in the order pushed. The optional ones are added only when their field is
// non-empty. The cover entries name pictures by their position in the list that pictures()
// returns.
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
    if (!book.description.isEmpty())
        exth.push_back(ExthText(103, book.description));
    exth.push_back(ExthText(525, book.vertical ? QStringLiteral("vertical-rl") : QStringLiteral("horizontal-lr")));
    if (book.vertical)
        exth.push_back(ExthText(527, QStringLiteral("rtl")));
    return exth;
}

// Entry labels are hexadecimal numbers of one width, so that their order as
// text is their order as numbers.
QByteArray navLabel(int index, int width)
{
    // e.g. index 26 with width 3 gives "01A".
    return QByteArray::number(index, 16).toUpper().rightJustified(width, '0');
}

// Returns the smallest width, never below three hex digits, with 16^width at least count; e.g.
// 4096 entries keep width 3 (last label "FFF"), while 4097 entries need width 4.
int labelWidth(size_t count)
{
    int width = 3;
    while ((size_t(1) << (4 * width)) < count)
        ++width;
    return width;
}

// Where each contents entry starts in the MOBI 6 text and how far it goes.
std::vector<TbsEntry> mobi6Spans(const std::vector<FlatNavPoint> &toc, const std::vector<quint32> &pageStart)
{
    std::vector<TbsEntry> spans;
    spans.reserve(toc.size());
    for (const FlatNavPoint &f : toc) {
        // Reads pageStart at lastPage + 1, so pageStart needs one entry past the last page, giving
        // where the text ends.
        const quint32 start = pageStart[size_t(f.page)];
        spans.push_back({start, pageStart[size_t(f.lastPage) + 1] - start, f.depth, f.parent});
    }
    return spans;
}

QList<QByteArray> mobi6NcxIndex(const std::vector<FlatNavPoint> &toc, const std::vector<TbsEntry> &spans)
{
    CncxStrings strings;
    std::vector<IndexEntry> entries;
    const int width = labelWidth(toc.size());
    for (size_t i = 0; i < toc.size(); ++i) {
        const FlatNavPoint &f = toc[i];
        IndexEntry e;
        e.label = navLabel(int(i), width);
        // Seven value slots in Mobi6NcxTags order. The last three stay empty, and so are left out
        // of the entry, unless the entry has a parent or children.
        e.values = {{spans[i].start}, {spans[i].length}, {strings.add(f.label.toUtf8())}, {quint32(f.depth)}, {}, {}, {}};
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

// Where each contents entry starts in the KF8 text and how far it goes:
// from its first page's file to the end of its last page's.
std::vector<TbsEntry> kf8Spans(const std::vector<FlatNavPoint> &toc, const Kf8Text &text)
{
    std::vector<TbsEntry> spans;
    spans.reserve(toc.size());
    for (const FlatNavPoint &f : toc) {
        // Page p is read from file p + 1, so file 0 of the KF8 text belongs to no page.
        const Kf8File &first = text.files()[size_t(f.page) + 1];
        const Kf8File &last = text.files()[size_t(f.lastPage) + 1];
        spans.push_back({first.start, last.start + last.length - first.start, f.depth, f.parent});
    }
    return spans;
}

struct Kf8Indexes {
    QList<QByteArray> fragments, skeletons, ncx, guide;
};

Kf8Indexes kf8Indexes(const MobiBook &book, const std::vector<FlatNavPoint> &toc, const Kf8Text &text,
                      const std::vector<TbsEntry> &spans)
{
    Kf8Indexes out;
    CncxStrings selectors;
    std::vector<IndexEntry> fragments, skeletons;
    for (size_t i = 0; i < text.fragments().size(); ++i) {
        const Kf8Fragment &f = text.fragments()[i];
        IndexEntry frag;
        // Fragment labels are insertAt written as ten decimal digits, so their order as text
        // matches their order as numbers.
        frag.label = QByteArray::number(f.insertAt).rightJustified(10, '0');
        // A fragment with no selector of its own takes its file's selector.
        frag.values = {{selectors.add(f.selector.isEmpty() ? text.files()[size_t(f.file)].selector : f.selector)}, {quint32(f.file)}, {quint32(i)},
                       {f.offset, f.length}};
        fragments.push_back(std::move(frag));
    }
    for (size_t i = 0; i < text.files().size(); ++i) {
        const Kf8File &f = text.files()[i];
        IndexEntry skel;
        skel.label = "SKEL" + QByteArray::number(qulonglong(i)).rightJustified(10, '0');
        // Each value pair twice, as kindlegen writes them.
        const quint32 count = quint32(f.fragmentCount);
        skel.values = {{count, count}, {f.start, f.skeletonLength, f.start, f.skeletonLength}};
        skeletons.push_back(std::move(skel));
    }
    out.fragments = IndexRecords(FragmentTags(), fragments, selectors);
    // Skeleton entries carry no strings, so they get an empty CNCX table.
    out.skeletons = IndexRecords(SkeletonTags(), skeletons, CncxStrings());

    CncxStrings labels;
    std::vector<IndexEntry> ncx;
    const int width = labelWidth(toc.size());
    for (size_t i = 0; i < toc.size(); ++i) {
        const FlatNavPoint &f = toc[i];
        const Kf8File &first = text.files()[size_t(f.page) + 1];
        IndexEntry e;
        e.label = navLabel(int(i), width);
        e.values = {{spans[i].start}, {spans[i].length}, {labels.add(f.label.toUtf8())},
                    {quint32(f.depth)}, {}, {}, {}, {quint32(first.firstFragment), 0}};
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
    // The "start" entry points at the first fragment of file 1, which holds the first page. The
    // contents entry points at fragment 0.
    guide.push_back({"text", {{titles.add(QByteArrayLiteral("start"))}, {quint32(text.files()[1].firstFragment), 0}}});
    guide.push_back({"toc", {{titles.add(book.tocTitle.toUtf8())}, {0, 0}}});
    out.guide = IndexRecords(GuideTags(), guide, titles);
    return out;
}

QList<QByteArray> pictures(const MobiBook &book)
{
    if (book.cover.isEmpty())
        return {};
    // With a cover there are always two pictures, and the cover doubles as the thumbnail when none
    // is given. metadata() relies on this order for its cover and thumbnail entries.
    return {book.cover, book.thumbnail.isEmpty() ? book.cover : book.thumbnail};
}

} // namespace

BookPlan::BookPlan(const MobiBook &book, MobiFlavour flavour)
    : toc_(FlattenToc(book.toc, int(book.pages.size())))
{
    const quint32 uid = bookUid(book);
    kf8_.emplace(book, toc_);
    // Only a joint file gets the MOBI 6 text and part. Otherwise mobi6Part_ stays empty and
    // recordCount counts the KF8 part alone.
    if (flavour == MobiFlavour::Joint) {
        mobi6_.emplace(book, toc_);
        planMobi6(book, uid);
    }
    planKf8(book, uid);
}

qsizetype BookPlan::recordCount() const
{
    return (joint() ? mobi6Part_.records() : 0) + kf8Part_.records();
}

void BookPlan::planMobi6(const MobiBook &book, quint32 uid)
{
    const QList<QByteArray> pics = pictures(book);
    const std::vector<TbsEntry> spans = mobi6Spans(toc_, mobi6_->pageStart());
    tbs_ = TrailingByteSequences(spans, mobi6_->length());
    PartPlan &part = mobi6Part_;
    part.textRecords = textRecordsFor(mobi6_->length());
    HeaderFacts facts;
    facts.uid = uid;
    facts.locale = localeOf(book.language);
    facts.textLength = mobi6_->length();
    // The header field is 16 bits wide, so the count stored there is capped at 0xFFFF, while
    // part.textRecords keeps the true count.
    facts.textRecords = quint16(std::min<qsizetype>(part.textRecords, 0xFFFF));
    facts.extraFlags = kExtraMultibyte | kExtraIndexing;
    // next() is the record number, counted from this part's record 0, that the next record
    // appended to after will get; e.g. with 10 text records and nothing appended yet it gives 11.
    // Each facts field must therefore be set before its records are appended.
    auto next = [&part] { return quint32(1 + part.textRecords + part.after.size()); };
    facts.firstNonText = next();
    facts.ncxIndex = next();
    part.after += mobi6NcxIndex(toc_, spans);
    // Named even without pictures: splitters refuse "none" here.
    facts.firstImage = next();
    part.after += pics;
    // The last record before FLIS: the last picture, or the last NCX index record when there are
    // no pictures.
    facts.lastContent = next() - 1;
    facts.flisIndex = next();
    part.after << FlisRecord();
    facts.fcisIndex = next();
    part.after << FcisRecord(facts.textLength);
    part.after << BoundaryRecord();
    std::vector<ExthEntry> exth = metadata(book, int(pics.size()));
    // Taken after the boundary record, next() is the number, relative to this part, at which the
    // KF8 record 0 follows in a joint file.
    exth.push_back(ExthNumber(121, next()));   // the KF8 record 0
    part.record0 = RecordZero(facts, exth, book.title.toUtf8());
}

void BookPlan::planKf8(const MobiBook &book, quint32 uid)
{
    const QList<QByteArray> pics = pictures(book);
    const std::vector<TbsEntry> spans = kf8Spans(toc_, *kf8_);
    kf8Tbs_ = TrailingByteSequences(spans, kf8_->length(), kKf8TbsMarker);
    const Kf8Indexes idx = kf8Indexes(book, toc_, *kf8_, spans);
    PartPlan &part = kf8Part_;
    part.textRecords = textRecordsFor(kf8_->length());
    HeaderFacts facts;
    facts.version = 8;
    facts.uid = uid;
    facts.locale = localeOf(book.language);
    facts.textLength = kf8_->length();
    facts.textRecords = quint16(std::min<qsizetype>(part.textRecords, 0xFFFF));
    facts.extraFlags = kExtraMultibyte | kExtraIndexing;
    auto next = [&part] { return quint32(1 + part.textRecords + part.after.size()); };
    facts.firstNonText = next();
    facts.fragmentIndex = next();
    part.after += idx.fragments;
    facts.skeletonIndex = next();
    part.after += idx.skeletons;
    facts.ncxIndex = next();
    part.after += idx.ncx;
    facts.guideIndex = next();
    part.after += idx.guide;
    // Pictures go just before the FDST record. A joint file keeps them in
    // its MOBI 6 part but still names this place, as a split file needs it.
    facts.firstImage = next();
    if (!joint())
        part.after += pics;
    facts.fdstIndex = next();
    facts.fdstCount = 2;
    // Two FDST sections: the markup from 0 to markupLength, then the rest of the text up to
    // length.
    part.after << FdstRecord({{0, kf8_->markupLength()}, {kf8_->markupLength(), kf8_->length()}});
    facts.flisIndex = next();
    part.after << FlisRecord();
    facts.fcisIndex = next();
    part.after << FcisRecord(facts.textLength);
    part.after << EndOfFileRecord();

    std::vector<ExthEntry> exth = metadata(book, int(pics.size()));
    // The embedded-resource entry is written only when there are pictures.
    if (!pics.isEmpty())
        exth.push_back(ExthText(129, QStringLiteral("kindle:embed:0001")));
    part.record0 = RecordZero(facts, exth, book.title.toUtf8());
}

} // namespace kmobi
