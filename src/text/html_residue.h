#pragma once

#include <QString>
#include <QStringList>

// What scrapers leave of a web page in a downloaded novel: character
// references (&nbsp;, &#8212;, the mistyped &1t;), tags (</p>, <br/>,
// <span class=…>) and hidden elements (display:none) that carry watermarks.
// References become the characters they stand for; tags and hidden text go.

// The line cleaned; removed, when given, receives each reference or tag
// taken, led by a tab. Answers the line itself when nothing was found.
QString CleanHtmlResidue(const QString &line, QString *removed = nullptr);

// Lines from a line "<!--" through the next line ending in "-->" (at most
// 40 lines on), the page trailers some sites hide in a comment: the index of
// every such line.
QList<qsizetype> HtmlCommentLines(const QStringList &lines);
