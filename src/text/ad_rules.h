#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVarLengthArray>

// Ad rules: one-line patterns for the advertising that web sites inject into
// novels. Plain text, "a*b" wildcards, and "|chars|...|chars|" bar rules.
// Searches fold the ASCII letters only and find the left-most occurrence.

struct ADParm {
    QString Oldstr;   // the line passed in (ADLineMatch)
    QString NewStr;   // the line after removal, when OKEY
    QString ADstr;    // what was removed; from ADLineMatch, each part led by a tab
    bool OKEY = false;
};

ADParm ADRuleMatch(const QString &rule, const QString &line);
ADParm ADLineMatch(const QStringList &rules, const QString &line);

// Why a rule may not run over a whole book, or the empty text when it may: a
// rule with no text but stars and bars, or one whose every hit needs only a
// single character ("的", "*的*"), would take story text from nearly every line.
QString AdRuleProblem(const QString &rule);

// A rule list read once and matched against many lines; the same results as
// ADLineMatch.
class AdRuleList {
public:
    explicit AdRuleList(const QStringList &rules);
    // hitRules, when given, receives the index (in the list as passed) of
    // every rule that hit.
    ADParm Match(const QString &line, QList<qsizetype> *hitRules = nullptr) const;
    bool IsEmpty() const { return rules_.isEmpty(); }

    struct Rule {
        enum Kind { Plain, Wildcard, Bar } kind = Plain;
        QString text;                  // trimmed
        QString folded;                // text with a-z raised
        QStringList pieces, foldedPieces;
        bool lead = false, tail = false;   // begins / ends with "*" or "|"
        qsizetype index = 0;               // in the list as passed
    };

private:
    // Trigger words: a rule can hit a line only when one of its triggers
    // occurs in the line (ASCII letters raised), so one scan of the line
    // picks the few rules worth matching.
    struct Trigger {
        QString folded;
        qsizetype rule;
    };
    void addTrigger(const QString &folded, qsizetype rule);
    // Marks the rules whose trigger the line holds; false when none does.
    bool candidates(QStringView line, QVarLengthArray<quint64, 4> &marks) const;

    QList<Rule> rules_;
    QList<Trigger> triggers_;              // grouped by their first unit
    QList<quint64> firstUnits_;            // 65536 bits: units a trigger begins with
    QHash<char16_t, QList<qsizetype>> byFirstUnit_;   // first unit -> triggers
};
