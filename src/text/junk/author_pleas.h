#pragma once

#include "text/junk/junk_text.h"

// The author's pleas and promotions, in brackets or on their own:
// （求收藏，求推荐票！）, 【第三更！求月票】, 新书求收藏！, 公众号：…, 读者群：….
// They are the author's words, not the site's, and a setting keeps them.

namespace junk {

QList<Span> FindAuthorPleas(QStringView line);

} // namespace junk
