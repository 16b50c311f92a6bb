#pragma once

#include "model/parameters.h"

#include <QByteArray>
#include <QStringList>

// Whether the text holds one of the six most frequent characters of written
// Chinese.
bool HasChineseMarker(QStringView text);

// Detection on bytes already read: the mark test, UTF-16 without a mark (zero
// bytes, and code units that read as Chinese text), then the legacy code
// page or Big5 (whichever reading is made of common Chinese characters),
// then UTF-8. On success lines holds the text as the winning test
// decoded it; on None it is empty. The form taking the bytes by value lets
// go of them as soon as the text is decoded, and counts dropped NULs.
LoadMode DetectAndDecode(const QByteArray &bytes, QStringList &lines);
LoadMode DetectAndDecode(QByteArray &&bytes, QStringList &lines, qsizetype *nulDropped);
