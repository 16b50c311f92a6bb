#include "epub/conversion_job.h"

#include "text/book_meta.h"

#include "cover/cover.h"
#include "epub/converter.h"
#include "epub/converter_run.h"
#include "epub/chapter_page.h"
#include "epub/epub_archive.h"
#include "epub/package_writer.h"
#include "jobs/jobs.h"
#include "model/book_files.h"
#include "model/book_state.h"
#include "model/file_io.h"
#include "model/output_folder.h"
#include "model/settings.h"
#include "text/chinese_conversion.h"
#include "text/text_loading.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

ConversionOutcome failed(ConversionOutcome out, const QString &message, bool memo)
{
    out.ok = false;
    out.message = message;
    MainBox_set(true, memo);
    MainBox_Show(message);
    return out;
}

ConversionOutcome succeeded(ConversionOutcome out, const ConversionRequest &request)
{
    out.ok = true;
    if (!request.showResult) {
        MainBox_Close();
        return out;
    }
    QStringList files;
    for (const QString &path : {out.mobiPath, out.epubPath})
        if (QFileInfo(path).isFile())
            files << ResultFileLine(path);
    MainBox_Show(QStringLiteral("转换完成"));
    MainBox_SetMemo(files.join(QLatin1Char('\n')));
    MainBox_set(true, true);
    MainBox_OfferFolder(request.workDir);
    return out;
}

void writeMemoLog(const QString &path, const QStringList &memo)
{
    WriteFileReplacing(path, memo.join(QLatin1Char('\n')).toUtf8());
}

quint32 bigEndian(const QByteArray &b, qsizetype at, int width)
{
    quint32 v = 0;
    for (int i = 0; i < width; ++i)
        v = v << 8 | quint8(b[at + i]);
    return v;
}

// Whether a file is a whole Kindle book: a Palm database of type BOOK and
// creator MOBI whose record table lies inside the file and whose first
// record holds the MOBI header. A converter killed midway leaves less. Only
// the head and the record table are read: the book itself may be larger than
// the text it was made from.
bool wholeKindleBook(const QString &path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    const QByteArray head = file.read(78);
    if (head.size() < 78 || head.mid(60, 8) != "BOOKMOBI")
        return false;
    const quint32 records = bigEndian(head, 76, 2);
    if (records == 0 || 78 + qint64(records) * 8 > size)
        return false;
    const QByteArray table = file.read(qint64(records) * 8);
    if (table.size() != qsizetype(records) * 8)
        return false;
    quint32 previous = 0;
    for (quint32 i = 0; i < records; ++i) {
        const quint32 offset = bigEndian(table, qsizetype(i) * 8, 4);
        if (offset < previous || offset >= size)
            return false;
        previous = offset;
    }
    const quint32 first = bigEndian(table, 0, 4);
    return qint64(first) + 20 <= size && file.seek(qint64(first) + 16) && file.read(4) == "MOBI";
}

// Moves a finished book from the staging folder over its place in the
// output folder; the rename replaces the older book in one step.
bool placeBook(const QString &from, const QString &to, QString *why)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    *why = QStringLiteral("%1：%2").arg(to, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
}

// A second name for the EPUB inside the staging folder, where the converter
// may put its output next to it; a copy where links cannot be made.
bool stageEpub(const QString &epub, const QString &staged)
{
    return ::link(QFile::encodeName(epub).constData(), QFile::encodeName(staged).constData()) == 0 ||
           QFile::copy(epub, staged);
}

} // namespace

namespace {

// Conversions into one folder share its staging folder "xml" and the
// converter's file: a second one waits for the first to end.
class FolderLock {
public:
    explicit FolderLock(const QString &folder)
    {
        QDir().mkpath(folder);
        fd_ = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ >= 0)
            ::flock(fd_, LOCK_EX);
    }
    ~FolderLock()
    {
        if (fd_ >= 0)
            ::close(fd_);   // closing releases the lock
    }

private:
    int fd_ = -1;
};

} // namespace

