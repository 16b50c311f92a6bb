#include "epub/batch_book.h"

#include "jobs/jobs.h"

#include "cover/cover.h"
#include "epub/batch_plan.h"
#include "model/book_files.h"
#include "model/output_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

BatchBookInfo infoOf(const ImportOutcome &outcome)
{
    BatchBookInfo info;
    info.enc = outcome.enc;
    info.title = BookTitleFor(outcome.meta, outcome.bookName);
    info.author = outcome.meta.author;
    info.volumes = int(outcome.toc.size());
    for (const TocVolume &volume : outcome.toc)
        info.chapters += int(volume.list.size());
    info.ok = !outcome.failed;
    if (outcome.failed)
        info.message = outcome.error;
    return info;
}

} // namespace

BatchBookInfo InspectBatchBook(const ImportRequest &request)
{
    ImportRequest quiet = request;
    quiet.logAds = false;   // a look writes nothing
    try {
        return infoOf(ImportBook(quiet));
    } catch (...) {
        BatchBookInfo info;
        info.message = QStringLiteral("处理中断：发生了意外错误");
        return info;
    }
}

BatchBookRun ConvertBatchBook(ImportRequest import, ConversionRequest conversion, const QString &outDir,
                              const QString &title, const QString &author, const QString &fileName,
                              const BatchStageHook &stage, bool replace)
{
    BatchBookRun run;
    // What a killed run of ours left here goes first; this book's own
    // folder is marked, so a later run can tell it from the user's.
    {
        const OutputFolderLock lock(outDir);
        RemoveStaleOutputs(outDir);
    }
    const QTemporaryDir folder(QDir(outDir).filePath(QStringLiteral(".kavor-XXXXXX")));
    if (!folder.isValid() || !MarkStagingFolder(folder.path())) {
        run.message = QStringLiteral("无法在输出文件夹中创建临时文件夹：%1").arg(folder.errorString());
        return run;
    }
    if (stage)
        stage(0.0, 0.25);
    // The ad log, when asked for, goes with the book's files.
    import.workDir = folder.path();
    ImportOutcome book = ImportBook(import);
    run.info = infoOf(book);
    if (!run.info.ok) {
        run.message = run.info.message;
        run.cancelled = book.cancelled;
        return run;
    }
    if (stage)
        stage(0.25, 0.9);
    conversion.workDir = folder.path();
    conversion.book.BookPath = import.path;
    conversion.book.BookName = title;
    conversion.book.ZZName = author;
    if (conversion.cover.isNull()) {
        conversion.cover = DefaultCoverImage(title);
        conversion.coverIsDefault = true;
    }
    conversion.showResult = false;
    const ConversionOutcome out = ConvertBook(conversion, book.toc, std::move(book.lines));
    book = ImportOutcome();   // the text is not needed for moving files
    // A stop asked for now still leaves the output folder untouched: the
    // book's own folder goes with everything in it.
    if (!out.ok || JobCancelled()) {
        run.cancelled = out.cancelled || JobCancelled();
        run.message = run.cancelled ? CancelledText() : out.message;
        return run;
    }
    QStringList made = out.mobiParts.isEmpty() ? QStringList{out.mobiPath} : out.mobiParts;
    const QFileInfo mobi(out.mobiPath);
    made << out.epubPath << mobi.path() + QLatin1Char('/') + mobi.completeBaseName() + QStringLiteral(".azw3");
    const PlacedOutputs placed = PlaceBatchOutputs(folder.path(), outDir, SafeBookFileName(title), fileName, made,
                                                   DescribeSource(import.path), {}, replace);
    run.outputs = placed.outputs;
    run.outputBytes = placed.bytes;
    run.message = placed.error;
    run.ok = placed.error.isEmpty();
    run.takenName = placed.takenName;
    if (run.ok && !placed.takenName.isEmpty())
        run.message = TakenNameNote(placed.takenName, placed.name);
    return run;
}
