/*
 * Sets up the process environment before the Qt application object exists: the web engine runs
 * without its sandbox, a per-user runtime folder is supplied if none is set, default Chromium
 * flags are used unless some are given, and OpenGL contexts are shared.
 */
#include "ui/gui_environment.h"

#include "jobs/jobs.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

void PrepareDesktopEnvironment()
{
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        // For example, user id 1000 gives /tmp/runtime-1000, created with owner-only access
        // (0700).
        const QByteArray runtime = "/tmp/runtime-" + QByteArray::number(getuid());
        ::mkdir(runtime.constData(), 0700);
        qputenv("XDG_RUNTIME_DIR", runtime);
    }
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-logging --log-level=3");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}
