/*
 * Turns text into blank-separated upper-case pinyin. Text is first encoded as GBK; ToPinyin then
 * walks those bytes, turning double-byte characters into syllables through an ICU Han-to-Latin
 * transliterator. It handles the numbered forms, full-width ASCII and Greek rows separately and
 * keeps some single bytes as they are. One shared transliterator sits behind a mutex with a
 * per-character cache, while each thread has its own GBK converter. ToPinyin expects bytes as
 * ToGbk produces them.
 */
#include "net/pinyin.h"

#include <QHash>
#include <QMutex>

#include <memory>
#include <unicode/translit.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

namespace {

// Han characters to Latin, tone marks removed, ü written v.
const char16_t *const kRules = uR"(
::Han-Latin;
::NFD;
u \u0308 > v;
U \u0308 > V;
::[:Nonspacing Mark:] Remove;
::NFC;
)";

class Transliteration {
public:
    Transliteration()
    {
        UParseError parse;
        UErrorCode status = U_ZERO_ERROR;
        translit_.reset(icu::Transliterator::createFromRules(u"kavor-pinyin", icu::UnicodeString(kRules), UTRANS_FORWARD,
                                                             parse, status));
        // On failure translit_ stays null and every syllable comes out empty.
        if (U_FAILURE(status))
            translit_.reset();
    }

    // A result is kept only when the trimmed, upper-cased text is all A to Z; it is capped at 6
    // letters. Empty results are cached too, so a character is transliterated at most once.
    QString syllable(char32_t c)
    {
        QMutexLocker lock(&lock_);
        if (const auto it = cache_.constFind(c); it != cache_.constEnd())
            return *it;
        QString result;
        if (translit_) {
            // One code point in, possibly a surrogate pair in UTF-16.
            icu::UnicodeString s = icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32 *>(&c), 1);
            translit_->transliterate(s);
            const QString latin = QString::fromUtf16(reinterpret_cast<const char16_t *>(s.getBuffer()), s.length())
                                      .trimmed()
                                      .toUpper();
            bool letters = !latin.isEmpty();
            for (QChar ch : latin)
                letters = letters && ch >= u'A' && ch <= u'Z';
            if (letters)
                result = latin.left(6);
        }
        cache_.insert(c, result);
        return result;
    }

private:
    QMutex lock_;
    std::unique_ptr<icu::Transliterator> translit_;
    QHash<char32_t, QString> cache_;
};

Transliteration &transliteration()
{
    // Made on first use; initialisation of the function-local static is thread-safe.
    static Transliteration t;
    return t;
}

struct Converter {
    UConverter *conv = nullptr;
    Converter()
    {
        UErrorCode status = U_ZERO_ERROR;
        conv = ucnv_open("GBK", &status);
        if (U_FAILURE(status)) {
            conv = nullptr;
            return;
        }
        status = U_ZERO_ERROR;
        // Characters GBK lacks become a single '?' byte, which keptSingle drops.
        ucnv_setSubstChars(conv, "?", 1, &status);
    }
    ~Converter()
    {
        if (conv)
            ucnv_close(conv);
    }
};

// One converter per thread: ICU converters keep state.
UConverter *gbk()
{
    thread_local Converter c;
    return c.conv;
}

char32_t decodePair(char lead, char trail)
{
    UConverter *conv = gbk();
    if (!conv)
        return 0;
    const char bytes[2] = {lead, trail};
    UChar out[4];
    UErrorCode status = U_ZERO_ERROR;
    // Reset so no state from an earlier conversion on this thread carries into the pair; 0 means
    // no character.
    ucnv_reset(conv);
    const int32_t n = ucnv_toUChars(conv, out, 4, bytes, 2, &status);
    if (U_FAILURE(status) || n < 1)
        return 0;
    // A surrogate pair is joined back into one code point.
    if (n >= 2 && U16_IS_LEAD(out[0]) && U16_IS_TRAIL(out[1]))
        return U16_GET_SUPPLEMENTARY(out[0], out[1]);
    return out[0];
}

