// Times a book from file to finished outline: read, encoding detection,
// line splitting and the volume and chapter analysis. Prints the median of
// several runs and the peak memory. Usage: bench_import BOOK.txt [RUNS=7]
// bench_import BOOK.txt RUNS --smart uses the heading pass for untidy books
// instead of the rules; --auto times the default reading, the rules weighed
// against the heading pass (without an option: the rules alone); --compare
// times the rules alone and the default in turn on the same loaded book.
// bench_import --volume-in-every-heading N [RUNS=3] times the analysis of a
// made-up book of N lines "第k卷第1章 标题k", each a volume and a chapter, by
// the rules alone and by default.
#include "model/book_state.h"
#include "model/outline.h"
#include "model/parameters.h"
#include "text/analysis.h"
#include "text/text_loading.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/resource.h>
#include <vector>

namespace {

// Processor time of this thread: on a machine others share, the wall clock
// also counts their work.
double threadMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_import BOOK.txt [RUNS]\n");
        return 2;
    }
    CurParm.TXTPram = PanelDefaultRules();
    CurParm.TXTPram.zhang.CH = true;
    CurParm.TXTPram.zhang.IsTop = true;
    if (QByteArray(argv[1]) == "--volume-in-every-heading" && argc > 2) {
        const int n = std::max(1, std::atoi(argv[2]));
        const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
        QStringList lines;
        lines.reserve(n);
        for (int k = 1; k <= n; ++k)
            lines << QStringLiteral("第%1卷第1章 标题%1").arg(k);
        std::vector<double> times, weighed;
        for (int i = 0; i < runs; ++i) {
            double before = threadMs();
            TocList = AnalyseLines(lines, CurParm.TXTPram, true);
            times.push_back(threadMs() - before);
            QStringList split;
            before = threadMs();
            TocList = AnalyseLines(lines, CurParm.TXTPram, true, &split);
            weighed.push_back(threadMs() - before);
        }
        std::printf("%d headings with their volume: %lld volumes, analysis processor time, median %.1f ms by the "
                    "rules alone, %.1f ms by default (weighed against the heading pass)\n",
                    n, static_cast<long long>(TocList.size()), median(times), median(weighed));
        return 0;
    }
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    const bool smart = argc > 3 && QByteArray(argv[3]) == "--smart";
    const bool weigh = argc > 3 && QByteArray(argv[3]) == "--auto";
    const bool compare = argc > 3 && QByteArray(argv[3]) == "--compare";
    if (smart)
        CurParm.TXTPram.zhang.Types = ZMode::isSmart;
    CurParm.BookPram.BookPath = QString::fromLocal8Bit(argv[1]);
    if (compare) {
        // The rules alone and the default reading, one after the other on the
        // same loaded book in one process: on a shared machine two separate
        // runs may land on cores of very different speed.
        LoadTxtAuto();
        std::vector<double> rulesMs, autoMs, ratios;
        for (int i = 0; i < runs; ++i) {
            double before = threadMs();
            TocList = AnalyseLines(BookLines, CurParm.TXTPram, true);
            rulesMs.push_back(threadMs() - before);
            QStringList split;
            before = threadMs();
            TocList = AnalyseLines(BookLines, CurParm.TXTPram, true, &split);
            autoMs.push_back(threadMs() - before);
            ratios.push_back(autoMs.back() / rulesMs.back());
        }
        std::printf("runs %d  analysis processor time, median: rules alone %.1f ms, default (auto) %.1f ms, "
                    "auto/rules %.2f (median of the pairs)\n",
                    runs, median(rulesMs), median(autoMs), median(ratios));
        return 0;
    }

    std::vector<double> load, analyse, total, analyseCpu;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        const LoadMode mode = LoadTxtAuto();
        const double loaded = double(t.nsecsElapsed()) / 1e6;
        const double cpuBefore = threadMs();
        QStringList split;
        TocList = AnalyseLines(BookLines, CurParm.TXTPram, true, smart || weigh ? &split : nullptr);
        analyseCpu.push_back(threadMs() - cpuBefore);
        const double all = double(t.nsecsElapsed()) / 1e6;
        load.push_back(loaded);
        analyse.push_back(all - loaded);
        total.push_back(all);
        if (i == 0) {
            int chapters = 0;
            for (const TocVolume &v : TocList)
                chapters += int(v.list.size());
            std::printf("encoding %s, %lld lines, %lld volumes, %d chapters\n",
                        LoadModeName(mode).toUtf8().constData(), static_cast<long long>(BookLines.size()),
                        static_cast<long long>(TocList.size()), chapters);
        }
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("runs %d  median: load+detect %.1f ms, analysis %.1f ms (processor %.1f ms), total %.1f ms\n", runs,
                median(load), median(analyse), median(analyseCpu), median(total));
    std::printf("peak memory %.1f MB\n", double(usage.ru_maxrss) / 1024.0);
    return 0;
}
