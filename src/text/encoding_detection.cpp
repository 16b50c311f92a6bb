#include "text/encoding_detection.h"

#include "text/book_decoding.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <array>
#include <bitset>
#include <cstring>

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
    const char *d = bytes.data();
    // Nearly every book holds no NUL at all: one quick look for the first
    // (memchr) clears it without counting byte by byte.
    const void *first = std::memchr(d, 0, size_t(bytes.size()));
    if (!first)
        return false;
    qsizetype at[2] = {0, 0};
    for (qsizetype i = static_cast<const char *>(first) - d; i < bytes.size(); ++i)
        at[i & 1] += d[i] == 0;
    const qsizetype more = qMax(at[0], at[1]), fewer = qMin(at[0], at[1]);
    return more >= qMax<qsizetype>(8, bytes.size() / 256) && fewer * 10 < more;
}

// The most frequent characters of Chinese novels in both scripts: those
// among the 300 most frequent of at least two thirds of a set of simplified
// books and of a set of traditional ones, each with its other form added. In
// the right reading of a book about half of its non-ASCII characters are
// among them; in a wrong reading (Big5 read as GBK or the other way, UTF-8,
// random bytes) one or two in a hundred.
constexpr char16_t kCommonHanzi[] = u"一三上下不与且两並个中为主么之也书了事二于云五些亲人什今从他以们众会但位住何作你使來便個們倒做儿先光兒入內全兩其内再几出分別别到刻前力动動十半却卻原去又发口只叫可吃同名后向吧听告命和咱哥問喜四回因在地坐声处外多夜大天太夫头女她好如妇娘婦子完官定实家實对将將對小少就山己已师带師帶年并幾应府开张張当往很後得從心必快忽怎怕急情惊想意應成我房所手才打找把拿接放故敢方於无既日时明是時書最會有未本李来果样樣次正此死比氏气氣水沒没法点為無然爲爷爺王现現生用當發白的直相看真眼眾着知神种種竟笑第等答算給經经给罢罷老而聲聽能脸臉自至與色花若著處虽行衣被裏裡西要見親覺见觉言話說請讓让话说请走起越身輕轉转轻边过还这进连這連進過道還邊那都酒里重金長长門開間门问间难雖難雲面頭風风驚高麼點";

// How a reading steps over the bytes from a high byte on, given the byte
// after it: by how many bytes, and whether the code read is a common
// character; one look-up per code instead of a chain of tests.
class CodeSteps {
public:
    enum class Reading { Gb18030, Big5 };
    explicit CodeSteps(Reading reading)
    {
        std::bitset<65536> common;
        QStringEncoder encoder(reading == Reading::Big5 ? "Big5-HKSCS" : "GB18030");
        for (const char16_t *c = kCommonHanzi; *c; ++c) {
            const QByteArray code = encoder.encode(QStringView(c, 1));
            if (code.size() == 2)
                common.set(uchar(code[0]) << 8 | uchar(code[1]));
        }
        for (int lead = 0x80; lead <= 0xFF; ++lead) {
            for (int next = 0; next <= 0xFF; ++next) {
                uchar step = 2;
                if (lead == 0x80 || lead == 0xFF)
                    step = 1;   // never a lead byte
                else if (reading == Reading::Big5 && !IsBig5Trail(uchar(next)))
                    step = 1;   // the byte after is read afresh
                else if (reading == Reading::Gb18030 && next >= 0x30 && next <= 0x39)
                    step = 4;   // a four-byte code: never a common character
                else if (common.test(lead << 8 | next))
                    step |= kCommon;
                steps_[(lead - 0x80) * 256 + next] = step;
            }
        }
    }
    // The step from high byte lead followed by next: bytes in its low bits, kCommon.
    uchar At(uchar lead, uchar next) const { return steps_[(lead - 0x80) * 256 + next]; }
    static constexpr uchar kCommon = 8;

private:
    std::array<uchar, 128 * 256> steps_;
};

// How many multi-byte codes (or stray high bytes) a reading meets, and how
// many of them are common characters.
struct LegacyReading {
    qsizetype codes = 0;
    qsizetype common = 0;
};