namespace {

// The book in the other script: the lines, every volume and chapter name,
// the title and author, and a default cover drawn again with the new title.
// On failure nothing is changed and error says why.
bool convertScripts(const ConversionRequest &request, TocDocument &toc, QStringList &lines, TBookPram &book,
                    QImage &cover, QString *error)
{
    const auto converter = ChineseConverter::Open(request.convertChinese, error, request.openccConfigFolder);
    if (!converter)
        return false;
    // The names go through the converter as one list: a call per name would
    // cost more than the names.
    QStringList names{book.BookName, book.ZZName};
    for (const TocVolume &v : std::as_const(toc)) {
        names << DecodeName(v.juanName);
        for (const TocChapter &c : v.list)
            names << DecodeName(c.item);
    }
    // A name of several lines would shift the ones after it: none has one,
    // but a break is kept out all the same.
    for (QString &name : names)
        name.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    if (!converter->ConvertLines(names, error) || !converter->ConvertLines(lines, error))
        return false;
    qsizetype k = 0;
    book.BookName = names[k++];
    book.ZZName = names[k++];
    for (TocVolume &v : toc) {
        v.juanName = EncodeName(names[k++]);
        for (TocChapter &c : v.list)
            c.item = EncodeName(names[k++]);
    }
    if (request.coverIsDefault)
        cover = DefaultCoverImage(book.BookName);
    return true;
}

// release, when given, is the caller's lines (the same list as lines), given
// up once the pages are written: the Kindle step then runs without the text.
ConversionOutcome convertBook(const ConversionRequest &request, const TocDocument &toc, const QStringList &lines,
                              QStringList *release)
{
    ConversionOutcome out;
    QString w = WithTrailingSeparator(request.workDir);
    const FolderLock lock(w);
    // Under the lock no other conversion of ours writes here: what a killed
    // run left behind can go.
    RemoveStaleOutputs(w);
    const QString b = SafeBookFileName(request.book.BookName);
    out.epubPath = w + b + QStringLiteral(".epub");
    out.mobiPath = w + b + QStringLiteral(".mobi");

    MainBox_set(false, false);
    MainBox_Show(QStringLiteral("正在生成临时文件"));
    if (toc.isEmpty())
        return failed(out, QStringLiteral("没有可转换的章节，请先导入一本书"), false);

    // The other script, before anything is written: a conversion that fails
    // ends the job with its reason, never with half a book converted.
    TocDocument convertedToc;
    QStringList convertedLines;
    TBookPram book = request.book;
    QImage cover = request.cover;
    const TocDocument *tocToWrite = &toc;
    const QStringList *linesToWrite = &lines;
    if (request.convertChinese != ChineseConversion::None) {
        MainBox_Show(QStringLiteral("正在转换繁简"));
        convertedToc = toc;
        // Lines given up to the job are converted in place (whole or not at all).
        QStringList &target = release ? *release : convertedLines;
        if (!release)
            convertedLines = lines;
        QString error;
        if (!convertScripts(request, convertedToc, target, book, cover, &error))
            return failed(out, error, false);
        tocToWrite = &convertedToc;
        linesToWrite = &target;
    }

    // Everything this run writes goes into a folder it made itself; only
    // that folder is packed and removed again. The books in the output
    // folder are replaced only by finished, checked files.
    const QString staging = CreateStagingFolder(w);
    if (staging.isEmpty())
        return failed(out, QStringLiteral("创建配置文件发生错误"), false);
    out.stagingPath = staging;
    const auto cleanUp = [&] {
        if (request.mobiBug)
            UnmarkStagingFolder(staging);   // kept for a person to look at
        else
            QDir(staging).removeRecursively();
    };
    const auto fail = [&](const QString &message, bool memo) {
        cleanUp();
        return failed(out, message, memo);
    };
    const auto note = [&](const QString &line) {
        out.memo << line;
        MainBox_Memo(line);
    };

    // The bar's shares: the pages, the archive, the Kindle book.
    const int pagesEnd = request.makeMobi ? 450 : 850, archiveEnd = request.makeMobi ? 550 : 1000;
    std::optional<ProgressPart> part(std::in_place, 0, pagesEnd);
    EpubOptions epubOptions;
    epubOptions.epub3 = request.epub3 || request.vertical;
    epubOptions.vertical = request.vertical;
    if (!cover.isNull())
        epubOptions.coverSize = cover.size();
    epubOptions.description = BookDescription(*linesToWrite, *tocToWrite);
    if (WriteEpubPackage(staging, *tocToWrite, *linesToWrite, book, epubOptions) < 0)
        return fail(QStringLiteral("创建配置文件发生错误"), false);
    if (release)
        *release = QStringList();
    convertedLines = QStringList();
    part.emplace(pagesEnd, archiveEnd);

    MainBox_Show(QStringLiteral("正在设置封面"));
    if (!cover.isNull() && !SaveCoverFile(cover, staging + QStringLiteral("cover.png")))
        return fail(QStringLiteral("保存封面失败，检查工作目录的读写权限和剩余空间"), false);

    MainBox_Show(QStringLiteral("正在打包成EPUB格式"));
    QString zipError;
    PartialFile epub(out.epubPath);
    if (!ZipPackageFolder(staging, epub, &zipError)) {
        // The archive library's reason goes into the memo beside the message.
        note(zipError);
        return fail(QStringLiteral("打包EPUB文件失败，检查工作目录的读写权限和剩余空间"), true);
    }

    // The converter works on a second name of the EPUB in the staging
    // folder and so writes its .mobi there: the output folder never holds
    // a half-written book.
    const QString stagedEpub = staging + b + QStringLiteral(".epub");
    const bool keepEpub = request.saveEpub || request.mobiBug || !request.makeMobi;
    const bool staged = !request.makeMobi || (keepEpub ? stageEpub(epub.Path(), stagedEpub) : epub.CommitTo(stagedEpub));
    if (!staged || (keepEpub && !epub.Commit())) {
        note(epub.Error());
        return fail(QStringLiteral("打包EPUB文件失败，检查工作目录的读写权限和剩余空间"), true);
    }

    if (!request.makeMobi) {
        cleanUp();
        return succeeded(out, request);
    }

    MainBox_Show(QStringLiteral("正在打包成MOBI格式"));
    std::shared_ptr<Converter> converter = request.writer;
    if (!converter)
        converter = MakeKindlegenConverter(request.converter);

    part.emplace(archiveEnd, 1000);
    MainBox_set(false, true);
    ConverterTask task;
    task.workDir = w;
    task.stagingDir = staging;
    task.epubPath = stagedEpub;
    task.mobiPath = staging + b + QStringLiteral(".mobi");
    task.keepFiles = request.mobiBug;
    task.timeLimit = request.timeLimit;
    const ConverterResult run = converter->Run(task, [&out](const QString &chunk) {
        out.memo << chunk;
        MainBox_Memo(chunk);
    });
    if (!run.failure.isEmpty())
        return fail(run.failure, false);
    for (const QString &line : run.notes)
        note(line);

    // Each Kindle book the converter made takes the place of the older one.
    QString placeError;
    bool madeMobi = false;
    for (const char *ext : {".mobi", ".azw3"}) {
        const QString made = staging + b + QLatin1String(ext);
        if (!QFileInfo::exists(made))
            continue;
        if (!wholeKindleBook(made)) {
            note(QStringLiteral("不完整的输出文件：%1").arg(made));
            continue;
        }
        if (!placeBook(made, w + b + QLatin1String(ext), &placeError))
            break;
        madeMobi = madeMobi || QLatin1String(ext) == QLatin1String(".mobi");
    }
    // A book too large for one file comes as parts, each placed as a book of
    // its own.
    QStringList placedParts;
    if (!madeMobi && placeError.isEmpty()) {
        for (const QString &part : run.parts) {
            if (!wholeKindleBook(part)) {
                note(QStringLiteral("不完整的输出文件：%1").arg(part));
                placedParts.clear();
                break;
            }
            const QString target = w + QFileInfo(part).fileName();
            if (!placeBook(part, target, &placeError))
                break;
            placedParts << target;
        }
    }

    cleanUp();
    if (request.mobiBug)
        writeMemoLog(w + QStringLiteral("mobi_bug.txt"), out.memo);
    else if (!request.saveEpub && madeMobi)
        QFile::remove(out.epubPath);   // an older .epub: the options say none is kept

    if (!placeError.isEmpty()) {
        note(placeError);
        return failed(out, QStringLiteral("写入MOBI文件失败：%1").arg(placeError), true);
    }
    if (madeMobi)
        return succeeded(out, request);
    if (!placedParts.isEmpty() && placedParts.size() == run.parts.size()) {
        // Done, but not as the user expects: the overlay says so and waits.
        out.ok = true;
        out.mobiParts = placedParts;
        MainBox_set(true, true);
        MainBox_Show(QStringLiteral("书太大，已分为 %1 个MOBI文件：%2 等").arg(placedParts.size())
                         .arg(QFileInfo(placedParts.front()).fileName()));
        return out;
    }
    return failed(out, QStringLiteral("转换失败"), true);
}

} // namespace

