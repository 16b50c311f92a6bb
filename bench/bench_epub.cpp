// Times the EPUB package of a book: writing the folder tree and zipping it
// (median of several runs), then, with --kindlegen, one converter run.
// Usage: bench_epub BOOK.txt [RUNS=5] [--kindlegen]
#include "model/book_state.h"
#include "cover/cover.h"
#include "epub/conversion_job.h"
#include "epub/converter_run.h"
#include "epub/epub_archive.h"
#include "epub/package_writer.h"
#include "jobs/headless.h"
#include "model/outline.h"
#include "model/parameters.h"
#include "model/settings.h"
#include "text/analysis.h"
#include "text/text_loading.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <vector>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// ru_maxrss is in kilobytes on Linux, so dividing by 1024 gives megabytes.
double peakMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

} // namespace

int main(int argc, char **argv)
{
    PrepareHeadlessGui();
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_epub BOOK.txt [RUNS] [--kindlegen]\n");
        return 2;
    }
    int runs = 5;
    bool kindlegen = false;
    // Any argument after the book other than "--kindlegen" is taken as the run count; the last one
    // wins and a non-number becomes 1.
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--kindlegen") == 0)
            kindlegen = true;
        else
            runs = std::max(1, std::atoi(argv[i]));
    }
    CurParm.TXTPram = PanelDefaultRules();
    CurParm.TXTPram.zhang.CH = true;
    CurParm.BookPram.BookPath = QString::fromLocal8Bit(argv[1]);
    CurParm.BookPram.TextSisz = "1";
    CurParm.BookPram.ItemSize = "1.2";
    CurParm.BookPram.DuanSize = "0";
    CurParm.BookPram.HangSize = "1.2";
    CurParm.BookPram.Space = 3;
    CurParm.BookPram.BookName = "bench";
    LoadTxtAuto();
    // The outline is analysed once, outside the timing, and every run writes the same outline and
    // lines.
    TocList = AnalyseLines(BookLines, CurParm.TXTPram, true);
    int chapters = 0;
    for (const TocVolume &v : TocList)
        chapters += int(v.list.size());
    std::printf("%lld lines, %d chapters\n", static_cast<long long>(BookLines.size()), chapters);

    QTemporaryDir work;
    std::vector<double> write, zip;
    for (int i = 0; i < runs; ++i) {
        // Each conversion starts without a staging folder: the last one
        // removed it.
        QDir(work.filePath("xml")).removeRecursively();
        QElapsedTimer t;
        t.start();
        // The timer starts before the folder is made, so that cost counts in the page time.
        const QString folder = PackageFolder(work.path());
        if (WriteEpubPackage(folder, TocList, BookLines, CurParm.BookPram) != 0) {
            std::fprintf(stderr, "writing the package failed\n");
            return 1;
        }
        const double pages = double(t.nsecsElapsed()) / 1e6;
        SaveCoverFile(DefaultCoverImage("bench"), folder + QStringLiteral("cover.png"));
        // One timer runs through the whole run: the cover time is written minus pages, shown for
        // the first run only.
        const double written = double(t.nsecsElapsed()) / 1e6;
        if (i == 0)
            std::printf("first run: pages %.1f ms, cover %.1f ms\n", pages, written - pages);
        if (!ZipPackageFolder(folder, work.filePath("bench.epub"))) {
            std::fprintf(stderr, "zipping failed\n");
            return 1;
        }
        write.push_back(written);
        // The zip time is the elapsed time past the written mark, since the timer is never
        // restarted.
        zip.push_back(double(t.nsecsElapsed()) / 1e6 - written);
    }
    // The size is that of the last run's file, in megabytes of a million bytes.
    std::printf("runs %d  median: package tree %.1f ms, zip %.1f ms, total %.1f ms; epub %.1f MB\n", runs,
                median(write), median(zip), median(write) + median(zip),
                double(QFileInfo(work.filePath("bench.epub")).size()) / 1e6);
    std::printf("peak memory %.1f MB\n", peakMb());

    if (kindlegen) {
        const QString converter = work.filePath("kindlegen");
        // The benchmark lives one folder below the program it measures.
        QString source = CarriedConverterPath();
        if (!QFileInfo::exists(source))
            source = ExecutableFolder() + "../tools/kindlegen";
        if (!PlaceConverter(source, converter)) {
            std::fprintf(stderr, "no converter at %s\n", qPrintable(source));
            return 1;
        }
        QElapsedTimer t;
        t.start();
        // The converter runs on the zipped file, with at most an hour allowed; its time is wall
        // clock in seconds.
        const ConverterRun run = RunDos(converter, {"-dont_append_source", work.filePath("bench.epub")}, work.path(),
                                        nullptr, std::chrono::hours(1));
        std::printf("kindlegen: %.1f s, %s\n", double(t.elapsed()) / 1000.0,
                    QFileInfo::exists(work.filePath("bench.mobi")) ? "mobi made" : "no mobi");
        // Only a converter that never started gives exit status 1; a run that made no .mobi still
        // ends with 0.
        if (!run.started)
            return 1;
    }
    return 0;
}
