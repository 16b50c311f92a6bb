#include "jobs/jobs.h"
#include "ui/gui_environment.h"
#include "ui/main_window.h"
#include "ui/ui_kit.h"

#include <QApplication>

int main(int argc, char **argv)
{
    PrepareDesktopEnvironment();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kavor"));
    ApplyUiFont();
    InstallUiThread();
    int rc = 0;
    {
        TKavor_Main window;
        window.show();
        rc = app.exec();
    }
    WaitForJobsWhileServingUi();
    return rc;
}
