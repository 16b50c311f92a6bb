#pragma once

#include "text/junk/junk_text.h"

#include <QSet>
#include <QStringList>

// The author's pleas and promotions, in brackets or on their own:
// （求收藏，求推荐票！）, 【第三更！求月票】, 新书求收藏！, 公众号：…, 读者群：….
// They are the author's words, not the site's, and a setting keeps them.

namespace junk {

QList<Span> FindAuthorPleas(QStringView line);

// Bracketed lines under the last paragraph of a chapter (the last two
// lines before a heading) that speak of the writing and of the day:
// （今天就到这里了。） （昨夜熬着困意写了一千字……明天恢复两更了）. Their
// text, without blanks at either end.
QSet<QString> LearnChapterEndNotes(const QStringList &lines);

} // namespace junk
