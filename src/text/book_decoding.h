#pragma once

#include "model/parameters.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QStringList>

// Whether a byte can follow a Big5 lead byte.
inline bool IsBig5Trail(unsigned char b)
{
    return (b >= 0x40 && b <= 0x7E) || (b >= 0xA1 && b <= 0xFE);
}

// Decodes a whole file in one encoding (Ansi is GB18030, Big5 is Big5 with
// the Hong Kong supplement): the encoding's own
// byte-order mark is skipped, invalid bytes become U+FFFD and NUL characters
// are dropped (counted in nulDropped).
QString DecodeBookText(const QByteArray &bytes, LoadMode mode, qsizetype *nulDropped = nullptr);

// What one quick pass over a file's bytes tells before it is decoded: whether
// it holds a zero byte, and how many lines its text has when the encoding
// is one of bytes (GB18030, Big5, UTF-8), where CR and LF are single bytes
// that no other character contains.
struct ByteCensus {
    bool hasZero = false;
    qsizetype lines = 1;   // one more than its LF and its CR not followed by an LF
};
ByteCensus TakeByteCensus(QByteArrayView bytes);

// Decodes as DecodeBookText does; census, when given, is that of bytes and
// spares looking for NUL characters in a text that cannot hold one.
QString DecodeBookText(const QByteArray &bytes, LoadMode mode, qsizetype *nulDropped, const ByteCensus *census);

// Cuts a text into lines at CR, LF and CR LF; a break at the very end adds no
// empty line. The lines of a text handed over share its buffer.
QStringList SplitBookLines(const QString &text);
QStringList SplitBookLines(QString &&text);
// The same, with room made for expectedLines lines at once (a guess that
// only has to be close: the list grows if it is short).
QStringList SplitBookLines(QString &&text, qsizetype expectedLines);

// Asks the system to back a large buffer about to be filled from end to end
// with huge pages: a page fault every 4 KB costs more than the filling.
void PreferHugePages(void *data, qsizetype bytes);
