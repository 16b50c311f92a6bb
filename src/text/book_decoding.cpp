#include "text/book_decoding.h"

#include <QStringDecoder>

#include <unicode/ucnv.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <sys/mman.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

QByteArray byteOrderMark(LoadMode mode)
{
    switch (mode) {
    case LoadMode::UTF8: return QByteArrayLiteral("\xEF\xBB\xBF");
    case LoadMode::Unicode: return QByteArrayLiteral("\xFF\xFE");
    case LoadMode::BigEndianUnicode: return QByteArrayLiteral("\xFE\xFF");
    default: return {};
    }
}

// GB18030 in one pass over the bytes. ASCII and the two-byte codes (a lead
// byte 81-FE, a trail byte 40-7E or 80-FE) are looked up in a table taken
// from the library's own GB18030 decoder, so both agree on every character.
// The few invalid shapes whose handling is plain are done here the way that
// decoder does them; everything else (four-byte codes, a lead byte followed
// by a digit) goes to the decoder itself, a stretch at a time.
class Gb18030Table {
public:
    static const Gb18030Table &Instance()
    {
        static const Gb18030Table table;
        return table;
    }
    // The character of a two-byte code, or 0 when the decoder must decide.
    // Any two bytes may be asked: the table has a row for every high byte
    // (those for 80 and FF are empty, as are the columns of bytes that are
    // no trail byte), so one look-up also tells a code from the rest.
    char16_t Pair(uchar lead, uchar trail) const { return pairs_[(lead - 0x80) * 256 + trail]; }

private:
    Gb18030Table()
    {
        pairs_.fill(0);
        QByteArray all;
        all.reserve(126 * 190 * 2);
        for (int lead = 0x81; lead <= 0xFE; ++lead)
            for (int trail = 0x40; trail <= 0xFE; ++trail)
                if (trail != 0x7F)
                    all.append(char(lead)).append(char(trail));
        const QString decoded = QStringDecoder("GB18030").decode(all);
        // One character per code is what the table relies on; were it ever
        // otherwise, every code is left to the decoder.
        if (decoded.size() * 2 != all.size())
            return;
        for (qsizetype k = 0; k < decoded.size(); ++k) {
            const char16_t c = decoded[k].unicode();
            if (c == 0 || c == 0xFFFD || QChar::isSurrogate(c))
                continue;
            const uchar lead = uchar(all[2 * k]), trail = uchar(all[2 * k + 1]);
            pairs_[(lead - 0x80) * 256 + trail] = c;
        }
    }
    std::array<char16_t, 128 * 256> pairs_;
};

// Hands the bytes from i up to and including the next byte below restart
// (or the end) to the decoder and appends what it gives at o, which moves on.
// Such a byte belongs to no multi-byte code, so the decoder is back at its
// start state after it, as a whole-text decoder would be; a code cut off by
// the end of the data gives nothing, as there. Answers where to go on.
qsizetype decodeStretch(QStringDecoder &decoder, QByteArrayView data, qsizetype i, unsigned char restart,
                        char16_t *&o)
{
    const auto *in = reinterpret_cast<const unsigned char *>(data.data());
    const qsizetype n = data.size();
    qsizetype end = i + 1;
    while (end < n && in[end] >= restart)
        ++end;
    if (end < n)
        ++end;
    const QString part = decoder.decode(data.sliced(i, end - i));
    std::memcpy(o, part.constData(), size_t(part.size()) * sizeof(char16_t));
    o += part.size();
    return end;
}