// Row 0xA2: the number a numbered form stands for, or empty.
QString numberedForm(char32_t c)
{
    const struct {
        char32_t first;
        int count;
    } runs[] = {
        {0x2170, 10},   // ⅰ–ⅹ
        {0x2488, 20},   // ⒈–⒛
        {0x2474, 20},   // ⑴–⒇
        {0x2460, 10},   // ①–⑩
        {0x3220, 10},   // ㈠–㈩
        {0x2160, 12},   // Ⅰ–Ⅻ
    };
    for (const auto &r : runs)
        if (c >= r.first && c < r.first + char32_t(r.count))
            return QString::number(int(c - r.first) + 1);
    return {};
}

bool keptSingle(unsigned char b)
{
    // Only ASCII letters, digits, parentheses, '-' and '_' survive; they get no blank after them,
    // so they join the next piece.
    return b == '(' || b == ')' || b == '-' || b == '_' || (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') ||
           (b >= 'a' && b <= 'z');
}

} // namespace

QByteArray ToGbk(const QString &text)
{
    UConverter *conv = gbk();
    if (!conv || text.isEmpty())
        return {};
    ucnv_reset(conv);
    // Two bytes per UTF-16 unit plus slack; if that is still too small the conversion fails and
    // the result is empty.
    QByteArray out(text.size() * 2 + 8, Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = ucnv_fromUChars(conv, out.data(), int32_t(out.size()),
                                      reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()), &status);
    if (U_FAILURE(status))
        return {};
    out.truncate(n);
    return out;
}

QString PinyinSyllable(char32_t c)
{
    return transliteration().syllable(c);
}

QString ToPinyin(const QByteArray &gbkBytes, int limit)
{
    static const char *const greek[24] = {"A", "B", "G",  "D", "E", "Z", "E", "TH", "I",  "K",  "L",  "M",
                                          "N", "X", "O",  "P", "R", "S", "T", "U",  "PH", "KH", "PS", "O"};
    QString out;
    const qsizetype n = gbkBytes.size();
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned char b = static_cast<unsigned char>(gbkBytes[i]);
        // A lead byte of 0x81 or above with a following byte of 0x40 or above forms a pair; a lead
        // byte at the very end stays single and is dropped.
        const bool pair = b >= 0x81 && i + 1 < n && static_cast<unsigned char>(gbkBytes[i + 1]) >= 0x40;
        if (!pair) {
            if (keptSingle(b))
                out += QLatin1Char(char(b));
            continue;
        }
        const unsigned char t = static_cast<unsigned char>(gbkBytes[++i]);
        QString piece;
        if (b == 0xA2) {
            // In this row a trail below 0xA1 gives "?".
            piece = t >= 0xA1 ? numberedForm(decodePair(char(b), char(t))) : QStringLiteral("?");
        } else if (b == 0xA3) {
            // Full-width ASCII sits 0x80 above its ASCII byte; only letters and digits are kept,
            // and any other piece stays empty but still gets its blank.
            const char ascii = char(t - 0x80);
            if ((ascii >= '0' && ascii <= '9') || (ascii >= 'A' && ascii <= 'Z') || (ascii >= 'a' && ascii <= 'z'))
                piece = QLatin1Char(ascii);
        } else if (b == 0xA6 && t >= 0xA1 && t <= 0xB8) {
            piece = QLatin1String(greek[t - 0xA1]);
        } else if (b == 0xA6 && t >= 0xC1 && t <= 0xD8) {
            // Lower-case Greek uses the same Latin spellings as upper case, indexed from 0xC1
            // instead of 0xA1.
            piece = QLatin1String(greek[t - 0xC1]);
        } else {
            piece = PinyinSyllable(decodePair(char(b), char(t)));
            if (piece.isEmpty())
                piece = QStringLiteral("!");
        }
        out += piece + QLatin1Char(' ');
    }
    // Cut by characters, so the last syllable may be partial; a negative limit gives an empty
    // result.
    return out.left(qMax(limit, 0));
}
