// Times the conversion between the scripts of a whole book beside the opencc
// command on the same text, in the same run, and checks that both give the
// same text. Prints the medians, their ratio and whether the outputs agree.
// Usage: bench_chinese BOOK.txt CONFIG [RUNS=3]   (CONFIG: t2s, s2tw, ...)
#include "text/chinese_conversion.h"
#include "text/text_loading.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Takes the times by value, so sorting leaves the caller's vector alone; with an even count it
// returns the upper middle, e.g. {4, 1, 3, 2} sorts to {1, 2, 3, 4} and index 2 gives 3. Callers
// always pass at least one time, since runs is at least 1.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: bench_chinese BOOK.txt CONFIG [RUNS]\n");
        return 2;
    }
    // The configuration name does two jobs: it picks the in-memory conversion, and with ".json"
    // appended it names the opencc configuration, so "t2s" becomes "t2s.json". None is refused as
    // well as unknown names.
    const std::optional<ChineseConversion> kind = ChineseConversionNamed(args[1]);
    if (!kind || *kind == ChineseConversion::None) {
        std::fprintf(stderr, "unknown configuration %s\n", qPrintable(args[1]));
        return 2;
    }
    // toInt gives 0 for a non-number, so max keeps at least one run.
    const int runs = args.size() > 2 ? std::max(1, args[2].toInt()) : 3;
    const LoadedText book = LoadBookText(args[0], LoadMode::Auto);
    if (book.lines.isEmpty()) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(args[0]));
        return 1;
    }
    // The book goes to disk once, as UTF-8 with a newline after every line, the same text the
    // in-memory side is later compared against.
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.txt")), out = dir.filePath(QStringLiteral("out.txt"));
    {
        QFile f(in);
        if (!f.open(QIODevice::WriteOnly) || f.write((book.lines.join(u'\n') + u'\n').toUtf8()) < 0)
            return 1;
    }
    QString error;
    const auto converter = ChineseConverter::Open(*kind, &error);
    if (!converter) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }

    std::vector<double> ours, floor;
    QStringList converted;
    // Each run converts a fresh copy of the original lines, so no run converts text that is
    // already converted; the timer restarts for opencc, whose time includes process start and file
    // reading and writing.
    for (int r = 0; r < runs; ++r) {
        QStringList lines = book.lines;
        QElapsedTimer t;
        t.start();
        if (!converter->ConvertLines(lines, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        ours.push_back(double(t.nsecsElapsed()) / 1e6);
        // Only the last run's output is kept for the comparison.
        converted = std::move(lines);

        QProcess opencc;
        t.start();
        opencc.start(QStringLiteral("opencc"), {QStringLiteral("-c"), args[1] + QStringLiteral(".json"),
                                                 QStringLiteral("-i"), in, QStringLiteral("-o"), out});
        if (!opencc.waitForFinished(-1) || opencc.exitCode() != 0) {
            std::fprintf(stderr, "the opencc command failed\n");
            return 1;
        }
        floor.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    QFile f(out);
    // The file comes from the last opencc run; if it cannot be opened it counts as empty, and the
    // outputs then differ at byte 0.
    const QByteArray theirs = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    const QByteArray mine = (converted.join(u'\n') + u'\n').toUtf8();
    qsizetype differ = 0;
    // Counts the common prefix, e.g. "abc" against "abd" stops at 2.
    while (differ < std::min(mine.size(), theirs.size()) && mine[differ] == theirs[differ])
        ++differ;
    const double a = median(ours), b = median(floor);
    std::printf("%s, %lld lines, %s\n", qPrintable(args[0]), static_cast<long long>(book.lines.size()), qPrintable(args[1]));
    std::printf("kavor (lines in memory):   %.0f ms median of %d\n", a, runs);
    std::printf("opencc command (file):     %.0f ms median of %d\n", b, runs);
    // Above 1 the in-memory conversion took longer than the command.
    std::printf("ratio: %.2f\n", a / b);
    if (mine == theirs)
        std::printf("outputs: identical (%lld bytes)\n", static_cast<long long>(mine.size()));
    else
        std::printf("outputs: DIFFER at byte %lld of %lld / %lld\n", static_cast<long long>(differ),
                    static_cast<long long>(mine.size()), static_cast<long long>(theirs.size()));
    // Exits with 1 when the outputs differ, so a script can check agreement.
    return mine == theirs ? 0 : 1;
}