QString decodeGb18030(QByteArrayView data)
{
    const Gb18030Table &table = Gb18030Table::Instance();
    const uchar *in = reinterpret_cast<const uchar *>(data.data());
    const qsizetype n = data.size();
    // Every byte gives at most one UTF-16 unit (a four-byte code gives two).
    QString text(n, Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    PreferHugePages(out, n * qsizetype(sizeof(char16_t)));
    char16_t *o = out;
    std::optional<QStringDecoder> decoder;
    qsizetype i = 0;
    while (i < n) {
        const uchar b = in[i];
        if (b < 0x80) {
            *o++ = b;
            ++i;
            continue;
        }
        if (i + 1 < n) {
            if (const char16_t c = table.Pair(b, in[i + 1])) {
                *o++ = c;
                i += 2;
                continue;
            }
        }
        if (b == 0x80 || b == 0xFF) {   // never a lead byte
            *o++ = 0xFFFD;
            ++i;
            continue;
        }
        if (i + 1 < n) {
            const uchar t = in[i + 1];
            if (t >= 0x40 && t != 0x7F && t != 0xFF) {
                if (const char16_t c = table.Pair(b, t)) {
                    *o++ = c;
                    i += 2;
                    continue;
                }
            } else if (t == 0xFF) {   // an invalid trail byte goes with its lead
                *o++ = 0xFFFD;
                i += 2;
                continue;
            } else if (t < 0x30 || t == 0x7F) {   // the lead alone is invalid
                *o++ = 0xFFFD;
                ++i;
                continue;
            }
        }
        // Anything else (four-byte codes, odd bytes) goes to Qt's decoder.
        if (!decoder)
            decoder.emplace("GB18030", QStringConverter::Flag::ConvertInitialBom);
        i = decodeStretch(*decoder, data, i, 0x30, o);
    }
    text.truncate(o - out);
    text.squeeze();
    return text;
}

// UTF-8 in one pass: well-formed sequences are decoded here; anything else
// (a stray continuation byte, an overlong form, a surrogate, a sequence cut
// short) goes to the library's decoder up to and including the next ASCII
// byte, after which that decoder is back at its start state as a
// whole-text decoder would be. A sequence cut off by the end of the data
// gives nothing, as there.
// The ASCII at in[i] into o: sixteen bytes at a time where all sixteen are
// ASCII, else the one byte. Moves i and o past what it copied.
inline void copyAscii(const uchar *in, qsizetype n, qsizetype &i, char16_t *&o)
{
#if defined(__SSE2__)
    if (i + 16 <= n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        if (_mm_movemask_epi8(v) == 0) {
            const __m128i zero = _mm_setzero_si128();
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o), _mm_unpacklo_epi8(v, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 8), _mm_unpackhi_epi8(v, zero));
            o += 16;
            i += 16;
            return;
        }
    }
#endif
    *o++ = in[i];
    ++i;
}

