#include "cli/batch_report.h"

#include "net/book_server.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace {

QString statusWord(BatchStatus status)
{
    switch (status) {
    case BatchStatus::Converted: return QStringLiteral("完成");
    case BatchStatus::Skipped: return QStringLiteral("跳过");
    case BatchStatus::Failed: return QStringLiteral("失败");
    case BatchStatus::Stopped: return QStringLiteral("停止");
    case BatchStatus::Pending: break;
    }
    return QStringLiteral("未转");
}

int countOf(const std::vector<BatchBook> &books, BatchStatus status)
{
    return int(std::count_if(books.begin(), books.end(), [status](const BatchBook &b) { return b.status == status; }));
}

} // namespace

QByteArray ResultLine(const BookResult &r)
{
    QJsonArray outputs;
    for (const QString &path : r.outputs)
        outputs.append(QJsonObject{{"path", path}, {"bytes", QFileInfo(path).size()}});
    const QJsonObject o{{"status", r.ok ? "converted" : "failed"},
                        {"title", r.title},
                        {"chapters", r.chapters},
                        {"volumes", r.volumes},
                        {"ad_lines_removed", r.adLines},
                        {"outputs", outputs},
                        {"message", r.message}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

bool ParseResultLine(const QByteArray &output, BookResult &r)
{
    QByteArray text = output.trimmed();
    const qsizetype lf = text.lastIndexOf('\n');
    if (lf >= 0)
        text = text.mid(lf + 1);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    const QJsonObject o = doc.object();
    if (!o.contains("status"))
        return false;
    r.ok = o.value("status").toString() == QLatin1String("converted");
    r.title = o.value("title").toString();
    r.chapters = o.value("chapters").toInt();
    r.volumes = o.value("volumes").toInt();
    r.adLines = o.value("ad_lines_removed").toInt();
    r.message = o.value("message").toString();
    r.outputs.clear();
    for (const QJsonValue v : o.value("outputs").toArray())
        r.outputs << v.toObject().value("path").toString();
    return true;
}

int AdLinesIn(const QString &adSummary)
{
    static const QRegularExpression count(QStringLiteral("广告行数量：(\\d+)"));
    const QRegularExpressionMatch m = count.match(adSummary);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

QString StatusName(BatchStatus status)
{
    switch (status) {
    case BatchStatus::Converted: return QStringLiteral("converted");
    case BatchStatus::Skipped: return QStringLiteral("skipped");
    case BatchStatus::Failed: return QStringLiteral("failed");
    case BatchStatus::Stopped: return QStringLiteral("stopped");
    case BatchStatus::Pending: break;
    }
    return QStringLiteral("pending");
}

QString SummaryTable(const std::vector<BatchBook> &books, const BatchTotals &totals)
{
    // The status words are all two wide characters, so the columns line up
    // when the book, whose width varies, comes last.
    QString t = QStringLiteral("状态      章   卷  广告行       大小     用时  书\n");
    for (const BatchBook &b : books) {
        const bool ran = b.status == BatchStatus::Converted;
        const QString dash = QStringLiteral("-");
        t += QStringLiteral("%1  %2 %3 %4 %5 %6  %7")
                 .arg(statusWord(b.status))
                 .arg(ran ? QString::number(b.chapters) : dash, 6)
                 .arg(ran ? QString::number(b.volumes) : dash, 4)
                 .arg(ran ? QString::number(b.adLines) : dash, 7)
                 .arg(b.outputBytes > 0 ? SizeText(b.outputBytes) : dash, 10)
                 .arg(b.seconds > 0 ? QString::number(b.seconds, 'f', 1) + QStringLiteral(" s") : dash, 8)
                 .arg(b.shown);
        if (!b.outputs.isEmpty())
            t += QStringLiteral(" → ") + QFileInfo(b.outputs.front()).completeBaseName();
        if (!b.message.isEmpty())
            t += QStringLiteral("：") + b.message;   // a converted book's note: the name it took
        t += QLatin1Char('\n');
    }
    t += QStringLiteral("共%1本：完成%2，跳过%3，失败%4")
             .arg(books.size())
             .arg(countOf(books, BatchStatus::Converted))
             .arg(countOf(books, BatchStatus::Skipped))
             .arg(countOf(books, BatchStatus::Failed));
    const int stopped = countOf(books, BatchStatus::Stopped) + countOf(books, BatchStatus::Pending);
    if (stopped > 0)
        t += QStringLiteral("，未完成%1（已中断）").arg(stopped);
    t += QStringLiteral("；用时%1 s，%2个并行；输出：%3\n")
             .arg(QString::number(totals.seconds, 'f', 1))
             .arg(totals.jobs)
             .arg(totals.outDir);
    return t;
}

QByteArray SummaryJson(const std::vector<BatchBook> &books, const BatchTotals &totals)
{
    QJsonArray rows;
    for (const BatchBook &b : books) {
        QJsonArray outputs;
        for (const QString &path : b.outputs)
            outputs.append(QJsonObject{{"path", path}, {"bytes", QFileInfo(path).size()}});
        rows.append(QJsonObject{{"source", b.source},
                                {"book", b.shown},
                                {"status", StatusName(b.status)},
                                {"title", b.title},
                                {"chapters", b.chapters},
                                {"volumes", b.volumes},
                                {"ad_lines_removed", b.adLines},
                                {"output_bytes", b.outputBytes},
                                {"outputs", outputs},
                                {"seconds", b.seconds},
                                {"message", b.message}});
    }
    const QJsonObject o{{"books", rows},
                        {"converted", countOf(books, BatchStatus::Converted)},
                        {"skipped", countOf(books, BatchStatus::Skipped)},
                        {"failed", countOf(books, BatchStatus::Failed)},
                        {"stopped", countOf(books, BatchStatus::Stopped) + countOf(books, BatchStatus::Pending)},
                        {"interrupted", totals.interrupted},
                        {"jobs", totals.jobs},
                        {"output_dir", totals.outDir},
                        {"seconds", totals.seconds}};
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}
