#include "jobs/jobs.h"
#include "ui/gui_environment.h"
#include "ui/ui_kit.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    PrepareDesktopEnvironment();
    QApplication app(argc, argv);
    ApplyUiFont();
    InstallUiThread();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