QString decodeUtf8(QByteArrayView data)
{
    const uchar *in = reinterpret_cast<const uchar *>(data.data());
    const qsizetype n = data.size();
    // Every byte gives at most one UTF-16 unit.
    QString text(n, Qt::Uninitialized);
    char16_t *const out = reinterpret_cast<char16_t *>(text.data());
    PreferHugePages(out, n * qsizetype(sizeof(char16_t)));
    char16_t *o = out;
    std::optional<QStringDecoder> decoder;
    qsizetype i = 0;
    while (i < n) {
        const uchar b = in[i];
        if (b < 0x80) {
            copyAscii(in, n, i, o);
            continue;
        }
        if ((b & 0xF0) == 0xE0 && i + 2 < n) {
            const uchar c1 = in[i + 1], c2 = in[i + 2];
            if ((c1 & 0xC0) == 0x80 && (c2 & 0xC0) == 0x80) {
                const char16_t c = char16_t((b & 0x0F) << 12 | (c1 & 0x3F) << 6 | (c2 & 0x3F));
                if (c >= 0x800 && !QChar::isSurrogate(c)) {
                    *o++ = c;
                    i += 3;
                    continue;
                }
            }
        } else if ((b & 0xE0) == 0xC0 && b >= 0xC2 && i + 1 < n && (in[i + 1] & 0xC0) == 0x80) {
            *o++ = char16_t((b & 0x1F) << 6 | (in[i + 1] & 0x3F));
            i += 2;
            continue;
        } else if (b >= 0xF0 && b <= 0xF4 && i + 3 < n && (in[i + 1] & 0xC0) == 0x80 && (in[i + 2] & 0xC0) == 0x80 &&
                   (in[i + 3] & 0xC0) == 0x80) {
            const char32_t c = char32_t(b & 0x07) << 18 | char32_t(in[i + 1] & 0x3F) << 12 |
                               char32_t(in[i + 2] & 0x3F) << 6 | char32_t(in[i + 3] & 0x3F);
            if (c >= 0x10000 && c <= 0x10FFFF) {
                *o++ = QChar::highSurrogate(c);
                *o++ = QChar::lowSurrogate(c);
                i += 4;
                continue;
            }
        }
        if (!decoder)
            decoder.emplace(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
        i = decodeStretch(*decoder, data, i, 0x80, o);
    }
    text.truncate(o - out);
    text.squeeze();
    return text;
}

// Big5 with the Hong Kong supplement (HKSCS), which keeps every character
// of plain Big5 and gives real characters where plain Big5 has only
// private-use codes. Every code is two bytes (a lead byte 81-FE, a trail byte
// 40-7E or A1-FE); the table holds what ICU's Big5-HKSCS converter makes of
// each, some 1 700 of them outside the first plane.
class Big5Table {
public:
    static const Big5Table &Instance()
    {
        static const Big5Table table;
        return table;
    }
    // For any high byte and any byte after it: the first UTF-16 unit of the
    // code's character (U+FFFD when the code has none), or 0 when the two are
    // no code (80 or FF first, or no trail byte second). A high surrogate has
    // its low one in Low. Units of 16 bits keep the table that the decoder
    // reads for every character small.
    char16_t Pair(uchar lead, uchar trail) const { return pairs_[(lead - 0x80) * 256 + trail]; }
    char16_t Low(uchar lead, uchar trail) const { return lows_[(lead - 0x80) * 256 + trail]; }
    bool Loaded() const { return loaded_; }

private:
    Big5Table()
    {
        pairs_.fill(0);
        lows_.fill(0);
        for (int lead = 0x81; lead <= 0xFE; ++lead)
            for (int trail = 0x40; trail <= 0xFE; ++trail)
                if (IsBig5Trail(uchar(trail)))
                    pairs_[(lead - 0x80) * 256 + trail] = 0xFFFD;
        UErrorCode status = U_ZERO_ERROR;
        UConverter *conv = ucnv_open("Big5-HKSCS", &status);
        if (U_FAILURE(status))
            return;
        for (int lead = 0x81; lead <= 0xFE; ++lead) {
            for (int trail = 0x40; trail <= 0xFE; ++trail) {
                if (!IsBig5Trail(uchar(trail)))
                    continue;
                const char code[2] = {char(lead), char(trail)};
                UChar out[4];
                status = U_ZERO_ERROR;
                ucnv_reset(conv);
                const int32_t n = ucnv_toUChars(conv, out, 4, code, 2, &status);
                char32_t c = 0;
                if (U_SUCCESS(status) && n == 1 && !QChar::isSurrogate(out[0]))
                    c = out[0];
                else if (U_SUCCESS(status) && n == 2 && QChar::isHighSurrogate(out[0]) && QChar::isLowSurrogate(out[1]))
                    c = QChar::surrogateToUcs4(out[0], out[1]);
                if (c == 0xFFFD || c == 0x1A)
                    c = 0;
                const int at = (lead - 0x80) * 256 + trail;
                if (c > 0xFFFF) {
                    pairs_[at] = QChar::highSurrogate(c);
                    lows_[at] = QChar::lowSurrogate(c);
                } else if (c != 0) {
                    pairs_[at] = char16_t(c);
                }
            }
        }
        ucnv_close(conv);
        loaded_ = true;
    }
    std::array<char16_t, 128 * 256> pairs_;
    std::array<char16_t, 128 * 256> lows_;
    bool loaded_ = false;
};

// A lead byte with a trail byte that has no character gives one replacement
// character for both; a lead byte without a trail byte after it (or before
// the end) gives one for itself, and the byte after it is read afresh.
QString decodeBig5(QByteArrayView data)
{
    const Big5Table &table = Big5Table::Instance();
    const uchar *in = reinterpret_cast<const uchar *>(data.data());
    const qsizetype n = data.size();
    // Every byte gives at most one UTF-16 unit (a two-byte code gives two at most).
    QString text(n, Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    PreferHugePages(out, n * qsizetype(sizeof(char16_t)));
    char16_t *o = out;
    qsizetype i = 0;
    while (i < n) {
        const uchar b = in[i];
        if (b < 0x80) {
            copyAscii(in, n, i, o);
            continue;
        }
        const char16_t c = i + 1 < n ? table.Pair(b, in[i + 1]) : 0;
        if (c == 0) {   // no code: the byte after is read afresh
            *o++ = 0xFFFD;
            ++i;
            continue;
        }
        *o++ = c;
        if (QChar::isHighSurrogate(c))
            *o++ = table.Low(b, in[i + 1]);
        i += 2;
    }
    text.truncate(o - out);
    text.squeeze();
    return text;
}

// The number of lines a text cut at CR, LF and CR LF gives: one more than
// its LF and its CR not followed by an LF.
qsizetype countLines(const char16_t *d, qsizetype n)
{
    qsizetype breaks = 0;
    qsizetype i = 0;
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi16(0x0D), lf = _mm_set1_epi16(0x0A);
    // Counted per lane (a match is all ones, -1), summed before a lane can
    // overflow. The unit after each of eight is loaded too, so the last
    // block needs one more.
    while (i + 9 <= n) {
        __m128i lanes = _mm_setzero_si128();
        for (int k = 0; k < 16384 && i + 9 <= n; ++k, i += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d + i));
            const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d + i + 1));
            // An LF, or a CR whose next unit is no LF.
            const __m128i counted = _mm_or_si128(_mm_cmpeq_epi16(v, lf),
                                                 _mm_andnot_si128(_mm_cmpeq_epi16(next, lf), _mm_cmpeq_epi16(v, cr)));
            lanes = _mm_sub_epi16(lanes, counted);
        }
        alignas(16) quint16 sum[8];
        _mm_store_si128(reinterpret_cast<__m128i *>(sum), lanes);
        for (quint16 s : sum)
            breaks += s;
    }
