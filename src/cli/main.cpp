/*
 * Entry point of kavor-convert. It parses the options and then takes one of three paths: share a
 * folder over HTTP, hand several books to RunBatch, or convert one book. The single-book path
 * copies the options into the global CurParm, loads the ad rule list and imports the text. It then
 * either prints the outline JSON from BookLines and TocList or calls convert, which builds the
 * cover and request and runs ConvertBook. On that path every return goes through finish, so with
 * --result-line the caller gets one JSON outcome line on stdout.
 */
#include "cli/batch_report.h"
#include "cli/batch_run.h"
#include "cli/convert_options.h"
#include "cli/outline_json.h"
#include "text/headings/heading_trace.h"
#include "cli/terminal_progress.h"
#include "cover/cover.h"
#include "epub/conversion_job.h"
#include "epub/converter_run.h"
#include "jobs/headless.h"
#include "model/book_state.h"
#include "model/outline.h"
#include "model/version.h"
#include "model/settings.h"
#include "net/book_server.h"
#include "net/opds_catalog.h"
#include "text/book_import.h"
#include "net/rule_list_source.h"
#include "text/rule_list.h"
#include "text/text_loading.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

// Appends a newline and writes the text as UTF-8.
void printLine(std::FILE *to, const QString &text)
{
    std::fputs((text + QLatin1Char('\n')).toUtf8().constData(), to);
}

// A clear word for the paths the import itself cannot tell apart.
QString unusableBook(const QString &path)
{
    // Returns empty only when the path exists, is not a folder and is readable. The checks run in
    // that order, so a missing path gets the not-found text rather than the unreadable one.
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("找不到文件：%1").arg(path);
    if (info.isDir())
        return QStringLiteral("不是文本文件，而是文件夹：%1").arg(path);
    if (!info.isReadable())
        return QStringLiteral("无法读取文件：%1").arg(path);
    return {};
}

// Expects CurParm to be filled by the import. Returns 0 with result.ok and result.outputs filled,
// or 1 with result.message set.
int convert(const ConvertOptions &options, TerminalProgress &progress, BookResult &result)
{
    QImage cover;
    if (!options.coverImage.isEmpty()) {
        QString why;
        // A cover picture that cannot be read fails the book before anything is written, rather
        // than falling back to the default cover.
        const QImage picture = LoadCoverFile(options.coverImage, &why);
        if (picture.isNull()) {
            result.message = QStringLiteral("无法读取封面图片：%1（%2）").arg(options.coverImage, why);
            printLine(stderr, result.message);
            return 1;
        }
        cover = FitBookCover(picture);
    } else {
        // The default cover is drawn from CurParm's title, so main must apply --title before
        // calling convert.
        cover = DefaultCoverImage(CurParm.BookPram.BookName);
    }

    ConversionRequest request = ConversionRequestFromCurParm(cover);
    request.coverIsDefault = options.coverImage.isEmpty();
    request.makeMobi = options.makeMobi;
    // A book of this name that another text made is kept: this one takes
    // "NAME (2)". A batch's book runs in a folder of its own, and the batch
    // writes the record where the book lands.
    request.newNameIfTaken = true;
    // A batch child passes an empty OutputSource. A standalone run describes its text together
    // with the output-shaping options.
    request.source = options.resultLine ? OutputSource{}
                                        : DescribeSource(CurParm.BookPram.BookPath, OutputOptionsKey(options));
    // The writer is chosen here only when --writer or --azw3 was given; --azw3 alone picks from
    // the Writer setting.
    if (!options.writer.isEmpty() || options.azw3)
        request.writer = ChooseConverter(options.writer.isEmpty() ? WriterSetting() : options.writer,
                                         request.converter, options.azw3);
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(request.workDir)) {
        result.message = QStringLiteral("无法创建输出文件夹：%1").arg(request.workDir);
        printLine(stderr, result.message);
        return 1;
    }
    // Nothing reads the text after this one run.
    const ConversionOutcome out = ConvertBook(request, TocList, std::move(BookLines));
    progress.Clear();
    if (!out.takenName.isEmpty())
        printLine(stderr, QStringLiteral("“%1”已是另一本书的输出，本书输出为“%2”")
                              .arg(out.takenName, QFileInfo(out.mobiPath).completeBaseName()));
    if (!out.ok) {
        result.message = out.message;
        printLine(stderr, out.message);
        return 1;
    }
    // The azw3 path is derived from the mobi path: /out/Book.mobi gives /out/Book.azw3.
    const QString azw3 = QFileInfo(out.mobiPath).path() + QLatin1Char('/') + QFileInfo(out.mobiPath).completeBaseName() +
                         QStringLiteral(".azw3");
    // Only files that exist are listed. When the mobi came out in parts, the parts replace the
    // single mobi and no azw3 is looked for.
    for (const QString &path : out.mobiParts.isEmpty() ? QStringList{out.mobiPath, out.epubPath, azw3}
                                                        : out.mobiParts + QStringList{out.epubPath})
        if (QFileInfo::exists(path))
            result.outputs << path;
    result.ok = true;
    if (options.makeMobi && !out.mobiParts.isEmpty())
        for (const QString &part : out.mobiParts)
            printLine(stderr, part);
    else
        printLine(stderr, options.makeMobi ? out.mobiPath : out.epubPath);
    return 0;
}

