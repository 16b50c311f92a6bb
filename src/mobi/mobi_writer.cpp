#include "mobi/mobi_writer.h"

#include "mobi/book_plan.h"
#include "mobi/records.h"
#include "mobi/text_stream.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUuid>

#include <cmath>
#include <memory>

namespace kmobi {

namespace {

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

quint32 now()
{
    return quint32(QDateTime::currentSecsSinceEpoch());
}

// The file into out: a header with room for the record list, the records
// as they are made, then the record list once every size is known.
bool writeBook(const MobiBook &book, const BookPlan &plan, QIODevice &out)
{
    const qsizetype count = plan.recordCount();
    std::vector<quint32> sizes;
    sizes.reserve(size_t(count));
    bool ok = out.write(QByteArray(PalmDatabaseHeaderSize(count), '\0')) == PalmDatabaseHeaderSize(count);
    auto record = [&](const QByteArray &r) {
        sizes.push_back(quint32(r.size()));
        ok = ok && out.write(r) == r.size();
    };
    auto part = [&](const PartPlan &p, auto &&emit, std::function<QByteArray(qsizetype)> trailing) {
        record(p.record0);
        TextRecordStream stream(out, std::move(trailing));
        emit([&stream](const QByteArray &piece) { stream.append(piece); });
        ok = stream.finish() && ok && qsizetype(stream.recordSizes().size()) == p.textRecords;
        sizes.insert(sizes.end(), stream.recordSizes().begin(), stream.recordSizes().end());
        for (const QByteArray &r : p.after)
            record(r);
    };
    if (plan.joint())
        part(plan.mobi6Part(), [&](const auto &sink) { plan.mobi6().Emit(sink); },
             [&plan](qsizetype r) { return plan.trailing(r); });
    part(plan.kf8Part(), [&](const auto &sink) { plan.kf8().Emit(sink); },
         [&plan](qsizetype r) { return plan.kf8Trailing(r); });
    ok = ok && qsizetype(sizes.size()) == count && out.seek(0);
    const QByteArray header = PalmDatabaseHeader(palmName(book.title), sizes, now());
    return ok && out.write(header) == header.size();
}

MobiStatus writeFile(const MobiBook &book, const BookPlan &plan, const QString &path)
{
    QSaveFile f(path);
    // commit() alone misses a failure of the last buffered write (a full
    // disk): flush first and look.
    if (!f.open(QIODevice::WriteOnly) || !writeBook(book, plan, f) || !f.flush() || !f.commit())
        return MobiStatus::WriteFailed;
    return MobiStatus::Ok;
}

// The contents of pages [from, to), counted from from.
QList<MobiNavPoint> tocBetween(const QList<MobiNavPoint> &toc, int from, int to)
{
    QList<MobiNavPoint> out;
    for (const MobiNavPoint &p : toc) {
        MobiNavPoint kept{p.label, -1, tocBetween(p.children, from, to)};
        if (p.page >= from && p.page < to)
            kept.page = p.page - from;
        else if (!kept.children.isEmpty())
            kept.page = kept.children.front().page;
        if (kept.page >= 0)
            out << kept;
    }
    return out;
}

// Part number of a book cut into parts of pages [cuts[i], cuts[i + 1]).
MobiBook bookPart(const MobiBook &book, const std::vector<int> &cuts, size_t part)
{
    MobiBook out = book;
    const int from = cuts[part], to = cuts[part + 1];
    out.title = QStringLiteral("%1 (%2)").arg(book.title).arg(part + 1);
    out.pages = book.pages.mid(from, to - from);
    out.toc = tocBetween(book.toc, from, to);
    if (out.toc.isEmpty())
        out.toc << MobiNavPoint{out.title, 0, {}};
    return out;
}

// Page boundaries for parts of about equal text.
std::vector<int> cutInto(const MobiBook &book, int parts)
{
    qsizetype total = 0;
    for (const MobiPage &p : book.pages)
        total += p.BodySize();
    std::vector<int> cuts{0};
    qsizetype done = 0;
    for (int i = 0; i < book.pages.size(); ++i) {
        done += book.pages[i].BodySize();
        if (int(cuts.size()) < parts && done * parts >= total * qsizetype(cuts.size()) && i + 1 < book.pages.size())
            cuts.push_back(i + 1);
    }
    cuts.push_back(int(book.pages.size()));
    return cuts;
}

QString partPath(const QString &path, size_t part)
{
    const QFileInfo info(path);
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    return info.dir().filePath(QStringLiteral("%1 (%2)%3").arg(info.completeBaseName()).arg(part + 1).arg(suffix));
}

// Fills result as it goes: the files written so far stay listed when a
// later part fails.
void writeMobiFiles(const MobiBook &book, MobiFlavour flavour, const QString &path, qsizetype recordLimit,
                    MobiWriteResult &result)
{
    if (book.pages.isEmpty()) {
        result.status = MobiStatus::NoPages;
        return;
    }
    // Each text holds every page's body at least: a book whose bodies alone
    // need more text records than a file may have goes to parts without
    // being laid out whole.
    qsizetype bodies = 0;
    for (const MobiPage &p : book.pages)
        bodies += p.BodySize();
    qsizetype records = (flavour == MobiFlavour::Joint ? 2 : 1) * ((bodies + kTextRecordSize - 1) / kTextRecordSize);
    if (records <= recordLimit) {
        const auto plan = std::make_unique<BookPlan>(book, flavour);
        records = plan->recordCount();
        if (records <= recordLimit) {
            result.status = writeFile(book, *plan, path);
            if (result.status == MobiStatus::Ok)
                result.files << path;
            return;
        }
    }
    // Too many records for one file: parts of about equal text, with some
    // room, each a book of its own; one more part while any is too large.
    // The plans made to see that the parts fit are the ones they are
    // written with: each part is laid out once.
    struct Part {
        std::unique_ptr<MobiBook> book;
        std::unique_ptr<BookPlan> plan;
    };
    for (int parts = int(std::ceil(double(records) / (0.9 * recordLimit))); parts <= book.pages.size(); ++parts) {
        const std::vector<int> cuts = cutInto(book, parts);
        std::vector<Part> planned;
        bool fits = true;
        for (size_t i = 0; fits && i + 1 < cuts.size(); ++i) {
            auto part = std::make_unique<MobiBook>(bookPart(book, cuts, i));
            auto plan = std::make_unique<BookPlan>(*part, flavour);
            fits = plan->recordCount() <= recordLimit;
            planned.push_back({std::move(part), std::move(plan)});
        }
        if (!fits)
            continue;
        for (size_t i = 0; i < planned.size(); ++i) {
            const QString file = partPath(path, i);
            result.status = writeFile(*planned[i].book, *planned[i].plan, file);
            planned[i].plan.reset();   // before the book it lays out
            planned[i].book.reset();
            if (result.status != MobiStatus::Ok)
                return;
            result.files << file;
        }
        return;
    }
    result.status = MobiStatus::BookTooLarge;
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

QByteArray BuildMobi(const MobiBook &book, MobiFlavour flavour, MobiStatus *status)
{
    MobiStatus s = MobiStatus::Ok;
    QByteArray bytes;
    try {
        if (book.pages.isEmpty()) {
            s = MobiStatus::NoPages;
        } else {
            const auto plan = std::make_unique<BookPlan>(book, flavour);
            if (plan->recordCount() > kMobiRecordLimit) {
                s = MobiStatus::BookTooLarge;
            } else {
                QBuffer buffer(&bytes);
                buffer.open(QIODevice::WriteOnly);
                if (!writeBook(book, *plan, buffer))
                    s = MobiStatus::WriteFailed;
            }
        }
    } catch (const PageLost &) {
        s = MobiStatus::PageUnreadable;
    }
    if (status)
        *status = s;
    return s == MobiStatus::Ok ? bytes : QByteArray();
}

MobiStatus WriteMobiFile(const MobiBook &book, MobiFlavour flavour, const QString &path)
{
    if (book.pages.isEmpty())
        return MobiStatus::NoPages;
    try {
        const auto plan = std::make_unique<BookPlan>(book, flavour);
        if (plan->recordCount() > kMobiRecordLimit)
            return MobiStatus::BookTooLarge;
        return writeFile(book, *plan, path);
    } catch (const PageLost &) {
        return MobiStatus::PageUnreadable;   // the unfinished file was never put in place
    }
}

MobiWriteResult WriteMobiFiles(const MobiBook &book, MobiFlavour flavour, const QString &path, qsizetype recordLimit)
{
    MobiWriteResult result;
    try {
        writeMobiFiles(book, flavour, path, recordLimit, result);
    } catch (const PageLost &) {
        result.status = MobiStatus::PageUnreadable;
    }
    // A book is written whole or not at all: the parts made before a part
    // failed go again.
    if (result.status != MobiStatus::Ok) {
        for (const QString &file : std::as_const(result.files))
            QFile::remove(file);
        result.files.clear();
    }
    return result;
}

} // namespace kmobi
