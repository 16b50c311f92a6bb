#pragma once

#include "text/junk/junk_text.h"

// Site vocabulary: the words a site puts around its address or its name
// (欢迎访问, 最新章节, 更多好书免费下载, 手机阅读 …).

namespace junk {

// A stretch widened from an anchor (an address) over the site words,
// names, blanks, decoration and bracket pairs around it.
struct Widened {
    Span span;
    int strongWords = 0;
    bool bracketed = false;   // it took a bracket pair around the anchor
};
Widened WidenOverSiteWords(QStringView line, Span anchor);

// Clauses made of site words from end to end, without an address
// (本书下载于【某某门户网】，更多好书免费下载; 手机小说门户网; 如遇到内容无法显示…请更换谷歌浏览器即可正常阅读。),
// and watermarks split by marks (小.说。t。xt-天/堂). Lines that read as
// headings keep their clauses.
QList<Span> FindSiteWordJunk(QStringView line);

// A site's name the site glued into the story again and again, in the
// middle of sentences (严世蕃藏书网：“…”, 胡部藏书网堂): a name closed by 书网,
// 小说网, 中文网, 书屋 … that stands in the book at least six times, each
// time after other characters. The names, and how often each stands.
QHash<QString, int> LearnGluedSiteNames(const QStringList &lines);
// The occurrences of the learned names in a line.
QList<Span> FindGluedSiteNames(QStringView line, const QHash<QString, int> &names);

// The cut of an address widened over the sentence right before or after
// it when that sentence is a slogan's other half (手机用户请浏览阅读，更优质的阅读体验。
// before http://…): a weaker test than a slogan standing alone needs.
Span WithSloganBeside(QStringView line, Span cut);

// Takes in the run of punctuation after a span that begins its sentence,
// and the blanks around a span that ends the line.
Span WithTrailingMarks(QStringView line, Span span);

} // namespace junk
