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
#include <QStorageInfo>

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
    if (JobCancelled()) {
        // The user stopped it: no message to confirm, the overlay goes.
        out.ok = false;
        out.cancelled = true;
        out.message = CancelledText();
        MainBox_Close();
        return out;
    }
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

// The message of a package tree that could not be written: on a full disk
// it names the disk and the folder, since nothing else is wrong.
QString packageFailure(const QString &folder)
{
    const QString message = QStringLiteral("创建配置文件发生错误");
    const QStorageInfo disk(folder);
    if (!disk.isValid() || disk.bytesAvailable() >= 4 * 1024 * 1024)
        return message;
    return message + QStringLiteral("：磁盘已满（%1，挂载于 %2，剩余 %3 KB），无法在 %4 中写入")
                         .arg(QString::fromLocal8Bit(disk.device()), disk.rootPath())
                         .arg(disk.bytesAvailable() / 1024)
                         .arg(QDir::toNativeSeparators(QDir::cleanPath(folder)));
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
    // Conversions into one folder share its staging folder "xml", the
    // converter's file and the names of the books: a second one waits.
    const OutputFolderLock lock(w);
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

    if (JobCancelled())
        return failed(out, CancelledText(), false);
    // Everything this run writes goes into a folder it made itself; only
    // that folder is packed and removed again. The books in the output
    // folder are replaced only by finished, checked files.
    const QString staging = CreateStagingFolder(w);
    if (staging.isEmpty())
        return failed(out, packageFailure(w), false);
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
    if (WriteEpubPackage(staging, *tocToWrite, *linesToWrite, book, epubOptions) < 0 || JobCancelled())
        return fail(packageFailure(w), false);   // measured before the tree goes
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
    if (!ZipPackageFolder(staging, epub, &zipError) || JobCancelled()) {
        // The archive library's reason goes into the memo beside the message.
        note(zipError);
        return fail(QStringLiteral("打包EPUB文件失败，检查工作目录的读写权限和剩余空间"), true);
    }

    // The EPUB goes into the staging folder, where the converter puts its
    // output next to it: the output folder never holds a half-written book,
    // and a book's outputs are put in place together once all are whole.
    const QString stagedEpub = staging + b + QStringLiteral(".epub");
    const bool keepEpub = request.saveEpub || request.mobiBug || !request.makeMobi;
    if (!epub.CommitTo(stagedEpub)) {
        note(epub.Error());
        return fail(QStringLiteral("打包EPUB文件失败，检查工作目录的读写权限和剩余空间"), true);
    }

    std::vector<std::pair<QString, QString>> made;   // staged file -> name ending after the book's name
    bool madeMobi = false;
    ConverterResult run;
    if (request.makeMobi) {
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
        run = converter->Run(task, [&out](const QString &chunk) {
            out.memo << chunk;
            MainBox_Memo(chunk);
        });
        if (!run.failure.isEmpty() || JobCancelled())
            return fail(run.failure, false);
        for (const QString &line : run.notes)
            note(line);

        for (const char *ext : {".mobi", ".azw3"}) {
            const QString file = staging + b + QLatin1String(ext);
            if (!QFileInfo::exists(file))
                continue;
            if (!wholeKindleBook(file)) {
                note(QStringLiteral("不完整的输出文件：%1").arg(file));
                continue;
            }
            made.emplace_back(file, QLatin1String(ext));
            madeMobi = madeMobi || QLatin1String(ext) == QLatin1String(".mobi");
        }
        // A book too large for one file comes as parts, "BOOK (1).mobi" ...,
        // each a book of its own; all whole or none is placed.
        if (!madeMobi && !run.parts.isEmpty()) {
            bool whole = true;
            for (const QString &piece : run.parts) {
                whole = whole && wholeKindleBook(piece) && QFileInfo(piece).fileName().startsWith(b);
                if (!whole) {
                    note(QStringLiteral("不完整的输出文件：%1").arg(piece));
                    break;
                }
            }
            if (whole)
                for (const QString &piece : run.parts)
                    made.emplace_back(piece, QFileInfo(piece).fileName().mid(b.size()));
        }
        if (made.empty()) {
            cleanUp();
            if (request.mobiBug)
                writeMemoLog(w + QStringLiteral("mobi_bug.txt"), out.memo);
            // Nothing was placed: the older books of this name are as they were.
            return failed(out, QStringLiteral("转换失败"), true);
        }
    }

    // Under the folder's lock: the name is decided and the outputs placed
    // with no other run of ours between.
    QString name = b;
    if (request.newNameIfTaken) {
        const OutputNameCheck check = CheckOutputName(w, b, request.source);
        if (check.proposal != b) {
            out.takenName = b;
            name = check.proposal;
            note(QStringLiteral("“%1”已是另一本书的输出，本书输出为“%2”").arg(b, name));
        }
    }
    OutputCommit commit;
    commit.outDir = w;
    commit.name = name;
    for (const auto &[file, ending] : made)
        commit.moves.emplace_back(file, name + ending);
    if (keepEpub)
        commit.moves.emplace_back(stagedEpub, name + QStringLiteral(".epub"));
    else if (madeMobi)
        commit.removals << name + QStringLiteral(".epub");   // the options say none is kept
    if (!request.source.path.isEmpty())
        commit.source = request.source;
    out.epubPath = w + name + QStringLiteral(".epub");
    out.mobiPath = w + name + QStringLiteral(".mobi");
    QString placeError;
    const bool placed = CommitOutputs(staging, commit, &placeError);
    cleanUp();
    if (request.mobiBug)
        writeMemoLog(w + QStringLiteral("mobi_bug.txt"), out.memo);
    if (!placed) {
        note(placeError);
        return failed(out, request.makeMobi ? QStringLiteral("写入MOBI文件失败：%1").arg(placeError)
                                            : QStringLiteral("打包EPUB文件失败：%1").arg(placeError),
                      true);
    }
    if (!request.makeMobi || madeMobi)
        return succeeded(out, request);
    // Done, but not as the user expects: the overlay says so and waits.
    for (const auto &[file, ending] : made)
        out.mobiParts << w + name + ending;
    out.ok = true;
    MainBox_set(true, true);
    MainBox_Show(QStringLiteral("书太大，已分为 %1 个MOBI文件：%2 等").arg(out.mobiParts.size())
                     .arg(QFileInfo(out.mobiParts.front()).fileName()));
    return out;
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
    if (!CurParm.BookPram.BookPath.isEmpty())
        request.source = DescribeSource(CurParm.BookPram.BookPath);
    request.cover = cover;
    request.saveEpub = CurParm.RunPram.SaveEpup;
    request.epub3 = CurParm.RunPram.Epub3;
    request.vertical = CurParm.RunPram.Vertical;
    request.convertChinese = CurParm.RunPram.ConvertChinese;
    request.converter = CarriedConverterPath();
    request.writer = ChooseConverter(WriterSetting(), request.converter, false);
    return request;
}
