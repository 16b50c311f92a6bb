/*
 * Renders a HeadingTrace as readable text in three sections: families with tab-separated counts
 * and a one-decimal score, decisions in the order they were taken, then each heading.
 */
#include "text/headings/heading_trace.h"

QString HeadingTrace::text() const
{
    QString out;
    out += QStringLiteral("families:\n");
    for (const TraceFamily &f : families)
        out += QStringLiteral("  %1\tlines %2\tchain %3\tscore %4\t%5\n")
                   .arg(f.family)
                   .arg(f.lines)
                   .arg(f.chain)
                   .arg(f.score, 0, 'f', 1)
                   .arg(f.verdict);
    out += QStringLiteral("decisions:\n");
    for (const QString &d : decisions)
        out += QStringLiteral("  ") + d + QLatin1Char('\n');
    out += QStringLiteral("headings:\n");
    // The stored 0-based line is printed 1-based; the multi-argument arg call fills step, row and
    // text into %2, %3 and %4 in that order.
    for (const TraceHeading &h : headings)
        out += QStringLiteral("  %1\t%2\t[%3]\t%4\n").arg(h.line + 1).arg(h.step, h.row, h.text);
    return out;
}
