#include "jobs/jobs.h"
#include "ui/gui_environment.h"
#include "ui/ui_kit.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Books go to the documents folder by default: a home of the run's own
    // keeps them out of the real one.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    PrepareDesktopEnvironment();
    QApplication app(argc, argv);
    ApplyUiFont();
    InstallUiThread();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
