#include "epub/conversion_job.h"

#include "cover/cover.h"
#include "epub/converter.h"
#include "epub/converter_run.h"
#include "epub/chapter_page.h"
#include "epub/epub_archive.h"
#include "epub/package_writer.h"
#include "jobs/jobs.h"
#include "model/book_files.h"
#include "model/book_state.h"
#include "model/settings.h"
#include "text/text_loading.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

std::function<QImage()> CoverImageSource;

namespace {

ConversionOutcome failed(ConversionOutcome out, const QString &message, bool memo)
{
    out.ok = false;
    out.message = message;
    MainBox_set(true, memo);
    MainBox_Show(message);
    return out;
}

void writeMemoLog(const QString &path, const QStringList &memo)
{
    QSaveFile f(path);
    if (f.open(QIODevice::WriteOnly)) {
        f.write(memo.join(QLatin1Char('\n')).toUtf8());
        f.commit();
    }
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

ConversionOutcome ConvertBook(const ConversionRequest &request, const TocDocument &toc, const QStringList &lines)
{
    ConversionOutcome out;
    QString w = request.workDir;
    if (!w.endsWith(QLatin1Char('/')))
        w += QLatin1Char('/');
    const FolderLock lock(w);
    const QString b = SafeBookFileName(request.book.BookName);
    out.epubPath = w + b + QStringLiteral(".epub");
    out.mobiPath = w + b + QStringLiteral(".mobi");

    MainBox_set(false, false);
    MainBox_Show(QStringLiteral("正在生成临时文件"));
    if (toc.isEmpty())
        return failed(out, QStringLiteral("没有可转换的章节，请先导入一本书"), false);

    // Everything this run writes goes into a folder it made itself; only
    // that folder is packed and removed again.
    const QString staging = CreateStagingFolder(w);
    if (staging.isEmpty())
        return failed(out, QStringLiteral("创建配置文件发生错误"), false);
    out.stagingPath = staging;
    const auto cleanUp = [&] {
        if (!request.mobiBug)
            QDir(staging).removeRecursively();
    };
    const auto fail = [&](const QString &message, bool memo) {
        cleanUp();
        return failed(out, message, memo);
    };

    // A writer in this process takes the pages from memory, not the disk.
    const bool copyFiles = request.makeMobi && request.writer && request.writer->ReadsPackageCopy();
    const auto files = copyFiles ? std::make_shared<PackageCopy>() : nullptr;
    if (WriteEpubPackage(staging, toc, lines, request.book, files.get()) < 0)
        return fail(QStringLiteral("创建配置文件发生错误"), false);

    MainBox_Show(QStringLiteral("正在设置封面"));
    if (!request.cover.isNull() && !SaveCoverFile(request.cover, staging + QStringLiteral("cover.png")))
        return fail(QStringLiteral("保存封面失败，检查工作目录的读写权限和剩余空间"), false);

    MainBox_Show(QStringLiteral("正在打包成EPUB格式"));
    QString zipError;
    if (!ZipPackageFolder(staging, out.epubPath, &zipError)) {
        // The archive library's reason goes into the memo beside the message.
        out.memo << zipError;
        MainBox_Memo(zipError);
        QFile::remove(out.epubPath);
        return fail(QStringLiteral("打包EPUB文件失败，检查工作目录的读写权限和剩余空间"), true);
    }

    if (!request.makeMobi) {
        cleanUp();
        out.ok = true;
        MainBox_Close();
        return out;
    }

    MainBox_Show(QStringLiteral("正在打包成MOBI格式"));
    // A .mobi left from an earlier run must not pass for this run's result.
    QFile::remove(out.mobiPath);
    std::shared_ptr<Converter> converter = request.writer;
    if (!converter)
        converter = MakeKindlegenConverter(request.converter);

    MainBox_set(false, true);
    ConverterTask task;
    task.workDir = w;
    task.stagingDir = staging;
    task.epubPath = out.epubPath;
    task.mobiPath = out.mobiPath;
    task.keepFiles = request.mobiBug;
    task.files = files;
    task.timeLimit = request.timeLimit;
    const ConverterResult run = converter->Run(task, [&out](const QString &chunk) {
        out.memo << chunk;
        MainBox_Memo(chunk);
    });
    if (!run.failure.isEmpty())
        return fail(run.failure, false);
    for (const QString &note : run.notes) {
        out.memo << note;
        MainBox_Memo(note);
    }

    cleanUp();
    if (request.mobiBug)
        writeMemoLog(w + QStringLiteral("mobi_bug.txt"), out.memo);
    else if (!request.saveEpub)
        QFile::remove(out.epubPath);

    if (QFileInfo::exists(out.mobiPath)) {
        out.ok = true;
        MainBox_Close();
        return out;
    }
    if (!run.parts.isEmpty() && std::all_of(run.parts.begin(), run.parts.end(),
                                            [](const QString &part) { return QFileInfo::exists(part); })) {
        // Done, but not as the user expects: the overlay says so and waits.
        out.ok = true;
        out.mobiParts = run.parts;
        MainBox_set(true, true);
        MainBox_Show(QStringLiteral("书太大，已分为 %1 个MOBI文件：%2 等").arg(run.parts.size())
                         .arg(QFileInfo(run.parts.front()).fileName()));
        return out;
    }
    return failed(out, QStringLiteral("转换失败"), true);
}

void ConvertBook()
{
    ConversionRequest request;
    request.mobiBug = IniFile(SettingsPath()).ReadBool(u"system", u"mobiBug", false);
    request.workDir = CurParm.BookPram.WorkDir;
    request.book = CurParm.BookPram;
    request.saveEpub = CurParm.RunPram.SaveEpup;
    request.converter = CarriedConverterPath();
    request.writer = ChooseConverter(WriterSetting(), request.converter, false);
    if (CoverImageSource)
        RunOnUi([&request] { request.cover = CoverImageSource(); });
    // The page renderer reads an indent of 0 as 3 and keeps it.
    CurParm.BookPram.Space = EffectiveSpace(CurParm.BookPram.Space);
    ConvertBook(request, TocList, BookLines);
}
