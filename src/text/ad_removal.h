#pragma once

#include "text/junk/junk_pass.h"
#include "text/rule_list.h"

#include <QStringList>

// The automatic ad pass of the import: the rule sets of the rule list whose
// keyID occurs in the book (its ASCII letters lowered) rewrite the lines
// they hit, in place. Answers "已经处理广告行数量：N", or the empty text when no
// line changed or the pass did not run.

struct AdPassOptions {
    bool autoDelAd = true;   // the pass runs at all
    bool saveAD = false;     // write the log of changed lines
    QString workDir;         // the log goes to workDir/<book name>.adlog.txt
    QString bookName;
    QString sourcePath;      // the book's own file
    JunkOptions junk;        // the detectors of junk by its shape, after the rules
};

QString AutoKillAD(QStringList &lines, const RuleListDocument &document, const AdPassOptions &options);

// What a pass did: the changed lines, and per rule set how many lines it
// touched (web-page residue and each junk detector count as sets of their
// own), in list order; the rules it refused to run and why.
struct AdPassReport {
    int changed = 0;
    QList<QPair<QString, int>> perSet;   // set name, lines; only sets that hit
    QStringList refused;                 // one message per refused rule
    QString summary;                     // what AutoKillAD answers
    QString logError;                    // the log could not be written
};
AdPassReport RunAdPass(QStringList &lines, const RuleListDocument &document, const AdPassOptions &options);
// "removed N lines of M sets: name n, …"; empty when nothing changed.
QString AdPassOneLine(const AdPassReport &report);

// The name under which the pass counts the web-page residue it cleans.
QString HtmlResidueSetName();

// The sets that apply to the book (their keyID occurs in it), in order.
QList<RuleSet> ApplyingRuleSets(const QStringList &lines, const RuleListDocument &document);
// The rules of every set that applies to the book, in order.
QStringList CollectAdRules(const QStringList &lines, const RuleListDocument &document);

// Where the log of a pass goes: BOOK.adlog.txt in the work folder.
QString AdLogPath(const AdPassOptions &options);

// On BookLines, ADList and CurParm; saveAD from the settings, or on when
// alwaysLog.
QString AutoKillAD(bool alwaysLog = false);
