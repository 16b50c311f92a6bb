#pragma once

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
};

QString AutoKillAD(QStringList &lines, const RuleListDocument &document, const AdPassOptions &options);

// The rules of every set that applies to the book, in order.
QStringList CollectAdRules(const QStringList &lines, const RuleListDocument &document);

// Where the log of a pass goes: BOOK.adlog.txt in the work folder.
QString AdLogPath(const AdPassOptions &options);

// On BookLines, ADList and CurParm; saveAD from the settings, or on when
// alwaysLog.
QString AutoKillAD(bool alwaysLog = false);
