#pragma once

#include <QList>
#include <QString>
#include <QStringList>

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

// A rule list read once and matched against many lines; the same results as
// ADLineMatch.
class AdRuleList {
public:
    explicit AdRuleList(const QStringList &rules);
    ADParm Match(const QString &line) const;
    bool IsEmpty() const { return rules_.isEmpty(); }

    struct Rule {
        enum Kind { Plain, Wildcard, Bar } kind = Plain;
        QString text;                  // trimmed
        QString folded;                // text with a-z raised
        QStringList pieces, foldedPieces;
        bool lead = false, tail = false;   // begins / ends with "*" or "|"
    };

private:
    QList<Rule> rules_;
};