ConversionOutcome ConvertBook(const ConversionRequest &request, const TocDocument &toc, const QStringList &lines)
{
    return convertBook(request, toc, lines, nullptr);
}

ConversionOutcome ConvertBook(const ConversionRequest &request, const TocDocument &toc, QStringList &&lines)
{
    return convertBook(request, toc, lines, &lines);
}

QString ResultFileLine(const QString &path)
{
    const qint64 size = QFileInfo(path).size();
    const QString amount = size >= 1024 * 1024 ? QString::number(double(size) / (1024 * 1024), 'f', 1) + QStringLiteral(" MB")
                                                : QString::number((size + 1023) / 1024) + QStringLiteral(" KB");
    return QFileInfo(path).fileName() + QStringLiteral("  ") + amount;
}

ConversionRequest ConversionRequestFromCurParm(const QImage &cover)
{
    CurParm.BookPram.Space = EffectiveSpace(CurParm.BookPram.Space);
    ConversionRequest request;
    request.mobiBug = IniFile(SettingsPath()).ReadBool(u"system", u"mobiBug", false);
    request.workDir = CurParm.BookPram.WorkDir;
    request.book = CurParm.BookPram;
    request.cover = cover;
    request.saveEpub = CurParm.RunPram.SaveEpup;
    request.epub3 = CurParm.RunPram.Epub3;
    request.vertical = CurParm.RunPram.Vertical;
    request.convertChinese = CurParm.RunPram.ConvertChinese;
    request.converter = CarriedConverterPath();
    request.writer = ChooseConverter(WriterSetting(), request.converter, false);
    return request;
}
