#pragma once

#include <QString>

// A book name that is safe as a file name in the output folder: no
// separators, no control characters, no leading dots, at most 240 bytes;
// "未命名" when nothing is left.
QString SafeBookFileName(const QString &bookName);
