#include "epub/batch_plan.h"

#include <cerrno>
#include <sys/stat.h>

#include "model/book_files.h"
#include "model/file_io.h"
#include "model/output_folder.h"
#include "model/output_owner.h"
#include "text/book_import.h"
#include "text/book_meta.h"
#include "text/text_loading.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <set>

#include <dirent.h>

namespace {

class Collector {
public:
    Collector(bool recurse, bool othersAsBooks, const QString &outDir)
        : recurse_(recurse), othersAsBooks_(othersAsBooks), outDir_(QFileInfo(outDir).canonicalFilePath())
    {
    }

    void add(const QString &given)
    {
        const QFileInfo info(given);
        if (info.isDir())
            walk(given, info.canonicalFilePath());
        else if (othersAsBooks_ && info.exists() && !isText(info.fileName()))
            addOther(given, info.absoluteFilePath());
        else
            addFile(given, info);
    }

    BatchInputs result;

private:
    void walk(const QString &shownFolder, const QString &canonical)
    {
        if (!visitedFolders_.insert(canonical).second)
            return;   // a link back to a folder already walked
        // A folder that cannot be listed is a row with its reason, never
        // passed over in silence.
        if (DIR *dir = ::opendir(QFile::encodeName(canonical).constData())) {
            ::closedir(dir);
        } else {
            const int err = errno;
            BatchBook book;
            book.shown = shownFolder;
            book.source = canonical.isEmpty() ? QFileInfo(shownFolder).absoluteFilePath() : canonical;
            book.status = BatchStatus::Failed;
            book.message = QStringLiteral("无法读取文件夹，其中的书未转换（%1）").arg(QString::fromLocal8Bit(std::strerror(err)));
            result.books.push_back(std::move(book));
            return;
        }
        const QDir folder(canonical);
        const QFileInfoList entries =
            folder.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                 QDir::Name);
        const QString prefix = WithTrailingSeparator(shownFolder);
        countUnnamable(canonical, shownFolder);
        for (const QFileInfo &entry : entries) {
            const QString shown = prefix + entry.fileName();
            if (entry.isDir()) {
                // The output folder and our staging folders hold our own
                // files, never books.
                if (recurse_ && !ownFolder(entry))
                    walk(shown, entry.canonicalFilePath());
            } else if (entry.fileName().endsWith(QLatin1String(".adlog.txt"), Qt::CaseInsensitive) ||
                       entry.fileName() == QLatin1String("mobi_bug.txt")) {
                continue;   // our logs
            } else if (isText(entry.fileName())) {
                addFile(shown, entry);
            } else {
                addOther(shown, entry.absoluteFilePath());
            }
        }
    }

    // Names whose bytes are no UTF-8 (written in GBK on another system) do
    // not survive the folder listing: they are found here and given a row.
    void countUnnamable(const QString &canonical, const QString &shownFolder)
    {
        DIR *dir = ::opendir(QFile::encodeName(canonical).constData());
        if (!dir)
            return;
        while (const dirent *entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (QFile::encodeName(QFile::decodeName(name)) == name)
                continue;
            if (!name.toLower().endsWith(".txt")) {
                if (othersAsBooks_)
                    addOther(QDir(shownFolder).filePath(QString::fromLatin1(name.toPercentEncoding("/ "))),
                             QDir(canonical).filePath(QFile::decodeName(name)));
                else
                    ++result.otherFiles;
                continue;
            }
            BatchBook book;
            book.shown = QDir(shownFolder).filePath(QString::fromLatin1(name.toPercentEncoding("/ ")));
            book.source = QDir(canonical).filePath(QFile::decodeName(name));
            book.status = BatchStatus::Failed;
            book.message = QStringLiteral("文件名不是UTF-8编码，无法打开（请改名）");
            result.books.push_back(std::move(book));
        }
        ::closedir(dir);
    }

    bool ownFolder(const QFileInfo &entry) const
    {
        if (!outDir_.isEmpty() && entry.canonicalFilePath() == outDir_)
            return true;
        return QFileInfo(QDir(entry.filePath()).filePath(kStagingMarker)).isFile();
    }

    static bool isText(const QString &fileName)
    {
        return fileName.endsWith(QLatin1String(".txt"), Qt::CaseInsensitive);
    }