// Only the start of a book is scored: a megabyte holds ample text, and
// a book's encoding does not change half way.
constexpr qsizetype kScoredBytes = 1 << 20;

LegacyReading score(QByteArrayView data, const CodeSteps &steps)
{
    const uchar *in = reinterpret_cast<const uchar *>(data.data());
    const qsizetype n = std::min(data.size(), kScoredBytes);
    LegacyReading r;
    for (qsizetype i = 0; i < n;) {
        const uchar b = in[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        ++r.codes;
        if (i + 1 >= n) {
            ++i;
            continue;
        }
        const uchar step = steps.At(b, in[i + 1]);
        r.common += step >> 3;
        i += step & 7;
    }
    return r;
}

LegacyReading scoreGb18030(QByteArrayView data)
{
    static const CodeSteps steps(CodeSteps::Reading::Gb18030);
    return score(data, steps);
}

LegacyReading scoreBig5(QByteArrayView data)
{
    static const CodeSteps steps(CodeSteps::Reading::Big5);
    return score(data, steps);
}

// Big5 rather than the legacy code page: its reading is made of common
// characters (15 in a hundred codes at least, where real books have 35 to
// 60) and holds more than three times as many as the GB18030 reading. Text
// that is valid in both is thus decided by which reading reads as Chinese.
bool readsAsBig5(QByteArrayView data)
{
    const LegacyReading big5 = scoreBig5(data);
    if (big5.common == 0 || big5.common * 100 < big5.codes * 15)
        return false;
    return big5.common > 3 * scoreGb18030(data).common;
}

// Whether the bytes are valid UTF-8 text: no byte sequence UTF-8 forbids,
// and no control character but the line and page breaks and tabs a text
// holds, which a binary file always has.
bool plainUtf8Text(QByteArrayView data)
{
    for (const char c : data) {
        const uchar b = uchar(c);
        if ((b < 0x20 && b != '\t' && b != '\n' && b != '\r' && b != '\f' && b != '\v' && b != 0x1A) || b == 0x7F)
            return false;
    }
    QStringDecoder strict(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = strict.decode(data);
    return !strict.hasError();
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
    if (marked == LoadMode::UTF8) {
        const ByteCensus census = TakeByteCensus(bytes);
        QString text = DecodeBookText(bytes, marked, nulDropped, &census);
        bytes = QByteArray();
        lines = SplitBookLines(std::move(text), census.lines);
        return marked;
    }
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
    // One pass over the bytes: whether any is zero (nearly never), and the
    // number of lines any of the byte encodings below gives.
    const ByteCensus census = TakeByteCensus(bytes);
    if (census.hasZero && looksLikeUtf16(bytes))
        return LoadMode::None;
    if (readsAsBig5(bytes)) {
        QString text = DecodeBookText(bytes, LoadMode::Big5, nulDropped, &census);
        if (HasChineseMarker(text)) {
            bytes = QByteArray();
            lines = SplitBookLines(std::move(text), census.lines);
            return LoadMode::Big5;
        }
    }
    for (LoadMode mode : {LoadMode::Ansi, LoadMode::UTF8}) {
        if (mode == LoadMode::Ansi && !mayHoldGbkMarker(bytes))
            continue;
        QString text = DecodeBookText(bytes, mode, nulDropped, &census);
        if (HasChineseMarker(text)) {
            bytes = QByteArray();
            lines = SplitBookLines(std::move(text), census.lines);
            return mode;
        }
    }
    // Valid UTF-8 is a text whatever its words: a file of headings only may
    // hold none of the markers.
    if (!census.hasZero && plainUtf8Text(bytes)) {
        QString text = DecodeBookText(bytes, LoadMode::UTF8, nulDropped, &census);
        bytes = QByteArray();
        lines = SplitBookLines(std::move(text), census.lines);
        return LoadMode::UTF8;
    }
    if (nulDropped)
        *nulDropped = 0;   // nothing was loaded
    return LoadMode::None;
}

LoadMode DetectAndDecode(const QByteArray &bytes, QStringList &lines)
{
    return DetectAndDecode(QByteArray(bytes), lines, nullptr);
}
