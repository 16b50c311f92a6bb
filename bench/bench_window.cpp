// Times what a person waits for in the window: start-up to the first painted
// frame, the outline tree built for a very long book, and a chapter's page
// painted in the preview after it was selected in the tree. Prints medians.
// Usage: bench_window BOOK_2MB.txt BIG_BOOK.txt [RUNS=9]
// (make both with make_big_novel: 2 MB, and 18 MB for about 3 000 chapters).
#include "jobs/jobs.h"
#include "model/book_state.h"
#include "model/settings.h"
#include "text/book_import.h"
#include "ui/gui_environment.h"
#include "ui/main_window.h"
#include "ui/outline_tree.h"
#include "ui/preview_frame.h"
#include "ui/ui_kit.h"
#include "ui/workspace_frame.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QWebEngineView>
#include <QtTest/QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

QList<QTreeWidgetItem *> chapterNodes(QTreeWidget *tree)
{
    QList<QTreeWidgetItem *> nodes;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *top = tree->topLevelItem(i);
        if (top->childCount() == 0)
            nodes << top;
        for (int c = 0; c < top->childCount(); ++c)
            nodes << top->child(c);
    }
    return nodes;
}

bool importInto(TKavor_Main &window, const QString &path)
{
    window.FBoxMain()->OpenBook(path, false);
    return QTest::qWaitFor([] { return RunningJobs() == 0; }, 120000);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_window BOOK_2MB.txt BIG_BOOK.txt [RUNS]\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    PrepareDesktopEnvironment();
    QApplication app(argc, argv);
    ApplyUiFont();
    InstallUiThread();
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 9;
    QTemporaryDir settings;
    SetSettingsFolder(settings.path());
    IniFile(SettingsPath()).WriteBool(u"system", u"net", false);
    IniFile(SettingsPath()).WriteString(u"system", u"host", QStringLiteral("127.0.0.1:9"));

    // Start-up to the first painted frame; the web engine starts later, with
    // the first preview.
    QElapsedTimer start;
    start.start();
    TKavor_Main window;
    window.show();
    QTest::qWaitForWindowExposed(&window);
    QCoreApplication::processEvents();
    const QImage firstFrame = window.grab().toImage();
    std::printf("start-up to first painted frame: %.1f ms (%dx%d)\n", double(start.nsecsElapsed()) / 1e6,
                firstFrame.width(), firstFrame.height());
    TFBoxMain &ws = *window.FBoxMain();
    auto *tree = ws.findChild<TOutlineTree *>(QStringLiteral("tv1"));

    // The tree of a book with thousands of chapters, built in one UI step.
    if (!importInto(window, QString::fromLocal8Bit(argv[2])))
        return 1;
    int chapters = 0;
    for (const TocVolume &v : TocList)
        chapters += int(v.list.size());
    std::vector<double> build;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        ShowList(tree);
        QCoreApplication::processEvents();   // the first paint of the new tree
        build.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::printf("tree build, %d volumes, %d chapters: median %.1f ms\n", int(TocList.size()), chapters,
                median(build));

    // Selection to painted page, chapters of a 2 MB book.
    if (!importInto(window, QString::fromLocal8Bit(argv[1])))
        return 1;
    const QList<QTreeWidgetItem *> nodes = chapterNodes(tree);
    auto *web = ws.findChild<TFrame_Web *>(QStringLiteral("WebBox"));
    std::vector<double> painted;
    for (int i = 0; i < runs + 1 && i < nodes.size(); ++i) {
        QTreeWidgetItem *node = nodes[(i * 37 + 5) % nodes.size()];
        const QImage before = web->Browser()->grab().toImage();
        const int loaded = web->LoadedPages();
        QElapsedTimer t;
        t.start();
        tree->setCurrentItem(node);
        QTest::qWaitFor([&] { return web->LoadedPages() > loaded; }, 10000);
        QTest::qWaitFor([&] { return web->Browser()->grab().toImage() != before; }, 10000);
        if (i > 0)   // the first page also starts the web engine's renderer
            painted.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::printf("selection to painted page, %d chapters of a 2 MB book: median %.1f ms\n", int(nodes.size()),
                median(painted));
    QTest::qWaitFor([] { return RunningJobs() == 0; }, 10000);
    return 0;
}
