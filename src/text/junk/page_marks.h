#pragma once

#include "text/junk/junk_text.h"

// Page marks and navigation a scraper copied with the text: 分节阅读 12,
// 上一页 回目录 下一页 (and 前一頁 回目錄 後一頁), breadcrumbs
// 某人-->某书-->第一回, ------章节内容开始-------, (本章完), (未完待续).

namespace junk {

// The spans to cut; a breadcrumb that ends in a heading keeps the heading.
QList<Span> FindPageMarks(QStringView line);

} // namespace junk
