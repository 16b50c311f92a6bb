#pragma once

#include "text/junk/junk_pass.h"

#include <QList>
#include <QStringList>

// The hand-run ad removal of the workbench page, as plain work on lines: the
// page shows the hits and lets the user edit or drop them before applying.

// One hit of the search.
struct ADPa {
    int line = 0;      // index into the book's lines
    QString NewStr;    // the line after removal
    QString ADStr;     // what the rules removed, each part led by a tab
};

// Every line the rules hit, in order. Reads lines only; shows
// "正在检索P% / N" and at the end "共查询到 N 条信息，正在格式显示". A rule that
// would take story text from every line is not run: refused receives why.
// With shapes, the junk detectors it switches on run after the rules; what
// each took shows in ADStr as "\t[detector]text".
QList<ADPa> SearchAdHits(const QStringList &lines, const QStringList &rules, QStringList *refused = nullptr,
                         const JunkOptions *shapes = nullptr);

// The message that stays on the overlay after a search that refused rules.
QString RefusedRulesMessage(const QStringList &refused);

// Writes each hit's NewStr into its line, in order, showing "正在处理P%".
// Hits pointing outside the book are passed over.
void ApplyAdHits(QStringList &lines, const QList<ADPa> &hits);

// What "手动编辑" stores: the edited text without surrounding blanks.
QString ManualEditText(const QString &edited);