    void addOther(const QString &shown, const QString &source)
    {
        if (!othersAsBooks_) {
            ++result.otherFiles;
            return;
        }
        BatchBook book;
        book.shown = shown;
        book.source = source;
        book.status = BatchStatus::Failed;
        book.message = QStringLiteral("不是TXT文本文件");
        result.books.push_back(std::move(book));
    }

    void addFile(const QString &shown, const QFileInfo &info)
    {
        BatchBook book;
        book.shown = shown;
        book.source = info.absoluteFilePath();
        const QString canonical = info.canonicalFilePath();
        if (!canonical.isEmpty() && !visitedFiles_.insert(canonical).second)
            return;   // the same text reached by a second path
        book.message = problemWith(info);
        if (!book.message.isEmpty())
            book.status = BatchStatus::Failed;
        else
            book.bytes = info.size();
        result.books.push_back(std::move(book));
    }

    static QString problemWith(const QFileInfo &info)
    {
        if (info.isSymLink() && !info.exists()) {
            // A link that leads back to itself is no missing file.
            struct stat st;
            if (::stat(QFile::encodeName(info.absoluteFilePath()).constData(), &st) != 0 && errno == ELOOP)
                return QStringLiteral("符号链接形成循环，指向自身");
            return QStringLiteral("符号链接指向的文件不存在");
        }
        if (!info.exists()) {
            // The folder listing decodes names as UTF-8; bytes that are not
            // (a name written in GBK) come back as U+FFFD and name no file.
            if (info.fileName().contains(QChar::ReplacementCharacter))
                return QStringLiteral("文件名不是UTF-8编码，无法打开（请改名）");
            return QStringLiteral("找不到文件");
        }
        if (info.isDir())
            return QStringLiteral("不是文本文件，而是文件夹");
        if (!info.isFile())
            return QStringLiteral("不是普通文件");
        if (!info.isReadable())
            return QStringLiteral("无法读取文件");
        if (info.size() == 0)
            return QStringLiteral("文件为空");
        if (info.size() > kLargestBook)
            return QStringLiteral("文件过大（%1 MB），超过%2 MB的上限")
                .arg(info.size() / (1024 * 1024))
                .arg(kLargestBook / (1024 * 1024));
        return {};
    }

    bool recurse_;
    bool othersAsBooks_;
    QString outDir_;   // canonical; empty: none
    std::set<QString> visitedFolders_;
    std::set<QString> visitedFiles_;
};

bool newerThan(const QString &path, const QDateTime &time)
{
    const QFileInfo info(path);
    return info.isFile() && info.lastModified() > time;
}

} // namespace

BatchInputs CollectBooks(const QStringList &inputs, bool recurse, bool otherFilesAsBooks, const QString &outDir)
{
    Collector collector(recurse, otherFilesAsBooks, outDir);
    for (const QString &given : inputs)
        collector.add(given);
    return std::move(collector.result);
}

QString DetectTitle(const QString &path)
{
    // The title page sits in the first lines; 64 KB holds them many times over.
    QFile file(path);
    QByteArray head;
    if (file.open(QIODevice::ReadOnly))
        head = file.read(64 * 1024);
    // Cut after the last line break so no character is split; a UTF-16LE
    // break keeps its second byte.
    const qsizetype lf = head.lastIndexOf('\n');
    if (lf > 0 && head.size() == 64 * 1024)
        head.truncate(lf + 1 < head.size() && head[lf + 1] == '\0' ? lf + 2 : lf + 1);
    QStringList lines;
    const BookMeta meta = DetectAndDecode(head, lines) == LoadMode::None ? BookMeta{} : DetectBookMeta(lines);
    return BookTitleFor(meta, BookNameOf(path));
}

QStringList OutputExtensions(bool makeMobi, bool keepEpub, bool azw3)
{
    QStringList ext;
    if (makeMobi)
        ext << QStringLiteral("mobi");
    if (!makeMobi || keepEpub)
        ext << QStringLiteral("epub");
    if (makeMobi && azw3)
        ext << QStringLiteral("azw3");
    return ext;
}

QString TakenNameNote(const QString &taken, const QString &name)
{
    return QStringLiteral("“%1”已是另一本书的输出，本书输出为“%2”").arg(taken, name);
}

