/*
 * Helpers that let the window tests drive the real main window: finding controls by name and type,
 * sending drops and typed Chinese, waiting with the event loop turning, counting dark pixels and
 * saving screenshots. WindowTest gives each test a fresh TKavor_Main over its own temporary
 * settings folder. SetUp clears the shared book state (CurParm, TocList, BookLines, ad list)
 * before building the window, and TearDown waits for jobs before destroying it. WaitIdle is the
 * common sync point for every step that starts work.
 */
#include "ui_test_support.h"

#include "jobs/jobs.h"
#include "model/book_state.h"
#include "model/settings.h"
#include "ui/outline_tree.h"
#include "ui/overlay.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QInputMethodEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTcpServer>
#include <QtTest/QTest>

#include <stdexcept>
#include <string>

QObject *NamedChild(const QObject *root, const char *name, const std::function<bool(QObject *)> &isType,
                    const char *typeName)
{
    if (!root)
        throw std::runtime_error(std::string("no widget to look for ") + name + " in");
    QObject *found = nullptr;
    int count = 0;
    // findChildren searches the whole subtree; only objects that pass isType are counted, so a
    // same-named object of another type is ignored, while none or two or more matches throw with
    // the count.
    for (QObject *o : root->findChildren<QObject *>(QString::fromLatin1(name)))
        if (isType(o)) {
            found = o;
            ++count;
        }
    if (count != 1)
        throw std::runtime_error(std::to_string(count) + " controls named " + name + " of type " + typeName + " under " +
                                 root->objectName().toStdString());
    return found;
}

int FreePort()
{
    QTcpServer probe;
    // Port 0 asks the system for any unused port; the probe closes when it goes out of scope, so
    // the number is free again when returned.
    probe.listen(QHostAddress::AnyIPv4, 0);
    return probe.serverPort();
}

void WriteTestFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

void TypeText(QWidget *target, const QString &text)
{
    // A commit-only input method event, like a finished composition: the text arrives without any
    // key events.
    QInputMethodEvent commit;
    commit.setCommitString(text);
    QApplication::sendEvent(target, &commit);
}

bool WaitUntil(const std::function<bool()> &condition, int ms)
{
    return QTest::qWaitFor(condition, ms);
}

void DropUrls(QWidget *target, const QList<QUrl> &urls)
{
    QMimeData mime;
    mime.setUrls(urls);
    const QPoint pos = target->rect().center();
    // Enter, move and drop all land at the centre, in the order a real drag sends them; sendEvent
    // is synchronous, so the stack MIME data outlives all three.
    QDragEnterEvent enter(pos, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDragMoveEvent move(pos, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QDropEvent drop(QPointF(pos), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
}

int DarkPixels(const QImage &image)
{
    int dark = 0;
    const QImage img = image.convertToFormat(QImage::Format_RGB32);
    // Only every second pixel in each direction is sampled, about a quarter of the picture: a
    // 600×800 view gives 300×400 = 120000 samples, and grey below 110 counts as dark.
    for (int y = 0; y < img.height(); y += 2)
        for (int x = 0; x < img.width(); x += 2)
            if (qGray(img.pixel(x, y)) < 110)
                ++dark;
    return dark;
}

QString SaveScreen(QWidget *widget, const QString &name)
{
    QDir().mkpath(QStringLiteral(KAVOR_SCREENS_DIR));
    // Lets pending paints run before the grab. With KAVOR_SCREEN_TAG set to "2x", "3_preview" is
    // saved as "2x_3_preview.png".
    QTest::qWait(50);
    const QString tag = qEnvironmentVariable("KAVOR_SCREEN_TAG");
    const QString path = QStringLiteral(KAVOR_SCREENS_DIR "/") + (tag.isEmpty() ? QString() : tag + QLatin1Char('_')) +
                         name + QStringLiteral(".png");
    widget->grab().save(path);
    return path;
}

void WindowTest::SetUp()
{
    ASSERT_TRUE(dir_.isValid());
    SetSettingsFolder(dir_.path());
    outDir_ = dir_.filePath(QStringLiteral("out"));
    QDir().mkpath(outDir_);
    CurParm = MobiParm{};
    SetADList({});   // a rule list an earlier test loaded is not this window's
    TocList.clear();
    BookLines.clear();
    // Written before PrepareSettings so a subclass can override it, and both before the window is
    // built, because the window reads its settings at start.
    setIni(QStringLiteral("system"), QStringLiteral("host"), QStringLiteral("127.0.0.1:9"));
    PrepareSettings();
    window_ = std::make_unique<TKavor_Main>();
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    // Keyboard shortcuts act in the active window only.
    window_->activateWindow();
    QTest::qWaitForWindowActive(window_.get(), 2000);
    ASSERT_TRUE(WaitIdle());
}

void WindowTest::TearDown()
{
    // Waiting first keeps any job from outliving the window it reports to.
    WaitIdle();
    window_.reset();
    SetSettingsFolder(QString());
}

QString WindowTest::settingsFile() const
{
    return dir_.filePath(QStringLiteral("Kavor.ini"));
}

QString WindowTest::iniValue(const QString &section, const QString &key) const
{
    return IniFile(settingsFile()).ReadString(section, key, QStringLiteral("<none>"));
}

void WindowTest::setIni(const QString &section, const QString &key, const QString &value) const
{
    IniFile(settingsFile()).WriteString(section, key, value);
}

bool WindowTest::OverlayUp() const
{
    return window_->Overlay()->isVisible();
}

bool WindowTest::OkShown() const
{
    return Child<QPushButton>(window_->Overlay(), "rctngl3")->isVisible();
}

QString WindowTest::OverlayText() const
{
    return Child<QLabel>(window_->Overlay(), "Text4")->text();
}

void WindowTest::PressOk()
{
    // A notice that went to the status bar left no box to confirm.
    if (OkShown())
        QTest::mouseClick(Child<QPushButton>(window_->Overlay(), "rctngl3"), Qt::LeftButton);
    WaitIdle();
}

bool WindowTest::WaitIdle(int ms)
{
    // A null window counts as idle, so this is also safe to call when SetUp stopped early; an
    // overlay held by its OK button also counts, since it waits for a person.
    return WaitUntil([this] { return RunningJobs() == 0 && (!window_ || !OverlayUp() || OkShown()); }, ms);
}

bool WindowTest::ImportByDrop(const QString &path)
{
    DropUrls(Child<TOutlineTree>(ws(), "tv1")->viewport(), {QUrl::fromLocalFile(path)});
    return WaitIdle();
}

QString WindowTest::FakeConverter(const QString &body) const
{
    const QString path = dir_.filePath(QStringLiteral("converter.sh"));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("#!/bin/sh\n" + body.toUtf8() + "\n");
    f.close();
    // The execute bits let the window start the script; the ini entry then points the next
    // conversion at it.
    f.setPermissions(f.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    setIni(QStringLiteral("system"), QStringLiteral("converter"), path);
    return path;
}
