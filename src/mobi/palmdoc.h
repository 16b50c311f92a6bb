#pragma once

#include <QByteArray>

namespace kmobi {

// PalmDOC (LZ77 with byte pairs) compression of one text record of at most
// 4096 bytes; every back reference stays inside the record.
QByteArray PalmDocCompress(const char *data, int size);

// The inverse, for tests and checks.
QByteArray PalmDocDecompress(const QByteArray &packed);

} // namespace kmobi
