#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

// The shapes a heading line takes in downloaded books, each read into one
// candidate: its number, the sequence it belongs to, its clean title. Which
// candidates become chapters is decided over the whole book (smart_headings).

enum class ShapeKind { Chapter, Volume, VolumeAndChapter, Matter };

// How a shape numbers its headings; chapters of one style form one sequence.
// Loose headings (第八十六 without its 章) only fill gaps of a sequence.
enum class ShapeStyle { None, Di, JuanDot, Digits, Bracketed, Latin, Chinese, Loose, Named };

struct HeadingCandidate {
    int line = 0;
    int row = 0;          // the shape it took
    ShapeKind kind = ShapeKind::Chapter;
    ShapeStyle style = ShapeStyle::None;
    int number = 0;
    int through = 0;      // > number: the line names the chapters up to this one (第一章甲 第二章乙)
    QString family;       // style and suffix: one sequence
    QString prefix;       // what stands before the heading (正文, the book's name)
    QString volume;       // a volume named on the same line
    int volumeNumber = -1;
    QString title;        // the clean heading text
    QString arabic;       // the same with the number in Arabic digits
    bool bare = false;    // the heading without a title of its own
    int offset = 0;       // > 0: the heading starts inside the line, here
    QString rest;         // glued headings: paragraph text after the title
    int restFrom = 0;     // glued headings: where that text starts in the line
    QString headingLine;  // glued headings: the heading as it stood in the line
};
// Only Qt's own implicitly shared members: moved in memory as a block.
Q_DECLARE_TYPEINFO(HeadingCandidate, Q_RELOCATABLE_TYPE);

// Lines longer than this are paragraphs; only a glued heading is looked for.
constexpr int kLongestHeading = 60;

// Whether the cleaned line may give a candidate at all: a cheap test that
// keeps the shape table off nearly every line of a book.
bool MayHoldHeading(QStringView text);

// The candidate the cleaned line `text` (line `index` of the book) gives, if
// any. `raw` is the line as it stands, for headings glued to a paragraph.
bool ReadHeadingShape(QStringView text, const QString &raw, int index, HeadingCandidate &out);

// Every heading glued inside the long line `raw` (line `index`), in order;
// a paragraph may hold several (a scraper that joined a whole part into one
// line). False when there is none.
bool ReadGluedHeadings(const QString &raw, int index, QList<HeadingCandidate> &out);

// The number of a 第…章 heading in the text (Chinese, Arabic, full-width or
// capital numerals), or -1.
int DiHeadingNumber(QStringView text);

// The number a line of one to three numerals alone stands for (贰, 十二),
// or -1.
int BareNumeral(QStringView text);

// What shape row `row` recognises, in a few words (for the trace).
QString ShapeRowName(int row);

// Every row's sample lines, as (row, line): each must pass MayHoldHeading and
// be read by its own row.
QList<std::pair<int, QString>> ShapeRowSamples();

// Blank: a character of code U+0020 or lower, or the ideographic space.
bool IsBlankChar(QChar c);
QString TrimBlanks(QStringView s);
