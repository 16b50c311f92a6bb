#pragma once

#include <QList>
#include <QString>
#include <QStringView>

// Character classes and the site vocabulary the junk detectors share. Every
// detector looks at a line through Fold: full-width forms, look-alike
// Cyrillic letters and upper-case ASCII all read as lower-case ASCII, so a
// disguised address reads like a plain one at the same positions.

namespace junk {

// A stretch of a line, [from, to) in UTF-16 units.
struct Span {
    qsizetype from = 0;
    qsizetype to = 0;
    bool operator==(const Span &) const = default;
};

char16_t Fold(char16_t c);
// The line folded unit by unit (same length, same positions).
QString Folded(QStringView line);
// Whether folding changed more than the case of an ASCII letter: a sign that
// the text was disguised.
bool IsDisguisedForm(char16_t c);

bool IsAsciiAlnum(char16_t c);          // on folded text: a-z, 0-9
bool IsHan(char16_t c);
bool IsBlank(char16_t c);               // U+0020 and below, U+3000, U+00A0
bool IsSentenceEnd(char16_t c);         // 。！？!?…
bool IsClauseMark(char16_t c);          // ，,、；;：:
bool IsOpenBracket(char16_t c);
bool IsCloseBracket(char16_t c);
char16_t ClosingOf(char16_t open);      // 0 when c opens nothing
bool IsQuoteMark(char16_t c);           // “”「」『』"
// Decoration put between the letters of a watermark: ◇ ☆ * / \ _ ~ | and the like.
bool IsDecoration(char16_t c);
// Something a reader reads: a Han character, a letter or a digit of any width.
bool IsContent(char16_t c);
bool HasContent(QStringView text);

// Whether [from, to) lies inside a quotation (“…”, 「…」, "…").
bool InsideQuotes(QStringView line, qsizetype from, qsizetype to);
// Whether the stretch ends its sentence on the left / right: the line's end,
// a blank, a punctuation mark or a bracket.
bool BoundaryBefore(QStringView line, qsizetype at);
bool BoundaryAfter(QStringView line, qsizetype at);

// A line that reads as a heading: 第…章 and its kin, "17、", 序章, 后记 ...
bool LooksLikeHeading(QStringView line);

// The site vocabulary: words around an address or a site's name.
enum class WordWeight { None, Filler, Weak, Strong };
// The longest site word at folded[at...] (length, 0 for none) and its weight.
int SiteWordAt(QStringView folded, qsizetype at, WordWeight *weight = nullptr);
// The longest site word ending just before folded[end].
int SiteWordEndingAt(QStringView folded, qsizetype end, WordWeight *weight = nullptr);
// A site's name: up to six unknown Han characters closed by a site word
// such as 网, 小说网, 书屋, 中文网 (at folded[at...]); its length, or 0.
int SiteNameAt(QStringView folded, qsizetype at);
int SiteNameEndingAt(QStringView folded, qsizetype end);
// Whether the name at folded[at, at + length) ends like a web site's (某某网,
// 某某书屋) rather than like a place of a story (某某阁, 某某天堂).
bool SiteNameIsStrong(QStringView folded, qsizetype at, int length);
// Whether a strong site word may begin with this unit (a quick test).
bool MayBeginStrongWord(char16_t c);

// Pronouns of narration: a clause holding one is story.
bool IsStoryPronoun(char16_t c);

// The line with the spans (sorted, not overlapping) taken out.
QString WithoutSpans(QStringView line, const QList<Span> &spans);
// Sorts and joins overlapping or touching spans.
QList<Span> Merged(QList<Span> spans);

} // namespace junk
