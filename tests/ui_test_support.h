#pragma once

#include "ui/main_window.h"
#include "ui/workspace_frame.h"

#include <QImage>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <typeinfo>
#include <ostream>

inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

inline QString samplePath(const char *name)
{
    return QStringLiteral(KAVOR_SAMPLES_DIR "/") + QString::fromUtf8(name);
}

// The one object of that name and type under root. A test that asks for a
// control that is not there, or that two controls answer to, fails there
// with the name instead of crashing on a null pointer later.
QObject *NamedChild(const QObject *root, const char *name, const std::function<bool(QObject *)> &isType,
                    const char *typeName);
template <class T>
T *Child(const QObject *root, const char *name)
{
    return dynamic_cast<T *>(NamedChild(root, name, [](QObject *o) { return dynamic_cast<T *>(o) != nullptr; },
                                        typeid(T).name()));
}
template <class T>
T *Child(const QObject &root, const char *name)
{
    return Child<T>(&root, name);
}

// A port no one listens on at the moment.
int FreePort();
// Writes bytes to path (the test fails when it cannot).
void WriteTestFile(const QString &path, const QByteArray &bytes);
// Chinese comes in as an input method's committed text, as on a desktop.
void TypeText(QWidget *target, const QString &text);

// Waits with the event loop turning; false when time ran out.
bool WaitUntil(const std::function<bool()> &condition, int ms = 20000);
// A drag that enters, moves and drops these addresses on target.
void DropUrls(QWidget *target, const QList<QUrl> &urls);
// Whether a picture shows something besides its background colour.
int DarkPixels(const QImage &image);
// Saves what the widget shows to build/screens/NAME.png (with the scale
// tag of the run in front when there is one).
QString SaveScreen(QWidget *widget, const QString &name);

// A fresh window over a settings file and an output folder of its own. The
// maker's host points at a closed local port, so online steps fail at once.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Settings to write before the window reads them.
    virtual void PrepareSettings() {}

    TKavor_Main &win() { return *window_; }
    TFBoxMain &ws() { return *window_->FBoxMain(); }
    QString settingsFile() const;
    QString iniValue(const QString &section, const QString &key) const;
    void setIni(const QString &section, const QString &key, const QString &value) const;

    // Waits until no job runs and the overlay has either gone or stays
    // with its OK button.
    bool WaitIdle(int ms = 60000);
    bool OverlayUp() const;
    bool OkShown() const;
    QString OverlayText() const;
    void PressOk();
    // Drops a book on the tree and waits for the import to end.
    bool ImportByDrop(const QString &path);
    QString FakeConverter(const QString &body) const;

    QTemporaryDir dir_;
    QString outDir_;

private:
    std::unique_ptr<TKavor_Main> window_;
};
