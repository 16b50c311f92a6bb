#pragma once

#include <QByteArrayView>
#include <QStringList>

// Whether a file named .txt is no text at all: an archive, a document, a
// picture or a program renamed, or bytes that decode to noise. Such a file
// is refused as a book whose encoding is not recognised.

// The file starts with the signature of an archive (zip, and so EPUB, DOCX;
// gzip, 7z, RAR), a PDF, a picture (PNG, JPEG, GIF, WebP, TIFF, BMP) or a
// program (ELF, Windows). Signatures made of printable ASCII alone (%PDF-,
// GIF8…) count only when the bytes are not valid UTF-8, and the short ones
// (BM, MZ) only with a control byte in the header after them: a
// valid UTF-8 text may begin with any words.
bool HasNonTextSignature(QByteArrayView bytes);

// The decoded text is mostly not text: among its first million code units
// more than one in fifty is a control character (other than tab, line and
// page breaks) or, when countReplacement, a replacement character for bytes
// that did not decode. Real books with a broken byte here and there stay
// far below; the bytes of an archive or a picture come to one in ten.
bool IsMostlyNoise(const QStringList &lines, bool countReplacement);
