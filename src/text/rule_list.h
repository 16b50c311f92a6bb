#pragma once

#include <QJsonObject>
#include <QStringList>

#include <memory>

// The rule list document: {"uptime": "...", "list": [{"name", "keyID",
// "list": [rules]}]}. Held as a shared, immutable document: replacing it is
// atomic and a reader keeps the one it took.

using RuleListDocument = std::shared_ptr<const QJsonObject>;

RuleListDocument ADList();
void SetADList(RuleListDocument document);

// The document in text, or none when it is no JSON object.
RuleListDocument ParseRuleList(const QString &text);
// A rule list file: a byte-order mark selects UTF-8 or UTF-16, else GB18030.
QString ReadRuleListFile(const QString &path, bool *exists = nullptr);

// From the maker's service (section [Killad] net=1, the default) or from
// ADList.txt beside the program (net=0).
void LoadADList();

struct RuleSet {
    QString name;
    QString keyID;
    QStringList rules;   // trimmed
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
RuleSetChoice RefreshRuleSets();
QStringList PickRuleSet(int index);
