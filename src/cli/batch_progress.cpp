#include "cli/batch_progress.h"

#include "cli/batch_report.h"

#include <QFileInfo>

#include <cstdio>
#include <unistd.h>

namespace {

void put(const QString &text)
{
    std::fputs(text.toUtf8().constData(), stderr);
    std::fflush(stderr);
}

} // namespace

BatchProgress::BatchProgress(const std::vector<BatchBook> &books) : books_(books), tty_(isatty(STDERR_FILENO) == 1) {}

void BatchProgress::Start(size_t toRun, int jobs)
{
    clock_.start();
    total_ = toRun;
    for (const BatchBook &b : books_)
        if (b.status == BatchStatus::Pending)
            bytesTotal_ += b.bytes;
    put(QStringLiteral("%1本书，%2本要转换，%3个并行\n").arg(books_.size()).arg(toRun).arg(jobs));
}

QString BatchProgress::clockText(qint64 ms) const
{
    const qint64 s = ms / 1000;
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

void BatchProgress::Tick(const std::vector<size_t> &running)
{
    if (!tty_ || total_ == 0)
        return;
    QStringList names;
    for (size_t i : running)
        names << books_[i].title;
    const qint64 spent = clock_.elapsed();
    QString line = QStringLiteral("[%1/%2] %3 · 已用 %4").arg(done_).arg(total_).arg(names.join(QStringLiteral("、")),
                                                                                     clockText(spent));
    // By bytes rather than by books: a 20 MB novel takes far longer than an excerpt.
    if (bytesDone_ > 0 && bytesTotal_ > bytesDone_)
        line += QStringLiteral(" · 约剩 %1").arg(clockText(qint64(double(spent) * double(bytesTotal_ - bytesDone_) /
                                                                     double(bytesDone_))));
    // One terminal line: a long list of titles would wrap and break the rewrite.
    if (line.size() > 70)
        line = line.left(69) + QStringLiteral("…");
    put(QStringLiteral("\r\033[K") + line);
    dirty_ = true;
}

void BatchProgress::Done(const BatchBook &book)
{
    ++done_;
    bytesDone_ += book.bytes;
    if (tty_)
        return;
    QString line = QStringLiteral("[%1/%2] %3 %4 (%5 s)")
                       .arg(done_)
                       .arg(total_)
                       .arg(StatusName(book.status), book.shown, QString::number(book.seconds, 'f', 1));
    if (book.status != BatchStatus::Converted && !book.message.isEmpty())
        line += QStringLiteral("：") + book.message;
    put(line + QLatin1Char('\n'));
}

void BatchProgress::Note(const QString &text)
{
    clear();
    put(text + QLatin1Char('\n'));
}

void BatchProgress::Finish()
{
    clear();
}

void BatchProgress::clear()
{
    if (!dirty_)
        return;
    put(QStringLiteral("\r\033[K"));
    dirty_ = false;
}
