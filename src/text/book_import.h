#pragma once

#include "model/parameters.h"

#include <functional>

// The import: load the file named by CurParm.BookPram.BookPath into
// BookLines (detecting the encoding for Auto), check the line count and
// analyse it into TocList, reporting through the MainBox_* operations. The
// caller fills CurParm beforehand. The window's own steps come in as hooks;
// each is run on the UI thread.
struct ImportHooks {
    std::function<void()> started;               // book name is set
    std::function<void(LoadMode)> detected;      // Auto only: the encoding found
    std::function<void()> analysed;              // the outline is ready to show
    std::function<void(bool failed)> finished;   // last step, on every path
};

struct ImportOutcome {
    LoadMode enc = LoadMode::Auto;   // what detection found (Auto requests)
    QString error;                   // the message left on the overlay, if any
    QString adSummary;               // what the ad pass reported
    bool failed = false;             // stopped at a failure: no conversion
};

// alwaysLogAds writes the ad pass's log whatever the settings say.
ImportOutcome ImportBook(LoadMode mode, const ImportHooks &hooks = {}, bool alwaysLogAds = false);

// The file's name without folder and extension, trimmed.
QString BookNameOf(const QString &path);
