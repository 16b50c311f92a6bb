// Times the automatic ad pass over a book with 50 applying rules (plain,
// wildcard and bar rules, some of which hit). Median of several runs.
// Usage: bench_ads BOOK.txt [RUNS=5] [--rules-only]
#include "model/book_state.h"
#include "model/parameters.h"
#include "text/ad_removal.h"
#include "text/rule_list.h"
#include "text/text_loading.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <vector>

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_ads BOOK.txt [RUNS]\n");
        return 2;
    }
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    // --rules-only: the rule list and the page residue alone, no junk detectors.
    const bool rulesOnly = argc > 3 && QByteArray(argv[3]) == "--rules-only";
    CurParm.BookPram.BookPath = QString::fromLocal8Bit(argv[1]);
    LoadTxtAuto();

    QJsonArray rules;
    for (int i = 0; i < 19; ++i)
        rules.append(QStringLiteral("广告词%1号").arg(i));            // plain, missing
    rules.append(QStringLiteral("个标题"));                          // plain, hits every chapter heading
    for (int i = 0; i < 14; ++i)
        rules.append(QStringLiteral("书网%1*最新章节").arg(i));       // wildcard, missing
    rules.append(QStringLiteral("*卷名1*"));                        // wildcard, hits volume lines
    for (int i = 0; i < 13; ++i)
        rules.append(QStringLiteral("|【[|www.site%1.com|】]|").arg(i));   // bar, missing
    rules.append(QStringLiteral("|【|】|"));
    rules.append(QStringLiteral("|（(|第|个|"));
    const QJsonObject document{{QStringLiteral("list"),
                                QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("bench")},
                                                       {QStringLiteral("keyID"), QStringLiteral("的")},
                                                       {QStringLiteral("list"), rules}}}}};
    const RuleListDocument list = std::make_shared<const QJsonObject>(document);

    std::vector<double> times;
    QString summary;
    for (int i = 0; i < runs; ++i) {
        QStringList lines = BookLines;
        QElapsedTimer t;
        t.start();
        AdPassOptions options;
        options.junk.enabled = !rulesOnly;
        summary = AutoKillAD(lines, list, options);
        times.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%lld lines, %lld rules: %s\n", static_cast<long long>(BookLines.size()),
                static_cast<long long>(rules.size()), summary.toUtf8().constData());
    std::printf("runs %d  median %.1f ms; peak memory %.1f MB\n", runs, times[times.size() / 2],
                double(usage.ru_maxrss) / 1024.0);
    return 0;
}
