/*
 * Searches a book for ad removals and applies them in a separate step. SearchAdHits sets aside the
 * rules that AdRuleProblem flags and runs the rest, then optional shape-based junk cleaning, over
 * every line. It returns one record per changed line with the new text and what was removed,
 * leaving the lines untouched. ApplyAdHits later writes those records back, and both report
 * progress through MainBox_Show.
 */
#include "text/ad_workbench.h"

#include "jobs/jobs.h"
#include "text/ad_rules.h"
#include "text/analysis.h"
#include "text/headings.h"
#include "text/text_loading.h"

#include <QElapsedTimer>

QList<ADPa> SearchAdHits(const QStringList &lines, const QStringList &rules, QStringList *refused,
                         const JunkOptions *shapes)
{
    // When shapes is null, the cleaner gets no lines and options with enabled switched off.
    JunkOptions none;
    none.enabled = false;
    const JunkCleaner junk(shapes ? lines : QStringList(), shapes ? *shapes : none);
    QList<JunkCut> cuts;
    QList<ADPa> hits;
    QStringList usable;
    for (const QString &rule : rules) {
        const QString problem = AdRuleProblem(rule);
        // Flagged rules are dropped before compiling; their messages go to refused only when it is
        // given.
        if (problem.isEmpty())
            usable << rule;
        else if (refused)
            *refused << problem;
    }
    const AdRuleList matcher(usable);
    const qsizetype count = lines.size();
    int shownPercent = -1;
    qsizetype shownHits = -1;
    QElapsedTimer sinceShown;
    sinceShown.start();
    for (qsizetype i = 0; i < count; ++i) {
        // The count of hits changes often on a book full of ads: between two
        // percentages it is shown at most every 50 ms.
        const int p = PercentHalfEven(i, count);
        if (p != shownPercent || (hits.size() != shownHits && sinceShown.elapsed() >= 50)) {
            MainBox_Show(QStringLiteral("正在检索%1% / %2").arg(p).arg(hits.size()));
            shownPercent = p;
            shownHits = hits.size();
            sinceShown.restart();
        }
        const ADParm r = matcher.Match(lines[i]);
        QString after = r.OKEY ? r.NewStr : lines[i];
        cuts.clear();
        QString cleaned;
        const bool shaped = junk.Clean(after, &cleaned, &cuts);
        // A line is recorded when a rule or a detector changed it. Its removed text is the rules'
        // tab-led parts followed by the detectors' cut text.
        if (r.OKEY || shaped)
            hits.append(ADPa{int(i), shaped ? cleaned : after, r.ADstr + JunkCutsText(cuts)});
    }
    MainBox_Show(QStringLiteral("共查询到 %1 条信息，正在格式显示").arg(hits.size()));
    return hits;
}

QString RefusedRulesMessage(const QStringList &refused)
{
    return QStringLiteral("以下规则未使用：\n") + refused.join(QLatin1Char('\n'));
}

// Hits whose line lies outside the list are skipped. When several hits name one line, the last
// one's text stays.
void ApplyAdHits(QStringList &lines, const QList<ADPa> &hits)
{
    const qsizetype n = hits.size();
    for (qsizetype k = 0; k < n; ++k) {
        MainBox_Show(QStringLiteral("正在处理%1%").arg(PercentHalfEven(k, n)));
        const ADPa &hit = hits[k];
        if (hit.line >= 0 && hit.line < lines.size())
            lines[hit.line] = hit.NewStr;
    }
}

QString ManualEditText(const QString &edited)
{
    return TrimLow(edited);
}

