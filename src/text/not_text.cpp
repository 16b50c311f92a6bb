#include "text/not_text.h"

#include <QStringDecoder>

namespace {

enum class Kind {
    Binary,      // holds bytes no text holds
    Printable,   // printable ASCII: not for a text valid in UTF-8
    Short,       // two or three letters a book may begin with: also a control byte right after
};

struct Signature {
    QByteArrayView bytes;
    qsizetype at = 0;
    Kind kind = Kind::Binary;
};

using namespace Qt::Literals::StringLiterals;

const Signature kSignatures[] = {
    {"PK\x03\x04"_ba},            // zip: EPUB, DOCX, ODT, JAR
    {"PK\x05\x06"_ba},            // an empty zip
    {"PK\x07\x08"_ba},            // a spanned zip
    {"\x1F\x8B"_ba},              // gzip
    {"7z\xBC\xAF\x27\x1C"_ba},    // 7-Zip
    {"Rar!\x1A\x07"_ba},          // RAR
    {"BZh"_ba, 0, Kind::Short},   // bzip2
    {"\xFD" "7zXZ"_ba},           // xz
    {"%PDF-"_ba, 0, Kind::Printable},
    {"\x89PNG\r\n\x1A\n"_ba},
    {"\xFF\xD8\xFF"_ba},          // JPEG
    {"GIF87a"_ba, 0, Kind::Printable},
    {"GIF89a"_ba, 0, Kind::Printable},
    {"RIFF"_ba, 0, Kind::Printable},   // WebP, WAV, AVI
    {"II*\0"_ba},                 // TIFF
    {"MM\0*"_ba},
    {"BM"_ba, 0, Kind::Short},    // Windows bitmap
    {"\x7F" "ELF"_ba},
    {"MZ"_ba, 0, Kind::Short},    // Windows programs
    {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"_ba},   // old Office documents
    {"BOOKMOBI"_ba, 60},          // Kindle books
};

bool validUtf8(QByteArrayView bytes)
{
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    // Only the start: a book does not turn into a program half way, and a
    // whole pass over a large book costs time for nothing.
    const QByteArrayView head = bytes.first(std::min<qsizetype>(bytes.size(), 1 << 16));
    (void)utf8.decode(head);
    if (!utf8.hasError())
        return true;
    // A cut at the end of the window may split a character: look again
    // without its last three bytes.
    if (head.size() == bytes.size() || head.size() < 4)
        return false;
    QStringDecoder again(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    (void)again.decode(head.chopped(3));
    return !again.hasError();
}

// A header's sizes and offsets hold control bytes; the first line of a book
// does not.
bool controlNear(QByteArrayView bytes)
{
    for (const char c : bytes.first(std::min<qsizetype>(bytes.size(), 64))) {
        const auto b = uchar(c);
        if (b < 0x20 && b != '\t' && b != '\n' && b != '\r')
            return true;
    }
    return false;
}

bool isNoise(char16_t u, bool countReplacement)
{
    if (u < 0x20)
        return u != u'\t' && u != u'\n' && u != 0x0B && u != 0x0C && u != u'\r' && u != 0x1A;
    if (u >= 0x7F && u <= 0x9F)
        return true;
    return countReplacement && u == 0xFFFD;
}

constexpr qsizetype kLooked = 1 << 20;

} // namespace

bool HasNonTextSignature(QByteArrayView bytes)
{
    bool checkedUtf8 = false, isUtf8 = false;
    for (const Signature &s : kSignatures) {
        if (bytes.size() < s.at + s.bytes.size() || bytes.sliced(s.at, s.bytes.size()) != s.bytes)
            continue;
        if (s.kind == Kind::Binary)
            return true;
        if (s.kind == Kind::Short && !controlNear(bytes))
            continue;
        if (!checkedUtf8) {
            isUtf8 = validUtf8(bytes);
            checkedUtf8 = true;
        }
        if (!isUtf8)
            return true;
    }
    return false;
}

bool IsMostlyNoise(const QStringList &lines, bool countReplacement)
{
    qsizetype units = 0, noise = 0;
    for (const QString &line : lines) {
        for (const QChar c : line)
            noise += isNoise(c.unicode(), countReplacement) ? 1 : 0;
        units += line.size() + 1;   // the line break
        if (units >= kLooked)
            break;
    }
    return noise >= 8 && noise * 50 > units;
}
