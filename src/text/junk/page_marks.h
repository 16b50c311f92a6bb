#pragma once

#include "text/junk/junk_text.h"

#include <QSet>
#include <QStringList>

// Page marks and navigation a scraper copied with the text: 分节阅读 12,
// 上一页 回目录 下一页 (and 前一頁 回目錄 後一頁), breadcrumbs
// 某人-->某书-->第一回, ------章节内容开始-------, (本章完), (未完待续).

namespace junk {

// The spans to cut; a breadcrumb that ends in a heading keeps the heading.
QList<Span> FindPageMarks(QStringView line);

// The headers a site repeats on each web page of one chapter: 某书第一章(2),
// 边城一(3) after a line 边城一 (or 边城一(1)) earlier in the book. Their
// text, without blanks at either end.
QSet<QString> LearnPageContinuations(const QStringList &lines);

// Banners in a frame: three lines or more between the same two marks
// (*  text  *, │text│), and the rules above and below them (*******,
// ┌────┐). A story frames no paragraphs so. Their text, without blanks at
// either end.
QSet<QString> LearnFramedBanners(const QStringList &lines);

// A line that is a rule of one repeated mark or of box drawing, five long
// or more (========, ------, ┌────┐): the ad pass takes it when it stands
// right above or below a line it took whole.
bool IsRuleLine(QStringView line);

} // namespace junk
