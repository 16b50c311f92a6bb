#pragma once

#include "model/parameters.h"

#include <QByteArray>
#include <QStringList>

// Decodes a whole file in one encoding (Ansi is GB18030): the encoding's own
// byte-order mark is skipped, invalid bytes become U+FFFD and NUL characters
// are dropped (counted in nulDropped).
QString DecodeBookText(const QByteArray &bytes, LoadMode mode, qsizetype *nulDropped = nullptr);

// Cuts a text into lines at CR, LF and CR LF; a break at the very end adds no
// empty line. The lines of a text handed over share its buffer.
QStringList SplitBookLines(const QString &text);
QStringList SplitBookLines(QString &&text);

// Whether the text holds one of the six most frequent characters of written
// Chinese.
bool HasChineseMarker(QStringView text);

// Detection on bytes already read: the mark test, UTF-16 without a mark (zero
// bytes, and code units that read as Chinese text), then the legacy code page, then UTF-8. On success lines holds the text as the winning test decoded it;
// on None it is empty.
LoadMode DetectAndDecode(const QByteArray &bytes, QStringList &lines);

struct LoadedText {
    LoadMode enc = LoadMode::None;   // the encoding read (None: not recognised)
    QStringList lines;
    QString readError;   // the file is missing, no regular file or unreadable
    qsizetype nulDropped = 0;   // NUL characters left out of the text
};
// Reads a book file in mode, or detects its encoding for Auto.
LoadedText LoadBookText(const QString &path, LoadMode mode);

// CurParm.BookPram.BookPath detected and read into BookLines (the tools' and
// benchmarks' way to load a book).
LoadMode LoadTxtAuto();

