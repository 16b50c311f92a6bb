#pragma once

#include "model/book_state.h"

#include <QStringList>

// Reading the ad rule list document (RuleListDocument, model/book_state.h);
// fetching it from the maker's service lives in net/rule_list_source.h.

// The document in text, or none when it is no JSON object.
RuleListDocument ParseRuleList(const QString &text);
// A rule list file: a byte-order mark selects UTF-8 or UTF-16; without one
// the bytes are UTF-8 when they are valid UTF-8, else GB18030. Only a
// regular file of at most 4 MB is read; for anything else the text is empty
// and problem says why.
QString ReadRuleListFile(const QString &path, bool *exists = nullptr, QString *problem = nullptr);

// The list that ships beside the program (ADList.txt): the rules in use
// whenever the maker's service gives none. None when it is missing or broken.
RuleListDocument ShippedRuleList();
// Beside the program, else in the installed data folder (share/kavor/).
QString ShippedRuleListPath();
// Tests point the shipped list elsewhere; an empty path restores it.
void SetShippedRuleListPathForTests(const QString &path);
// Whether a document holds at least one rule set: an answer without any is
// no list to replace a working one with.
bool HasRuleSets(const RuleListDocument &document);

struct RuleSet {
    QString name;
    QString keyID;
    QStringList rules;   // trimmed
    bool authorNotes = false;   // "author": true: the author's pleas, kept on request
};
// The sets of a document; wrong member types read as missing parts.
QList<RuleSet> RuleSetsOf(const RuleListDocument &document);
QString RuleListVersion(const RuleListDocument &document);   // trimmed "uptime"

// The workbench's chooser and memo, as data: the names to list, which one is
// selected (-1: none) and the memo's lines for a selected set.
struct RuleSetChoice {
    bool loaded = false;
    QString versionLabel;       // "在线版本:" + uptime
    QStringList names;
    int selected = -1;
};
RuleSetChoice RuleSetChoiceOf(const RuleListDocument &document);
// The rules of set index of ADList; empty for an index out of range.
QStringList PickRuleSet(int index);
