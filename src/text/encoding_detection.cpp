#include "text/encoding_detection.h"

#include "text/book_decoding.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

const QString kMarkers = QStringLiteral("的|了|一|个|是|在");

// Whether the GB18030 reading of the bytes can hold a marker at all: each
// marker is a two-byte code, so its two bytes stand next to each other.
// Each code has a byte that UTF-8 Chinese text hardly ever holds (a lead
// byte of Latin, Greek or Cyrillic letters, or none at all: C4, CB, D2, F6,
// C7, D4), so a UTF-8 book is cleared by one quick look for those bytes.
bool isMarkerCodeAt(const uchar *in, qsizetype i, qsizetype n)
{
    if (i < 0 || i + 1 >= n)
        return false;
    const uchar a = in[i], b = in[i + 1];
    return (a == 0xB5 && b == 0xC4) || (a == 0xC1 && b == 0xCB) || (a == 0xD2 && b == 0xBB) ||
           (a == 0xB8 && b == 0xF6) || (a == 0xCA && b == 0xC7) || (a == 0xD4 && b == 0xDA);
}

bool isMarkerByte(uchar c)
{
    return c == 0xC4 || c == 0xCB || c == 0xD2 || c == 0xF6 || c == 0xC7 || c == 0xD4;
}

bool mayHoldGbkMarker(QByteArrayView data)
{
    const uchar *in = reinterpret_cast<const uchar *>(data.data());
    const qsizetype n = data.size();
    auto markerAround = [&](qsizetype j) { return isMarkerCodeAt(in, j - 1, n) || isMarkerCodeAt(in, j, n); };
    qsizetype i = 0;
#if defined(__SSE2__)
    const __m128i c4 = _mm_set1_epi8(char(0xC4)), cb = _mm_set1_epi8(char(0xCB)), d2 = _mm_set1_epi8(char(0xD2)),
                  f6 = _mm_set1_epi8(char(0xF6)), c7 = _mm_set1_epi8(char(0xC7)), d4 = _mm_set1_epi8(char(0xD4));
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        const __m128i hit = _mm_or_si128(
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, c4), _mm_cmpeq_epi8(v, cb)),
                         _mm_or_si128(_mm_cmpeq_epi8(v, d2), _mm_cmpeq_epi8(v, f6))),
            _mm_or_si128(_mm_cmpeq_epi8(v, c7), _mm_cmpeq_epi8(v, d4)));
        unsigned mask = unsigned(_mm_movemask_epi8(hit));
        while (mask) {
            if (markerAround(i + __builtin_ctz(mask)))
                return true;
            mask &= mask - 1;
        }
    }
#endif
    for (; i < n; ++i)
        if (isMarkerByte(in[i]) && markerAround(i))
            return true;
    return false;
}

} // namespace

bool HasChineseMarker(QStringView text)
{
    for (QStringView marker : QStringView(kMarkers).split(u'|')) {
        marker = marker.trimmed();
        if (!marker.isEmpty() && text.contains(marker))
            return true;
    }
    return false;
}

namespace {


// Whether a UTF-16 code unit is what Chinese text is made of: ASCII, line
// breaks, punctuation, CJK ideographs and full-width forms.
bool plausibleUnit(char16_t u)
{
    return (u >= 0x20 && u < 0x7F) || u == 0x0A || u == 0x0D || u == 0x09 || (u >= 0x2000 && u <= 0x206F) ||
           (u >= 0x3000 && u <= 0x303F) || (u >= 0x4E00 && u <= 0x9FFF) || (u >= 0xFF00 && u <= 0xFFEF);
}

// Unicode or BigEndianUnicode for a file without a mark whose start holds
// zero bytes (never found in the legacy code page or UTF-8 text) and reads
// as Chinese text in nearly every code unit in one byte order.
LoadMode unmarkedUtf16(const QByteArray &bytes)
{
    const qsizetype n = std::min<qsizetype>(bytes.size(), 1 << 16) & ~qsizetype(1);
    qsizetype zeros = 0, little = 0, big = 0;
    for (qsizetype i = 0; i < n; i += 2) {
        const auto lo = uchar(bytes[i]), hi = uchar(bytes[i + 1]);
        zeros += (lo == 0 ? 1 : 0) + (hi == 0 ? 1 : 0);
        little += plausibleUnit(char16_t(lo | hi << 8)) ? 1 : 0;
        big += plausibleUnit(char16_t(hi | lo << 8)) ? 1 : 0;
    }
    const qsizetype units = n / 2;
    if (zeros < 4)
        return LoadMode::None;
    if (little * 20 >= units * 19 && little > big)
        return LoadMode::Unicode;
    if (big * 20 >= units * 19 && big > little)
        return LoadMode::BigEndianUnicode;
    return LoadMode::None;
}

// In the legacy code page or UTF-8 a NUL is an accident of a broken download:
// a few strays, or runs of them. UTF-16 text without its mark has one beside
// every ASCII character (each line break among them), nearly all on the same
// side of the pair.
bool looksLikeUtf16(QByteArrayView bytes)
{
    qsizetype at[2] = {0, 0};
    const char *d = bytes.data();
    for (qsizetype i = 0; i < bytes.size(); ++i)
        at[i & 1] += d[i] == 0;
    const qsizetype more = qMax(at[0], at[1]), fewer = qMin(at[0], at[1]);
    return more >= qMax<qsizetype>(8, bytes.size() / 256) && fewer * 10 < more;
}

// Detection that lets go of the bytes as soon as the text is decoded.
} // namespace

LoadMode DetectAndDecode(QByteArray &&bytes, QStringList &lines, qsizetype *nulDropped)
{
    lines.clear();
    if (bytes.isEmpty())
        return LoadMode::None;
    LoadMode marked = LoadMode::None;
    if (bytes.startsWith("\xEF\xBB"))
        marked = LoadMode::UTF8;
    else if (bytes.startsWith("\xFF\xFE"))
        marked = LoadMode::Unicode;
    else if (bytes.startsWith("\xFE\xFF"))
        marked = LoadMode::BigEndianUnicode;
    if (marked != LoadMode::None) {
        QString text = DecodeBookText(bytes, marked, nulDropped);
        bytes = QByteArray();
        lines = SplitBookLines(std::move(text));
        return marked;
    }
    // UTF-16 without a mark, known by its zero bytes and its code units.
    if (const LoadMode wide = unmarkedUtf16(bytes); wide != LoadMode::None) {
        QString text = DecodeBookText(bytes, wide);
        if (HasChineseMarker(text)) {
            bytes = QByteArray();
            lines = SplitBookLines(std::move(text));
            return wide;
        }
    }
    // The legacy code page comes first; when its reading cannot hold a
    // marker, it is not decoded at all.
    if (looksLikeUtf16(bytes))
        return LoadMode::None;
    for (LoadMode mode : {LoadMode::Ansi, LoadMode::UTF8}) {
        if (mode == LoadMode::Ansi && !mayHoldGbkMarker(bytes))
            continue;
        QString text = DecodeBookText(bytes, mode, nulDropped);
        if (HasChineseMarker(text)) {
            bytes = QByteArray();
            lines = SplitBookLines(std::move(text));
            return mode;
        }
    }
    if (nulDropped)
        *nulDropped = 0;   // nothing was loaded
    return LoadMode::None;
}

LoadMode DetectAndDecode(const QByteArray &bytes, QStringList &lines)
{
    return DetectAndDecode(QByteArray(bytes), lines, nullptr);
}