// A self-pipe: the signal handler writes one byte to it, and serve blocks reading the other end.
int g_stopPipe[2] = {-1, -1};

void requestStop(int)
{
    // write is async-signal-safe, so the handler does nothing else; the byte's value is never
    // read.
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
    // The pipe is made before the handlers are installed, so the handler never writes to
    // descriptor -1.
    if (::pipe(g_stopPipe) != 0)
        return 1;
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    BookServer server;
    const BookServer::WifiStatus wifi = server.OpenWifi(folder.absoluteFilePath(), options.port, options.bindAddress);
    const QString &status = wifi.text;
    if (!server.IsRunning()) {
        printLine(stderr, status);
        return 1;
    }
    printLine(stdout, status);
    // The OPDS line is skipped when the address is empty or starts with ':'.
    if (!wifi.address.startsWith(QLatin1Char(':')) && !wifi.address.isEmpty())
        printLine(stdout, QStringLiteral("阅读软件（OPDS）: ") + OpdsAddress(wifi.address));
    std::fflush(stdout);
    char c;
    // read returns -1 with EINTR when a signal interrupts it, and the loop then retries. It ends
    // on the handler's byte, on any other error, or at end of file, and the server is stopped
    // after that.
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
    // ParseConvertOptions expects the arguments without the program name.
    args.removeFirst();

    ConvertOptions options;
    QString error;
    if (!ParseConvertOptions(args, options, error)) {
        printLine(stderr, QStringLiteral("kavor-convert: ") + error);
        std::fputs(ConvertUsage().toUtf8().constData(), stderr);
        // Status 2 means bad usage; the reason and the full usage text both go to stderr.
        return 2;
    }
    if (options.help) {
        std::fputs(ConvertUsage().toUtf8().constData(), stdout);
        return 0;
    }
    if (options.version) {
        printLine(stdout, QStringLiteral("kavor-convert ") + GetVersionStr());
        return 0;
    }

    // Settings that cannot be read are all defaults; say so rather than
    // run with other options than the user set.
    if (const QString problem = IniFile(SettingsPath()).Problem(); !problem.isEmpty())
        printLine(stderr, QStringLiteral("忽略设置文件，使用默认设置：") + problem);

    // Serving is tested first; a parse with --serve returns before inputs or batch are set.
    if (!options.serveFolder.isEmpty())
        return serve(options);
    if (options.batch)
        return RunBatch(options);

    BookResult result;
    // Every exit after this point goes through finish, so a batch child always ends with its
    // outcome line.
    const auto finish = [&](int status) {
        if (options.resultLine) {
            // After a newline: the converter's output may have left a line open.
            const QByteArray line = '\n' + ResultLine(result);
            std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
            std::fflush(stdout);
        }
        return status;
    };

    if (const QString problem = unusableBook(options.book); !problem.isEmpty()) {
        result.message = problem;
        printLine(stderr, problem);
        return finish(1);
    }

    // CurParm is global; the import and convert read it from here on.
    CurParm = options.parm;
    CurParm.BookPram.BookPath = QFileInfo(options.book).absoluteFilePath();
    // An empty output folder means the current folder, made absolute here.
    const QString workDir = CurParm.BookPram.WorkDir.isEmpty() ? QDir::currentPath() : CurParm.BookPram.WorkDir;
    CurParm.BookPram.WorkDir = QFileInfo(workDir).absoluteFilePath();

    if (!options.adList.isEmpty()) {
        QString problem;
        const RuleListDocument list = ParseRuleList(ReadRuleListFile(options.adList, nullptr, &problem));
        if (!list) {
            result.message = !problem.isEmpty() ? problem : QStringLiteral("规则列表不是JSON对象：%1").arg(options.adList);
            printLine(stderr, result.message);
            return finish(1);
        }
        SetADList(list);
        // A list given by --adlist switches ad removal on, even if the settings had it off.
        CurParm.TXTPram.zhang.AutoDelAd = true;
    } else {
        // The shipped list beside the program; this tool asks no web service.
        LoadShippedADListIfNone();
    }

    ImportRequest request = ImportRequestFromCurParm(options.encoding, options.adLog);
    if (options.noSmart)
        request.smartHeadings = false;
    HeadingTrace trace;
    // trace lives in main, so the pointer stays valid through the import and the outline printing.
    if (options.explain)
        request.trace = &trace;
    if (options.keepAuthorNotes)
        request.junk.keepAuthorNotes = true;
    if (options.junkOffGiven)
        request.junk.off = options.junkOff;
    // The ad log goes into the output folder, made as a conversion makes it.
    if (request.logAds && !QDir().mkpath(CurParm.BookPram.WorkDir)) {
        result.message = QStringLiteral("无法创建输出文件夹：%1").arg(CurParm.BookPram.WorkDir);
        printLine(stderr, result.message);
        return finish(1);
    }
    TerminalProgress progress;
    // The sink is set before the import and cleared only at the end; convert clears the progress
    // line before printing its own lines.
    SetProgressSink(&progress);
    ImportOutcome outcome = ImportBook(request);
    progress.Clear();
    AdoptImport(outcome, CurParm.BookPram.BookPath);
    // The author comes from --author first, then from the text as AdoptImport left it, and
    // otherwise from the default.
    if (!options.author.isEmpty())
        CurParm.BookPram.ZZName = options.author;
    else if (CurParm.BookPram.ZZName.isEmpty())
        CurParm.BookPram.ZZName = DefaultAuthor();

    for (const QString &refused : outcome.adRefused)
        printLine(stderr, QStringLiteral("广告规则未使用：") + refused);
    if (const QString nul = NulNotice(outcome.nulDropped); !nul.isEmpty())
        printLine(stderr, nul);

    int status = 0;
    result.adLines = AdLinesIn(outcome.adSummary);
    if (outcome.failed) {
        result.message = outcome.error;
        printLine(stderr, outcome.error);
        status = 1;
    } else if (options.outline) {
        // With auto, the detected encoding is reported; otherwise the forced one is.
        const LoadMode shown = options.encoding == LoadMode::Auto ? outcome.enc : options.encoding;
        const QByteArray json = OutlineJson(shown, int(BookLines.size()), outcome.adSummary, TocList);
        std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
        if (options.explain) {
            const QByteArray why = trace.text().toUtf8();
            std::fwrite(why.constData(), 1, size_t(why.size()), stderr);
        }
    } else {
        // --title is applied after the import, overriding the title taken from the text, and
        // before convert draws the default cover.
        if (options.titleSet)
            CurParm.BookPram.BookName = options.title;
        if (!outcome.adOneLine.isEmpty())
            printLine(stderr, QStringLiteral("%1 (%2)").arg(outcome.adOneLine, RuleListStatus()));
        else if (!outcome.adSummary.isEmpty() && outcome.adSummary != outcome.adLogError)
            printLine(stderr, outcome.adSummary);
        // Said on its own line whatever the pass removed, and kept in the
        // result: the log was asked for.
        if (!outcome.adLogError.isEmpty())
            printLine(stderr, outcome.adLogError);
        result.title = CurParm.BookPram.BookName;
        result.volumes = int(TocList.size());
        for (const TocVolume &volume : TocList)
            result.chapters += int(volume.list.size());
        status = convert(options, progress, result);
        // A converted book keeps the ad-log problem as its message, while its status stays 0.
        if (status == 0 && !outcome.adLogError.isEmpty())
            result.message = outcome.adLogError;
    }
    SetProgressSink(nullptr);
    return finish(status);
}
