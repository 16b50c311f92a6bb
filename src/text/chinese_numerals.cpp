/*
 * Reads a numeral written in Chinese characters as an int. Two or more bare digits are read
 * positionally, and anything else by place value, with every partial sum clamped at INT_MAX so a
 * long numeral cannot overflow.
 */
#include "text/chinese_numerals.h"

#include <climits>
#include <cstdint>

namespace {

const QString kNumeralChars = QStringLiteral("零〇一二三四五六七八九十百千万");

// 0..9 for a digit character (〇 counts as zero), -1 otherwise.
int digitValue(QChar c)
{
    switch (c.unicode()) {
    case u'零': case u'〇': return 0;
    case u'一': return 1;
    case u'二': return 2;
    case u'三': return 3;
    case u'四': return 4;
    case u'五': return 5;
    case u'六': return 6;
    case u'七': return 7;
    case u'八': return 8;
    case u'九': return 9;
    default: return -1;
    }
}

int unitValue(QChar c)
{
    switch (c.unicode()) {
    case u'十': return 10;
    case u'百': return 100;
    case u'千': return 1000;
    case u'万': return 10000;
    default: return 0;
    }
}

// Intermediate values are 64-bit and never exceed INT_MAX after capped, so a product such as v *
// 10 fits before it is clamped.
constexpr std::int64_t kLimit = INT_MAX;

std::int64_t capped(std::int64_t v)
{
    return v > kLimit ? kLimit : v;
}

} // namespace

bool IsChnNum(QStringView text)
{
    for (QChar c : text)
        if (!kNumeralChars.contains(c))
            return false;
    return true;
}

int ChnToInt(QStringView text)
{
    // A single digit falls through to the place-value pass, which gives the same result.
    bool digitsOnly = text.size() >= 2;
    for (QChar c : text)
        if (digitValue(c) < 0)
            digitsOnly = false;

    if (digitsOnly) {
        std::int64_t v = 0;
        for (QChar c : text)
            v = capped(v * 10 + digitValue(c));
        return int(v);
    }

    std::int64_t total = 0;     // everything already multiplied by 万
    std::int64_t section = 0;   // the part below 万
    std::int64_t pending = -1;  // digits read but not yet given a unit
    for (QChar c : text) {
        const int d = digitValue(c);
        if (d >= 0) {
            // A run of digits before a unit, such as 二十 written 二〇十, reads as one number: 2 then
            // 20.
            pending = capped((pending < 0 ? 0 : pending * 10) + d);
            continue;
        }
        const int unit = unitValue(c);
        if (unit == 10000) {
            std::int64_t before = total + section + (pending < 0 ? 0 : pending);
            // A bare 万 or a leading one counts as one ten-thousand, e.g. 万 gives 10000.
            if (before == 0)
                before = 1;
            total = capped(before * unit);
            section = 0;
        } else if (unit > 0) {
            // 三千五 gives section 3000, then pending 5, so the result is 3005. The trailing digit is
            // not scaled by the unit before it.
            section = capped(section + (pending < 0 ? 1 : pending) * unit);
        }
        // Characters outside the numeral set match nothing.
        pending = -1;
    }
    // 十二万三: 十 makes section 10, 二 makes pending 2, 万 makes total (10+2)*10000 = 120000, and 三 is
    // added: 120003.
    return int(capped(total + section + (pending < 0 ? 0 : pending)));
}
