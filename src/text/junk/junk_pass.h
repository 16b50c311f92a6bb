#pragma once

#include <QHash>
#include <QSet>
#include <QList>
#include <QString>
#include <QStringList>

// The junk detectors together: site junk recognised by its shape, whatever
// the site. Each detector has an id (for settings and the command line) and
// a name (for the log and the workbench); any of them can be switched off.

struct JunkDetectorInfo {
    QString id;     // address, site-words, page-marks, author-notes, repeated-lines
    QString name;   // 网址, 网站用语, 翻页导航, 作者求票, 重复口号
};
const QList<JunkDetectorInfo> &JunkDetectors();
// "网址（address）": how the log and the workbench name a detector.
QString JunkDetectorLabel(const QString &id);

struct JunkOptions {
    bool enabled = true;            // the detectors run at all
    bool keepAuthorNotes = false;   // author-notes off
    QStringList off;                // ids switched off
    bool IsOn(const QString &id) const;
};
// From the settings: [system] KeepAuthorNotes (default false) and
// [system] JunkOff (ids separated by "," "/" "|" or blanks; default none:
// every detector on).
JunkOptions JunkOptionsFromSettings();
// Switches one detector on or off in the settings at once (author-notes:
// KeepAuthorNotes, the others: JunkOff); false when the file refused it.
bool SetJunkDetectorOn(const QString &id, bool on);
// The ids of a list as typed; unknown receives the words that name no detector.
QStringList ParseJunkDetectorList(const QString &text, QStringList *unknown = nullptr);

struct JunkCut {
    QString detector;   // id
    QString text;       // what was taken
};
// "\t[网址]text" for each cut: how a log or the workbench shows them.
QString JunkCutsText(const QList<JunkCut> &cuts);

// Built once per book (it learns the book's repeated slogans), then asked
// line by line; reentrant after construction.
class JunkCleaner {
public:
    JunkCleaner(const QStringList &lines, const JunkOptions &options);
    // The line with its junk taken out: a line that is junk from end to end
    // becomes empty; a story line keeps every character around its junk.
    // False when nothing was found.
    bool Clean(const QString &line, QString *out, QList<JunkCut> *cuts) const;
    // The slogans learned from the book and how often each stands.
    const QHash<QString, int> &Slogans() const { return slogans_; }
    // The site names found glued into the story's lines, and how often.
    const QHash<QString, int> &GluedNames() const { return gluedNames_; }

private:
    JunkOptions options_;
    QHash<QString, int> slogans_;
    QHash<QString, int> gluedNames_;
    QSet<QString> chapterEndNotes_;   // the author's bracketed notes under a chapter's last paragraph
    // The hashes of every whole line learned above: most lines are cleared
    // by one look-up without making a string of them.
    QSet<size_t> learnedHashes_;
    QSet<QString> pageHeaders_;   // 某书第一章(2): a chapter's later web pages
};
