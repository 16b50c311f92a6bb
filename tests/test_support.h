#pragma once

#include "jobs/jobs.h"
#include "model/settings.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>

// Whole public-domain books, in a folder beside the project on the team's
// machines; tests over them skip where it is absent.
inline QString corpusPath(const char *name)
{
    return QStringLiteral(KAVOR_CORPUS_DIR "/") + QString::fromUtf8(name);
}

inline bool haveCorpus()
{
    return QDir(QStringLiteral(KAVOR_CORPUS_DIR)).exists();
}

// Why a whole-book test is skipped where the books are not beside the project.
inline const char *const kNoCorpus = "whole books not here: " KAVOR_CORPUS_DIR " is absent";

// Excerpts of the same books that the project carries (tests/data).
inline QString dataPath(const char *name)
{
    return QStringLiteral(KAVOR_DATA_DIR "/") + QString::fromUtf8(name);
}

inline QString samplePath(const char *name)
{
    return QStringLiteral(KAVOR_SAMPLES_DIR "/") + QString::fromUtf8(name);
}

inline void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

inline QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A fresh folder that also holds the settings file for the test.
class SettingsFolder {
public:
    SettingsFolder() { SetSettingsFolder(dir.path()); }
    ~SettingsFolder() { SetSettingsFolder(QString()); }
    QString file(const QString &name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

// Records what the MainBox_* operations show.
class RecordingSink final : public ProgressSink {
public:
    RecordingSink() { SetProgressSink(this); }
    ~RecordingSink() override { SetProgressSink(nullptr); }
    bool IsShown() const override
    {
        std::lock_guard l(lock);
        return shown;
    }
    void SetButtons(bool ok, bool memo) override
    {
        std::lock_guard l(lock);
        shown = true;
        okButton = ok;
        memoShown = memo;
    }
    void SetText(const QString &t) override
    {
        std::lock_guard l(lock);
        texts << t;
    }
    void Hide() override
    {
        std::lock_guard l(lock);
        shown = false;
        ++closes;
    }
    QStringList Texts() const
    {
        std::lock_guard l(lock);
        return texts;
    }

    mutable std::mutex lock;
    bool shown = false;
    bool okButton = false;
    bool memoShown = false;
    int closes = 0;
    QStringList texts;
};