void PlanOutputs(std::vector<BatchBook> &books, const QString &outDir, const QStringList &extensions, bool force,
                 const QString &options, bool passOverOthers)
{
    // Case is ignored: the folder may be on a reader's FAT storage.
    std::set<QString> taken;
    for (const BatchBook &book : books)
        if (!book.fileName.isEmpty())
            taken.insert(book.fileName.toCaseFolded());
    const QDir out(outDir);
    for (BatchBook &book : books) {
        if (book.status != BatchStatus::Pending || !book.fileName.isEmpty())
            continue;
        if (book.title.isEmpty())
            book.title = DetectTitle(book.source);
        const QString base = SafeBookFileName(book.title);   // short enough for " (N)"
        const OutputSource source = DescribeSource(book.source, options);
        // Names the batch gave other books, and outputs another text made,
        // are passed over.
        OutputNameCheck check;
        if (passOverOthers) {
            check = CheckOutputName(outDir, base, source, taken);
        } else {
            check.proposal = base;
            for (int n = 2; taken.count(check.proposal.toCaseFolded()); ++n)
                check.proposal = QStringLiteral("%1 (%2)").arg(base).arg(n);
        }
        const QString name = check.proposal;
        taken.insert(name.toCaseFolded());
        book.fileName = name;
        if (check.use == OutputNameUse::OtherSource && name != base) {
            book.takenName = base;
            book.message = TakenNameNote(base, name);
        }

        // Only outputs made from these very bytes with the same options are
        // reason to skip the book.
        const std::optional<OutputSource> owner = ReadOwnerRecord(outDir, name);
        if (force || !owner || !source.SameText(*owner) || owner->options != options)
            continue;
        const QDateTime sourceTime = QFileInfo(book.source).lastModified();
        bool fresh = !extensions.isEmpty();
        for (const QString &ext : extensions)
            fresh = fresh && newerThan(out.filePath(name + QLatin1Char('.') + ext), sourceTime);
        if (fresh) {
            book.status = BatchStatus::Skipped;
            book.message = QStringLiteral("输出比原文新");
            for (const QString &ext : extensions) {
                const QString path = out.filePath(name + QLatin1Char('.') + ext);
                book.outputs << path;
                book.outputBytes += QFileInfo(path).size();
            }
        }
    }
}

PlacedOutputs PlaceBatchOutputs(const QString &folder, const QString &outDir, const QString &ownName,
                                const QString &fileName, const QStringList &outputs, const OutputSource &source,
                                const std::set<QString> &reserved, bool replace)
{
    PlacedOutputs placed;
    const QDir out(outDir);
    // No other run of ours decides a name or places a book here meanwhile.
    const OutputFolderLock lock(outDir);
    RemoveStaleOutputs(outDir);   // a commit a killed run began is finished first
    const QString name = replace ? fileName : CheckOutputName(outDir, fileName, source, reserved).proposal;
    placed.name = name;
    if (name != fileName)
        placed.takenName = fileName;

    OutputCommit commit;
    commit.outDir = outDir;
    commit.name = name;
    if (!source.path.isEmpty())
        commit.source = source;
    QStringList targets;
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QFileInfo &file : files) {
        // The converter carried in goes with the folder. Known by its name:
        // on FAT, exFAT and NTFS mounts every file looks executable. The
        // book's own run wrote a record of its folder, which is not this one.
        if (file.fileName() == QLatin1String("kindlegen") || file.fileName() == kStagingMarker ||
            IsOwnerRecordName(file.fileName()) || IsPartialFileName(file.fileName()))
            continue;
        QString target = file.fileName();
        // BOOK.mobi and the like, and the parts of a book too large for one
        // file, "BOOK (1).mobi" ...
        if (target.startsWith(ownName + QLatin1Char('.')) || target.startsWith(ownName + QStringLiteral(" (")))
            target.replace(0, ownName.size(), name);
        commit.moves.emplace_back(file.filePath(), target);
        bool isOutput = false;
        for (const QString &path : outputs)
            isOutput = isOutput || QFileInfo(path).fileName() == file.fileName();
        if (isOutput)
            targets << out.filePath(target);
    }
    // A new BOOK.mobi without its EPUB: the options keep none, and an older
    // BOOK.epub beside it would be another edition of the book. A single
    // conversion removes it too.
    const QString mobi = out.filePath(name + QStringLiteral(".mobi"));
    const QString epub = out.filePath(name + QStringLiteral(".epub"));
    if (targets.contains(mobi) && !targets.contains(epub))
        commit.removals << QFileInfo(epub).fileName();
    if (!CommitOutputs(folder, commit, &placed.error))
        return placed;
    for (const QString &target : targets) {
        placed.outputs << target;
        placed.bytes += QFileInfo(target).size();
    }
    return placed;
}
