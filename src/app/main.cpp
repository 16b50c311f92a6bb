#include "jobs/jobs.h"
#include "ui/gui_environment.h"
#include "ui/main_window.h"
#include "ui/workspace_frame.h"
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
        // "kavor BOOK.txt", as a file manager's "Open with" starts it.
        if (window.FBoxMain())
            window.FBoxMain()->OpenFromArguments(QApplication::arguments());
        rc = app.exec();
    }
    WaitForJobs();
    return rc;
}
