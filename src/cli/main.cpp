#include "cli/convert_options.h"
#include "cli/outline_json.h"
#include "cli/terminal_progress.h"
#include "cover/cover.h"
#include "epub/conversion_job.h"
#include "epub/converter_run.h"
#include "jobs/headless.h"
#include "model/book_state.h"
#include "model/outline.h"
#include "model/settings.h"
#include "net/book_server.h"
#include "text/book_import.h"
#include "net/rule_list_source.h"
#include "text/rule_list.h"
#include "text/text_loading.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

void printLine(std::FILE *to, const QString &text)
{
    std::fputs((text + QLatin1Char('\n')).toUtf8().constData(), to);
}

// A clear word for the paths the import itself cannot tell apart.
QString unusableBook(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("找不到文件：%1").arg(path);
    if (info.isDir())
        return QStringLiteral("不是文本文件，而是文件夹：%1").arg(path);
    if (!info.isReadable())
        return QStringLiteral("无法读取文件：%1").arg(path);
    return {};
}

int convert(const ConvertOptions &options, TerminalProgress &progress)
{
    QImage cover;
    if (!options.coverImage.isEmpty()) {
        QImageReader reader(options.coverImage);
        const QImage picture = reader.read();
        if (picture.isNull()) {
            printLine(stderr, QStringLiteral("无法读取封面图片：%1（%2）").arg(options.coverImage, reader.errorString()));
            return 1;
        }
        cover = FitCover(picture);
    } else {
        cover = DefaultCoverImage(CurParm.BookPram.BookName);
    }

    ConversionRequest request;
    request.workDir = CurParm.BookPram.WorkDir;
    request.book = CurParm.BookPram;
    request.cover = cover;
    request.saveEpub = CurParm.RunPram.SaveEpup;
    request.mobiBug = IniFile(SettingsPath()).ReadBool(u"system", u"mobiBug", false);
    request.makeMobi = options.makeMobi;
    request.converter = CarriedConverterPath();
    request.writer = ChooseConverter(options.writer.isEmpty() ? WriterSetting() : options.writer, request.converter,
                                     options.azw3);
    if (!QDir().mkpath(request.workDir)) {
        printLine(stderr, QStringLiteral("无法创建输出文件夹：%1").arg(request.workDir));
        return 1;
    }
    const ConversionOutcome out = ConvertBook(request, TocList, BookLines);
    progress.Clear();
    if (!out.ok) {
        printLine(stderr, out.message);
        return 1;
    }
    printLine(stderr, options.makeMobi ? out.mobiPath : out.epubPath);
    return 0;
}

int g_stopPipe[2] = {-1, -1};

void requestStop(int)
{
    const char c = 0;
    (void)!::write(g_stopPipe[1], &c, 1);
}

// Shares a folder until SIGINT or SIGTERM.
int serve(const ConvertOptions &options)
{
    const QFileInfo folder(options.serveFolder);
    if (!folder.isDir()) {
        printLine(stderr, QStringLiteral("找不到文件夹：%1").arg(options.serveFolder));
        return 1;
    }
    if (::pipe(g_stopPipe) != 0)
        return 1;
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    BookServer server;
    const QString status = server.OpenWifi(folder.absoluteFilePath(), options.port);
    if (!server.IsRunning()) {
        printLine(stderr, status);
        return 1;
    }
    printLine(stdout, status);
    std::fflush(stdout);
    char c;
    while (::read(g_stopPipe[0], &c, 1) < 0 && errno == EINTR) {
    }
    server.Stop();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Covers are drawn with fonts, which need a GUI application; no window
    // is ever shown.
    PrepareHeadlessGui();
    QGuiApplication app(argc, argv);
    QStringList args = app.arguments();
    args.removeFirst();

    ConvertOptions options;
    QString error;
    if (!ParseConvertOptions(args, options, error)) {
        printLine(stderr, QStringLiteral("kavor-convert: ") + error);
        std::fputs(ConvertUsage().toUtf8().constData(), stderr);
        return 2;
    }
    if (options.help) {
        std::fputs(ConvertUsage().toUtf8().constData(), stdout);
        return 0;
    }

    if (!options.serveFolder.isEmpty())
        return serve(options);

    if (const QString problem = unusableBook(options.book); !problem.isEmpty()) {
        printLine(stderr, problem);
        return 1;
    }

    CurParm = options.parm;
    CurParm.BookPram.BookPath = QFileInfo(options.book).absoluteFilePath();
    CurParm.BookPram.ZZName = options.author;
    const QString workDir = CurParm.BookPram.WorkDir.isEmpty() ? QDir::currentPath() : CurParm.BookPram.WorkDir;
    CurParm.BookPram.WorkDir = QFileInfo(workDir).absoluteFilePath();

    if (!options.adList.isEmpty()) {
        bool exists = false;
        const RuleListDocument list = ParseRuleList(ReadRuleListFile(options.adList, &exists));
        if (!list) {
            printLine(stderr, exists ? QStringLiteral("规则列表不是JSON对象：%1").arg(options.adList)
                                     : QStringLiteral("找不到文件：%1").arg(options.adList));
            return 1;
        }
        SetADList(list);
        CurParm.TXTPram.zhang.AutoDelAd = true;
    } else {
        // The shipped list beside the program; this tool asks no web service.
        LoadShippedADListIfNone();
    }

    ImportRequest request = ImportRequestFromCurParm(options.encoding, options.adLog);
    if (options.noSmart)
        request.smartHeadings = false;
    // The ad log goes into the output folder, made as a conversion makes it.
    if (request.logAds && !QDir().mkpath(CurParm.BookPram.WorkDir)) {
        printLine(stderr, QStringLiteral("无法创建输出文件夹：%1").arg(CurParm.BookPram.WorkDir));
        return 1;
    }
    TerminalProgress progress;
    SetProgressSink(&progress);
    ImportOutcome outcome = ImportBook(request);
    progress.Clear();
    AdoptImport(outcome);

    for (const QString &refused : outcome.adRefused)
        printLine(stderr, QStringLiteral("广告规则未使用：") + refused);
    if (const QString nul = NulNotice(outcome.nulDropped); !nul.isEmpty())
        printLine(stderr, nul);

    int status = 0;
    if (outcome.failed) {
        printLine(stderr, outcome.error);
        status = 1;
    } else if (options.outline) {
        const LoadMode shown = options.encoding == LoadMode::Auto ? outcome.enc : options.encoding;
        const QByteArray json = OutlineJson(shown, int(BookLines.size()), outcome.adSummary, TocList);
        std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
    } else {
        if (options.titleSet)
            CurParm.BookPram.BookName = options.title;
        if (!outcome.adOneLine.isEmpty())
            printLine(stderr, QStringLiteral("%1 (%2)").arg(outcome.adOneLine, RuleListStatus()));
        else if (!outcome.adSummary.isEmpty())
            printLine(stderr, outcome.adSummary);
        status = convert(options, progress);
    }
    SetProgressSink(nullptr);
    return status;
}
