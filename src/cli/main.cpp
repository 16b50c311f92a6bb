#include "cli/convert_options.h"
#include "cli/outline_json.h"
#include "cli/terminal_progress.h"
#include "model/outline.h"
#include "text/book_import.h"
#include "text/text_loading.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>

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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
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

    if (const QString problem = unusableBook(options.book); !problem.isEmpty()) {
        printLine(stderr, problem);
        return 1;
    }

    CurParm = options.parm;
    CurParm.BookPram.BookPath = QFileInfo(options.book).absoluteFilePath();

    TerminalProgress progress;
    SetProgressSink(&progress);
    const ImportOutcome outcome = ImportBook(options.encoding);
    progress.Clear();
    SetProgressSink(nullptr);

    if (outcome.failed) {
        printLine(stderr, outcome.error);
        return 1;
    }
    const LoadMode shown = options.encoding == LoadMode::Auto ? outcome.enc : options.encoding;
    const QByteArray json = OutlineJson(shown, int(BookLines.size()), QString(), TocList);
    std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
    return 0;
}
