#pragma once

#include "model/book_state.h"
#include "text/book_meta.h"
#include "text/junk/junk_pass.h"

#include <functional>

// The import: a book file to its lines and outline. ImportBook reads only its
// request and reports through the MainBox_* operations; AdoptImport is the
// one step that moves a result into the book state (BookLines, TocList,
// CurParm). The window's own steps come in as hooks, each run on the UI
// thread.

struct ImportRequest {
    QString path;                    // the book file
    LoadMode mode = LoadMode::Auto;  // Auto detects the encoding
    TTXTPram rules;                  // volume and chapter rules
    bool autoChangItem = true;       // fallback heading methods when the text rule finds none
    bool smartHeadings = true;       // the heading shapes weighed against the text rule (off: the rules exactly)
    RuleListDocument ads;            // rule list for the ad pass (rules.zhang.AutoDelAd)
    bool logAds = false;             // write the ad pass's log
    QString workDir;                 // where the ad log goes
    struct HeadingTrace *trace = nullptr;   // filled with why the outline came out so (kavor-convert --explain)
    JunkOptions junk;                // the detectors of junk by its shape (with the ad pass)
    bool quietNotices = false;       // a notice (ads removed, NULs dropped) is the caller's to show: no OK to press
};

struct ImportOutcome {
    QString bookName;                // the file's name without folder and extension
    BookMeta meta;                   // title and author the text states near its top
    LoadMode enc = LoadMode::Auto;   // what detection found (Auto requests)
    QStringList lines;
    TocDocument toc;
    TTXTPram rules;                  // the request's rules as the analysis left them
    QString adSummary;               // what the ad pass reported
    QString adOneLine;               // the same, per rule set ("removed N lines of M sets: …")
    QString adLogError;              // the ad log asked for could not be written
    QStringList adRefused;           // rules the ad pass would not run, with the reason
    qsizetype nulDropped = 0;        // NUL characters left out of the text
    QString error;                   // the message left on the overlay, if any
    bool failed = false;             // stopped at a failure: nothing to convert
    bool cancelled = false;          // stopped by the user (failed too, error "已取消")
    bool loaded = false;             // lines hold the file's text (load step passed)
    bool analysed = false;           // toc holds the new outline
};

struct ImportHooks {
    std::function<void(const QString &bookName)> started;
    std::function<void(LoadMode)> detected;                  // Auto requests: the encoding found
    std::function<void(ImportOutcome &)> analysed;           // the outline is ready to show
    std::function<void(const ImportOutcome &)> finished;     // last step, on every path
};

// The request for the book CurParm names, with its rules and the loaded rule
// list; logAds also when the settings ask for the ad log.
ImportRequest ImportRequestFromCurParm(LoadMode mode, bool alwaysLogAds = false);

ImportOutcome ImportBook(const ImportRequest &request, const ImportHooks &hooks = {});

// Moves what a successful import produced into the book state: the path,
// the title (the text's own, else the file's name) and author, the lines,
// the outline and the normalised rules. A failed import changes nothing:
// the book that was open stays.
void AdoptImport(ImportOutcome &outcome, const QString &path);

// The import summary's word on NUL characters dropped; empty for none.
QString NulNotice(qsizetype dropped);

// The file's name without folder and extension, trimmed.
QString BookNameOf(const QString &path);
