#pragma once

#include "model/parameters.h"

#include "text/book_decoding.h"
#include "text/encoding_detection.h"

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

