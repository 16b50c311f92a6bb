// The built-in Kindle writer against kindlegen on one book, side by side:
// the package tree is written once, then each writer makes BOOK.mobi from it
// (ours from the folder, each page read as the writer comes to it, as the
// program does; kindlegen from the zipped .epub).
// Usage: bench_mobi BOOK.txt [RUNS=3] [--no-kindlegen] [--keep DIR]
// The writer's own memory is measured in a child process that only reads
// the package folder and writes the joint file:
//        bench_mobi --writer-only PACKAGE_FOLDER OUT.mobi
#include "cover/cover.h"
#include "epub/converter_run.h"
#include "epub/epub_archive.h"
#include "epub/package_writer.h"
#include "jobs/headless.h"
#include "mobi/mobi_writer.h"
#include "model/book_state.h"
#include "model/settings.h"
#include "text/analysis.h"
#include "text/text_loading.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QFile>
#include <QProcess>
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

// This program image's own high-water mark. getrusage's figure would not
// do for the child: Linux carries the peak of the process it was started
// from across exec, and that is this whole bench.
double ownPeakMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

double peakMb(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// Processor time of this process so far (user + system), in seconds: on a
// busy machine it says more than the wall clock.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double sizeMb(const QString &path)
{
    return double(QFileInfo(path).size()) / 1e6;
}

// The pages the writer reads, in MiB.
double pagesMib(const QString &folder)
{
    qint64 bytes = 0;
    for (const QFileInfo &f : QDir(folder).entryInfoList({"*.html"}, QDir::Files))
        bytes += f.size();
    return double(bytes) / (1024.0 * 1024.0);
}

int writerOnly(const QString &folder, const QString &out)
{
    kmobi::MobiBook book;
    if (kmobi::ReadPackageFolder(folder, book, true) != kmobi::MobiStatus::Ok ||
        kmobi::WriteMobiFiles(book, kmobi::MobiFlavour::Joint, out).status != kmobi::MobiStatus::Ok)
        return 1;
    std::printf("%.1f\n", ownPeakMb());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--writer-only") == 0)
        return writerOnly(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    PrepareHeadlessGui();
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_mobi BOOK.txt [RUNS] [--no-kindlegen] [--keep DIR]\n");
        return 2;
    }
    int runs = 3;
    bool kindlegen = true;
    QString keep;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-kindlegen") == 0)
            kindlegen = false;
        else if (std::strcmp(argv[i], "--keep") == 0 && i + 1 < argc)
            keep = QString::fromLocal8Bit(argv[++i]);
        else
            runs = std::max(1, std::atoi(argv[i]));
    }
    CurParm.TXTPram = PanelDefaultRules();
    CurParm.BookPram.BookPath = QString::fromLocal8Bit(argv[1]);
    CurParm.BookPram.TextSisz = "1";
    CurParm.BookPram.ItemSize = "1.2";
    CurParm.BookPram.DuanSize = "0";
    CurParm.BookPram.HangSize = "1.2";
    CurParm.BookPram.Space = 3;
    CurParm.BookPram.BookName = "bench";
    CurParm.BookPram.ZZName = "bench";
    LoadTxtAuto();
    TocList = AnalyseLines(BookLines, CurParm.TXTPram, true);
    int chapters = 0;
    for (const TocVolume &v : TocList)
        chapters += int(v.list.size());

    QTemporaryDir temp;
    const QString work = keep.isEmpty() ? temp.path() : keep;
    QDir().mkpath(work);
    QDir(work + "/xml").removeRecursively();
    const QString folder = PackageFolder(work);
    if (WriteEpubPackage(folder, TocList, BookLines, CurParm.BookPram) != 0 ||
        !SaveCoverFile(DefaultCoverImage("bench"), folder + "cover.png") ||
        !ZipPackageFolder(folder, work + "/bench.epub")) {
        std::fprintf(stderr, "writing the package failed\n");
        return 1;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);   // lines show while kindlegen runs
    std::printf("%s: %lld lines, %d chapters, epub %.2f MB\n", argv[1], static_cast<long long>(BookLines.size()),
                chapters, sizeMb(work + "/bench.epub"));
    BookLines.clear();
    TocList.clear();

    const QString ours = work + "/builtin.mobi", oursAzw3 = work + "/builtin.azw3";
    std::vector<double> joint, azw3, jointCpu;
    QStringList jointFiles;
    for (int i = 0; i < runs; ++i) {
        const double cpuBefore = cpuSeconds();
        QElapsedTimer t;
        t.start();
        kmobi::MobiBook book;
        if (kmobi::ReadPackageFolder(folder, book, true) != kmobi::MobiStatus::Ok) {
            std::fprintf(stderr, "the built-in writer could not read the package\n");
            return 1;
        }
        // A book past the record limit comes as parts; their size counts.
        const kmobi::MobiWriteResult written = kmobi::WriteMobiFiles(book, kmobi::MobiFlavour::Joint, ours);
        if (written.status != kmobi::MobiStatus::Ok) {
            std::fprintf(stderr, "the built-in writer failed\n");
            return 1;
        }
        jointFiles = written.files;
        joint.push_back(double(t.nsecsElapsed()) / 1e9);
        jointCpu.push_back(cpuSeconds() - cpuBefore);
        t.restart();
        if (kmobi::WriteMobiFiles(book, kmobi::MobiFlavour::Azw3, oursAzw3).status != kmobi::MobiStatus::Ok)
            return 1;
        azw3.push_back(double(t.nsecsElapsed()) / 1e9);
    }
    const double oursTime = median(joint);
    double jointMb = 0;
    for (const QString &file : jointFiles)
        jointMb += sizeMb(file);
    std::printf("builtin  : joint .mobi %.3f s (median of %d; processor %.3f s), %.2f MB in %lld file(s); "
                ".azw3 %.3f s, %.2f MB; peak memory %.0f MB (whole bench process)\n",
                oursTime, runs, median(jointCpu), jointMb, static_cast<long long>(jointFiles.size()), median(azw3),
                sizeMb(oursAzw3), peakMb(RUSAGE_SELF));
    {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {"--writer-only", folder, work + "/writer-only.mobi"});
        child.waitForFinished(-1);
        const double peak = child.readAllStandardOutput().trimmed().toDouble();
        const double text = pagesMib(folder);
        std::printf("writer alone: peak memory %.0f MB for %.1f MiB of pages: %.2f MiB per MiB of text\n", peak, text,
                    peak / text);
    }

    if (!kindlegen)
        return 0;
    const QString converter = work + "/kindlegen";
    QString source = CarriedConverterPath();
    if (!QFileInfo::exists(source))
        source = ExecutableFolder() + "../tools/kindlegen";
    if (!PlaceConverter(source, converter)) {
        std::fprintf(stderr, "no kindlegen at %s\n", qPrintable(source));
        return 1;
    }
    QElapsedTimer t;
    t.start();
    const ConverterRun run =
        RunDos(converter, {"-dont_append_source", work + "/bench.epub"}, work, nullptr, std::chrono::hours(2));
    const double theirs = double(t.elapsed()) / 1000.0;
    const QString theirMobi = work + "/bench.mobi";
    if (!run.started || !QFileInfo::exists(theirMobi)) {
        std::fprintf(stderr, "kindlegen made no .mobi\n");
        return 1;
    }
    std::printf("kindlegen: joint .mobi %.1f s, %.2f MB; peak memory %.0f MB\n", theirs, sizeMb(theirMobi),
                peakMb(RUSAGE_CHILDREN));
    std::printf("builtin is %.0fx faster; size %.2fx kindlegen's\n", theirs / oursTime,
                jointMb / sizeMb(theirMobi));
    return 0;
}
