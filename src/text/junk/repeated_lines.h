#pragma once

#include <QHash>
#include <QStringList>

// A book's own slogan: a short line the site repeated through the book
// (after every heading, every so many paragraphs) that is no heading and no
// dialogue. Learned per book, listed in the ad log.

namespace junk {

// The slogans of the book (their text as CleanRepeatedKey gives it) and how
// often each stands.
QHash<QString, int> LearnRepeatedLines(const QStringList &lines);
// The text a line is counted by: without blanks at either end.
QString RepeatedLineKey(QStringView line);
QStringView RepeatedLineKeyView(QStringView line);

} // namespace junk
