#include "jobs/jobs.h"
#include "ui/gui_environment.h"
#include "ui/main_window.h"
#include "ui/workspace_frame.h"
#include "ui/ui_kit.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWindow>

#include <cstdio>
#include <ctime>

namespace {

// KAVOR_STARTUP_TRACE=1: each step of the start on standard error, with the
// wall clock (for a measure from the program's launch, which a script
// knows) and the time since main began.
class StartupTrace final : public QObject {
public:
    StartupTrace() : on_(qEnvironmentVariableIsSet("KAVOR_STARTUP_TRACE")) { clock_.start(); }
    void Step(const char *what) const
    {
        if (!on_)
            return;
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        std::fprintf(stderr, "startup %lld.%09ld %8.1f ms %s\n", static_cast<long long>(now.tv_sec), now.tv_nsec,
                     double(clock_.nsecsElapsed()) / 1e6, what);
    }
    // The first frame the window system gets from the window.
    void WatchFirstPaint(QWidget &window)
    {
        if (on_ && window.windowHandle())
            window.windowHandle()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Expose) {
            Step("exposed");
        } else if (event->type() == QEvent::UpdateRequest || event->type() == QEvent::Paint) {
            Step("first frame");
            watched->removeEventFilter(this);
        }
        return false;
    }

private:
    bool on_;
    QElapsedTimer clock_;
};

} // namespace

int main(int argc, char **argv)
{
    StartupTrace trace;
    trace.Step("main");
    PrepareDesktopEnvironment();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kavor"));
    trace.Step("application");
    ApplyUiFont();
    trace.Step("font");
    InstallUiThread();
    int rc = 0;
    {
        TKavor_Main window;
        trace.Step("window built");
        window.show();
        trace.Step("shown");
        trace.WatchFirstPaint(window);
        // "kavor BOOK.txt", as a file manager's "Open with" starts it.
        if (window.FBoxMain())
            window.FBoxMain()->OpenFromArguments(QApplication::arguments());
        rc = app.exec();
    }
    WaitForJobs();
    return rc;
}
