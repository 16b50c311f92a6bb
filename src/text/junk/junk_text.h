#pragma once

#include <QHash>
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

// Character classes, looked up in one table (the detectors ask them of
// every character of a book).
enum CharClass : quint16 {
    kHan = 1, kBlankClass = 2, kSentence = 4, kClause = 8, kOpen = 16, kClose = 32, kQuote = 64,
    kDecoration = 128, kContent = 256, kPronoun = 512, kDisguised = 1024, kAlnum = 2048, kNumeral = 4096,
};
extern const quint16 *const kClassTable;   // 65 536 entries
inline bool HasClass(char16_t c, quint16 classes) { return (kClassTable[c] & classes) != 0; }

// Whether folding changed more than the case of an ASCII letter: a sign that
// the text was disguised.
inline bool IsDisguisedForm(char16_t c) { return HasClass(c, kDisguised); }
inline bool IsAsciiAlnum(char16_t c) { return HasClass(c, kAlnum); }            // on folded text: a-z, 0-9
inline bool IsHan(char16_t c) { return HasClass(c, kHan); }
inline bool IsBlank(char16_t c) { return HasClass(c, kBlankClass); }            // U+0020 and below, U+3000, U+00A0
inline bool IsSentenceEnd(char16_t c) { return HasClass(c, kSentence); }        // 。！？!?…
inline bool IsClauseMark(char16_t c) { return HasClass(c, kClause); }           // ，,、；;：:
inline bool IsOpenBracket(char16_t c) { return HasClass(c, kOpen); }
inline bool IsCloseBracket(char16_t c) { return HasClass(c, kClose); }
char16_t ClosingOf(char16_t open);                                                // 0 when c opens nothing
inline bool IsQuoteMark(char16_t c) { return HasClass(c, kQuote); }             // “”「」『』"
// Decoration put between the letters of a watermark: ◇ ☆ * / \ _ ~ | and the like.
inline bool IsDecoration(char16_t c) { return HasClass(c, kDecoration); }
// Something a reader reads: a Han character, a letter or a digit of any width.
inline bool IsContent(char16_t c) { return HasClass(c, kContent); }
// Pronouns of narration: a clause holding one is story.
inline bool IsStoryPronoun(char16_t c) { return HasClass(c, kPronoun); }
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


// The line with the spans (sorted, not overlapping) taken out.
QString WithoutSpans(QStringView line, const QList<Span> &spans);
// Sorts and joins overlapping or touching spans.
QList<Span> Merged(QList<Span> spans);

} // namespace junk

namespace junk {

// Which of several word lists a line holds a word of, in one pass over the
// line: a table of the words' first units says where a word may begin, and
// only there are the words compared. Each list is a bit of the answer.
class TriggerWords {
public:
    void Add(const char16_t *word, quint32 bit);
    quint32 Scan(QStringView line) const;
    // The same, and in the same pass the OR of unitMarks[c] over the line's
    // units (what else the caller wants to know of the line).
    quint32 Scan(QStringView line, const quint8 *unitMarks, quint8 *marks) const;

private:
    struct Word {
        QString text;
        quint32 bit;
    };
    // For each first unit, where its words begin in words_ (0: none) and how
    // many there are.
    QList<quint16> first_ = QList<quint16>(65536, 0);
    QList<quint8> count_ = QList<quint8>(65536, 0);
    QList<Word> words_{Word{}};
    QList<char16_t> units_;   // the first units that have words
    // One bit per unit that begins a word: the scan asks this small table
    // (8 KB, it stays in the cache) of every unit, the larger ones only of
    // the few that begin a word.
    QList<quint64> starts_ = QList<quint64>(1024, 0);
    quint32 all_ = 0;
};

} // namespace junk