#endif
    for (; i < n; ++i)
        breaks += d[i] == u'\n' || (d[i] == u'\r' && (i + 1 == n || d[i + 1] != u'\n'));
    return breaks + 1;
}

// Calls found(i) for each CR or LF at i, in order, eight units at a time.
template <typename Found>
void forEachBreak(const char16_t *d, qsizetype n, Found &&found)
{
    qsizetype i = 0;
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi16(0x0D), lf = _mm_set1_epi16(0x0A);
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d + i));
        // One bit per unit: the even bits of the byte mask.
        unsigned mask = unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(v, cr), _mm_cmpeq_epi16(v, lf)))) & 0x5555u;
        while (mask) {
            found(i + (__builtin_ctz(mask) >> 1));
            mask &= mask - 1;
        }
    }
#endif
    for (; i < n; ++i)
        if (d[i] == u'\r' || d[i] == u'\n')
            found(i);
}

} // namespace

ByteCensus TakeByteCensus(QByteArrayView bytes)
{
    const auto *d = reinterpret_cast<const uchar *>(bytes.data());
    const qsizetype n = bytes.size();
    ByteCensus census;
    qsizetype breaks = 0;
    bool zero = false;
    qsizetype i = 0;
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8(0x0D), lf = _mm_set1_epi8(0x0A), nul = _mm_setzero_si128();
    // Counted per byte lane (a match is -1), summed before a lane can
    // overflow; the byte after each of sixteen is loaded too.
    __m128i zeros = _mm_setzero_si128();
    while (i + 17 <= n) {
        __m128i lanes = _mm_setzero_si128();
        for (int k = 0; k < 255 && i + 17 <= n; ++k, i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d + i));
            const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d + i + 1));
            const __m128i counted = _mm_or_si128(_mm_cmpeq_epi8(v, lf),
                                                 _mm_andnot_si128(_mm_cmpeq_epi8(next, lf), _mm_cmpeq_epi8(v, cr)));
            lanes = _mm_sub_epi8(lanes, counted);
            zeros = _mm_or_si128(zeros, _mm_cmpeq_epi8(v, nul));
        }
        const __m128i sums = _mm_sad_epu8(lanes, nul);
        breaks += _mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4);
    }
    zero = _mm_movemask_epi8(zeros) != 0;
#endif
    for (; i < n; ++i) {
        zero = zero || d[i] == 0;
        breaks += d[i] == '\n' || (d[i] == '\r' && (i + 1 == n || d[i + 1] != '\n'));
    }
    census.hasZero = zero;
    census.lines = breaks + 1;
    return census;
}

QString DecodeBookText(const QByteArray &bytes, LoadMode mode, qsizetype *nulDropped)
{
    return DecodeBookText(bytes, mode, nulDropped, nullptr);
}

