#include "epub/converter.h"
#include "model/file_io.h"
#include "epub/converter_run.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

class KindlegenConverter final : public Converter {
public:
    explicit KindlegenConverter(QString program) : program_(std::move(program)) {}

    ConverterResult Run(const ConverterTask &task, const std::function<void(const QString &)> &onOutput) override
    {
        ConverterResult result;
        QString w = WithTrailingSeparator(task.workDir);
        // The converter may already stand in the folder (the user keeps it
        // there): then it is used in place and left alone. Otherwise the
        // copy goes into this run's staging folder, which carries our marker:
        // a run killed midway leaves it where the next run removes it, and a
        // file of that name in the output folder is always the user's.
        QString placed = w + QStringLiteral("kindlegen");
        const bool alreadyThere = QFileInfo::exists(placed) &&
                                  QFileInfo(program_).canonicalFilePath() == QFileInfo(placed).canonicalFilePath();
        if (!alreadyThere && !task.stagingDir.isEmpty())
            placed = QDir(task.stagingDir).filePath(QStringLiteral("kindlegen"));
        else if (!alreadyThere && QFileInfo(placed).exists())
            placed = w + QStringLiteral(".kindlegen-%1").arg(QCoreApplication::applicationPid());
        if (!PlaceConverter(program_, placed) || !QFileInfo::exists(placed)) {
            result.failure = QStringLiteral("解压转码器失败，检查工作目录的读写权限");
            return result;
        }
        const ConverterRun run =
            RunDos(placed, {QStringLiteral("-dont_append_source"), task.epubPath}, w, onOutput, task.timeLimit);
        if (!run.started)
            result.notes << QStringLiteral("转换器无法启动：%1").arg(placed);
        else if (run.timedOut)
            result.notes << QStringLiteral("转换器运行超过 %1 秒，已被停止")
                                .arg(std::chrono::duration_cast<std::chrono::seconds>(task.timeLimit).count());
        if (!task.keepFiles && !alreadyThere)
            QFile::remove(placed);
        return result;
    }

private:
    QString program_;
};

} // namespace

std::unique_ptr<Converter> MakeKindlegenConverter(const QString &program)
{
    return std::make_unique<KindlegenConverter>(program);
}
