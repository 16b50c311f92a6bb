// Times the reading of a book (file to lines: read, encoding detection,
// decoding, line splitting) beside iconv decoding the same file, in the same
// run. Prints the medians and their ratio.
// Usage: bench_encoding BOOK.txt [RUNS=7] [ICONV_CHARSET=BIG5]
//        bench_encoding --detect FILE... prints the encoding detected for each.
#include "model/parameters.h"
#include "text/text_loading.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// The upper middle of the sorted times; at least one run is always given.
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
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: bench_encoding BOOK.txt [RUNS] [ICONV_CHARSET] | --detect FILE...\n");
        return 2;
    }
    // Each file is fully loaded only to report the detected encoding, tab and path; the exit
    // status is 0 whatever was detected.
    if (args.front() == QLatin1String("--detect")) {
        for (const QString &path : args.mid(1)) {
            const LoadedText loaded = LoadBookText(path, LoadMode::Auto);
            std::printf("%s\t%s\n", qPrintable(LoadModeName(loaded.enc)), qPrintable(path));
        }
        return 0;
    }
    const QString path = args.front();
    const int runs = args.size() > 1 ? std::max(1, args[1].toInt()) : 7;
    // iconv must be told the charset, while the loader detects it; a charset that does not fit the
    // file makes iconv fail and ends the bench.
    const QString charset = args.size() > 2 ? args[2] : QStringLiteral("BIG5");

    std::vector<double> ours, floor;
    LoadMode detected = LoadMode::None;
    qsizetype lines = 0;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        t.start();
        {
            const LoadedText loaded = LoadBookText(path, LoadMode::Auto);
            detected = loaded.enc;
            lines = loaded.lines.size();
        }
        ours.push_back(double(t.nsecsElapsed()) / 1e6);

        QProcess iconv;
        // iconv's output goes to the null device, so this process spends no time reading it.
        iconv.setStandardOutputFile(QProcess::nullDevice());
        t.start();
        iconv.start(QStringLiteral("iconv"), {QStringLiteral("-f"), charset, QStringLiteral("-t"),
                                               QStringLiteral("UTF-16LE"), path});
        if (!iconv.waitForFinished(-1) || iconv.exitCode() != 0) {
            std::fprintf(stderr, "iconv -f %s failed on the file\n", qPrintable(charset));
            return 1;
        }
        floor.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    const double a = median(ours), b = median(floor);
    // The encoding and line count shown are those of the last run.
    std::printf("read %s as %s: %lld lines\n", qPrintable(path), qPrintable(LoadModeName(detected)),
                static_cast<long long>(lines));
    std::printf("kavor (read, detect, decode, split): %.1f ms median of %d\n", a, runs);
    std::printf("iconv -f %s -t UTF-16LE:            %.1f ms median of %d\n", qPrintable(charset), b, runs);
    std::printf("ratio: %.2f\n", a / b);
    return 0;
}