QString DecodeBookText(const QByteArray &bytes, LoadMode mode, qsizetype *nulDropped, const ByteCensus *census)
{
    QByteArrayView data(bytes);
    const QByteArray bom = byteOrderMark(mode);
    if (!bom.isEmpty() && data.startsWith(bom))
        data = data.sliced(bom.size());

    // The decoders must not skip a mark of their own accord: a mark that does
    // not belong to the chosen encoding decodes as characters.
    const auto flags = QStringConverter::Flag::ConvertInitialBom;
    QString text;
    switch (mode) {
    case LoadMode::UTF8:
        text = decodeUtf8(data);
        break;
    case LoadMode::Unicode:
    case LoadMode::BigEndianUnicode: {
        const auto enc = mode == LoadMode::Unicode ? QStringConverter::Utf16LE : QStringConverter::Utf16BE;
        text = QStringDecoder(enc, flags).decode(data);
        if (data.size() % 2 != 0)
            text += QChar(QChar::ReplacementCharacter);
        break;
    }
    case LoadMode::Big5:
        text = decodeBig5(data);
        break;
    default:
        text = decodeGb18030(data);
        break;
    }
    // A stray NUL (a broken record in a download) is dropped; ending the
    // text there would lose the rest of the book without a word.
    // The byte decoders give a NUL only for a zero byte, so their input
    // is looked at (half the size of the text); UTF-16 is looked at as text.
    const bool wide = mode == LoadMode::Unicode || mode == LoadMode::BigEndianUnicode;
    const qsizetype before = text.size();
    const bool mayHoldNul = wide || (census ? census->hasZero
                                            : !data.isEmpty() && std::memchr(data.data(), 0, size_t(data.size())) != nullptr);
    if (mayHoldNul && text.contains(QChar(u'\0')))
        text.remove(QChar(u'\0'));
    if (nulDropped)
        *nulDropped = before - text.size();
    return text;
}

// The lines share the text's one buffer instead of taking a copy each: the
// break after each line is overwritten with a NUL, so every line ends in one
// like any other string, and a line that is changed later gets a buffer of
// its own as usual.
QStringList SplitBookLines(QString &&text)
{
    const qsizetype n = text.size();
    return SplitBookLines(std::move(text), n == 0 ? 0 : countLines(reinterpret_cast<const char16_t *>(text.constData()), n));
}

QStringList SplitBookLines(QString &&text, qsizetype expectedLines)
{
    QStringList lines;
    const qsizetype n = text.size();
    if (n == 0)
        return lines;
    char16_t *const begin = reinterpret_cast<char16_t *>(text.data());   // unshared now
    lines.reserve(expectedLines);
    PreferHugePages(lines.data(), expectedLines * qsizetype(sizeof(QString)));
    QString::DataPointer &whole = text.data_ptr();
    // References to the buffer for the lines that share it are taken in
    // batches (the expected number first) and those left over given back at
    // the end, instead of one atomic step per line.
    qsizetype taken = std::max<qsizetype>(expectedLines, 1);
    whole.d_ptr()->ref_.fetchAndAddRelaxed(int(taken));
    qsizetype shared = 0;
    auto line = [&](qsizetype start, qsizetype size) {
        if (size == 0) {
            lines.emplaceBack(reinterpret_cast<const QChar *>(begin), 0);
            return;
        }
        if (shared == taken) {
            whole.d_ptr()->ref_.fetchAndAddRelaxed(int(taken));
            taken *= 2;
        }
        ++shared;
        lines.emplaceBack(QString::DataPointer(whole.d_ptr(), begin + start, size));
    };
    qsizetype start = 0;
    // The LF of a CR LF ends no line of its own: the CR before it did.
    forEachBreak(begin, n, [&](qsizetype i) {
        if (i < start)
            return;
        const char16_t c = begin[i];
        line(start, i - start);
        begin[i] = 0;
        if (c == u'\r' && i + 1 < n && begin[i + 1] == u'\n')
            ++i;
        start = i + 1;
    });
    if (start < n)
        line(start, n - start);   // ends in the text's own NUL
    whole.d_ptr()->ref_.fetchAndAddRelaxed(-int(taken - shared));
    return lines;
}

QStringList SplitBookLines(const QString &text)
{
    return SplitBookLines(QString(text));
}

void PreferHugePages(void *data, qsizetype bytes)
{
    constexpr quintptr kHuge = quintptr(2) << 20;
    if (bytes < qsizetype(2 * kHuge))
        return;
    const quintptr from = (quintptr(data) + kHuge - 1) & ~(kHuge - 1);
    const quintptr to = (quintptr(data) + quintptr(bytes)) & ~(kHuge - 1);
    if (to > from)
        ::madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
}
