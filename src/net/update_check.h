#pragma once

#include <QString>

// The update check and the start-up job.

// True when the update document (address in [system] updata_Josn) offers a
// newer version; notes are that version's release notes, "/n" as CR LF.
bool CheckUpdate(QString &version, QString &notes);

// What the start-up job shows; the window implements it. Each call comes on
// the UI thread.
class StartupView {
public:
    virtual ~StartupView() = default;
    virtual void ShowRuleListVersion(const QString &text) = 0;   // "AD版本:" + uptime
    virtual void ShowNewVersion(const QString &titleNote) = 0;   // " 最新版本:" + version
};

// Loads the rule list, shows its version, and announces a newer release on
// the overlay. Runs on a background thread; silent on every failure.
void StartupCheck(StartupView &view);
