/*
 * Checks the text helpers that read Chinese numerals and recognise chapter and volume headings in
 * book lines. The numeral functions are tested on their own. The heading tests build a
 * HeadingRules from the panel's TTXTPram defaults with HeadingRules::From, sometimes after
 * changing a field, and then ask about single lines. A change to a TTXTPram reaches the checks
 * only after From is called again, as the digits-first test shows.
 */
#include "model/parameters.h"
#include "text/chinese_numerals.h"
#include "text/headings.h"

#include <gtest/gtest.h>

// Units combine by place value: 一百二十三 is 1×100 + 2×10 + 3 = 123. A run of bare digits reads digit
// by digit, so 一二三 is also 123. A leading 十 or 百 counts as one of that unit. Values past the int
// range stop at 2147483647 instead of wrapping negative.
TEST(ChineseNumerals, PlaceValueAndDigitByDigit)
{
    const struct {
        const char *text;
        int value;
    } cases[] = {
        {"一", 1}, {"十", 10}, {"十一", 11}, {"二十", 20}, {"二十一", 21}, {"九十九", 99},
        {"一百", 100}, {"一百零五", 105}, {"一百一十", 110}, {"一百二十三", 123},
        {"一千零一", 1001}, {"一千零一十", 1010}, {"一千二百三十四", 1234}, {"一万二千", 12000},
        {"零", 0},
        // Numbers read as numbers: place value for units, digit by digit for
        // runs of digits.
        {"一百十", 110}, {"十万", 100000}, {"二十万", 200000}, {"〇", 0}, {"百", 100},
        {"一〇五", 105}, {"一二零", 120}, {"一二三", 123}, {"一零零", 100}, {"零五", 5},
        {"一万零五", 10005}, {"三千万", 30000000},
        // Never negative, never wrapped.
        {"九九九九九九九九九九九九", 2147483647}, {"万万万万万", 2147483647},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ChnToInt(QString::fromUtf8(c.text)), c.value) << c.text;
}

TEST(ChineseNumerals, IsChnNum)
{
    // The empty string counts as a numeral, and so does every character of 零〇一二三四五六七八九十百千万. Arabic
    // digits, 两 and any other character make it fail.
    for (const char *yes : {"一百零五", "〇", "", "零〇一二三四五六七八九十百千万"})
        EXPECT_TRUE(IsChnNum(QString::fromUtf8(yes))) << yes;
    for (const char *no : {"12", "两百", "一章"})
        EXPECT_FALSE(IsChnNum(QString::fromUtf8(no))) << no;
}

namespace {

// Panel defaults with CH set, which turns on the renaming to Arabic digits that ArabicTitle
// performs, as the CH = false case below shows.
HeadingRules defaults()
{
    TTXTPram p = PanelDefaultRules();
    p.zhang.CH = true;
    return HeadingRules::From(p);
}

} // namespace

TEST(Headings, CleanLineAndWordLists)
{
    // Leading ASCII blanks, ideographic spaces, tabs and the private-use character U+E5E5 are
    // removed. At the end only ASCII blanks go, so a trailing ideographic space stays.
    EXPECT_EQ(CleanLine(u"\u3000\u3000 第一章"), u"第一章");
    EXPECT_EQ(CleanLine(u" \uE5E5\t第一章\u3000 "), u"第一章\u3000");
    EXPECT_EQ(CleanLine(u"\u3000 \u3000"), u"");
    // SplitWords cuts at /, comma, backslash and |, keeping the empty pieces from leading, doubled
    // or trailing separators. A null string gives no words at all.
    EXPECT_EQ(SplitWords(QStringLiteral("a/b,c\\d|e")), (QStringList{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(SplitWords(QStringLiteral("/a//")), (QStringList{"", "a", "", ""}));
    EXPECT_TRUE(SplitWords(QString()).isEmpty());
    EXPECT_EQ(FindWord(u"第一章回", SplitWords(QStringLiteral("章/回/节")), false), u"回");
    EXPECT_TRUE(FindWord(u"第一章", SplitWords(QStringLiteral("/第")), true).isEmpty());
}

// Each case lists the expected chapter and volume verdicts and the ArabicTitle result. An empty
// arabic means the line comes back unchanged, and "*" skips that check.
TEST(Headings, DefaultRuleTable)
{
    const HeadingRules r = defaults();
    // A title of 25 characters after the heading still counts as a chapter and one of 26 does not,
    // while ArabicTitle renames both.
    const QString title25(25, QChar(u'字')), title26(26, QChar(u'字'));
    const struct {
        QString line;
        bool chapter;
        bool volume;
        QString arabic;   // empty: unchanged
    } cases[] = {
        {"第一章 风起", true, false, "第1章 风起"},
        {"第一章", true, false, "第1章 "},
        // The character after the suffix belongs to the title unless it is a
        // blank or an ideographic space.
        {"第一章风起", true, false, "第1章 风起"},
        {"第一章\u3000风起", true, false, "第1章 风起"},
        {"第十二回 大闹天宫", true, false, "第12回 大闹天宫"},
        {"第一零零回  破好事香菱结深恨", true, false, "第100回 破好事香菱结深恨"},
        {"第一百零五章 回家", true, false, ""},
        {"第二天他回家了。", true, false, ""},
        {"第二天早上，他起床了。", false, false, ""},
        {"第一章 " + title25, true, false, "第1章 " + title25},
        {"第一章 " + title26, false, false, "第1章 " + title26},
        {"第一二三四五六七八九十章 x", false, false, "*"},
        {"第12章 开始", true, false, ""},
        {"第章 空", true, false, ""},
        {"第一卷 风起云涌", false, true, ""},
        {"第一卷", false, true, ""},
        {"第一卷 风起 第一章 开始", true, true, ""},
        {"卷一", false, false, ""},
    };
    for (const auto &c : cases) {
        const std::string name = c.line.toStdString();
        EXPECT_EQ(IsStrHeading(c.line, r), c.chapter) << name;
        EXPECT_EQ(IsVolumeLine(c.line, r), c.volume) << name;
        if (c.arabic != QLatin1String("*")) {
            EXPECT_EQ(ArabicTitle(c.line, r), c.arabic.isEmpty() ? c.line : c.arabic) << name;
        }
    }
    // VolumeNameOf returns the volume part before a chapter heading on the same line, and an empty
    // string when the line holds no volume.
    EXPECT_EQ(VolumeNameOf(u"第一卷 风起 第一章 开始", r), QStringLiteral("第一卷 风起"));
    EXPECT_EQ(VolumeNameOf(u"第一章 开始", r), QString());

    // Clearing CH leaves Chinese numerals in titles, and clearing Enadble turns off volume
    // detection too.
    HeadingRules off = r;
    off.CH = false;
    EXPECT_EQ(ArabicTitle(QStringLiteral("第一章 风起"), off), QStringLiteral("第一章 风起"));
    off.Enadble = false;
    EXPECT_FALSE(IsVolumeLine(u"第一卷", off));
}

// ApplyChapterMethod with ZMode::isNum rewrites the chapter rule to digits first, with Zone "123"
// and no suffix; From must run again for rules built afterwards to use it.
TEST(Headings, DigitsFirstMethod)
{
    TTXTPram p = PanelDefaultRules();
    ApplyChapterMethod(p.zhang, ZMode::isNum);
    EXPECT_EQ(p.zhang.Zone, QStringLiteral("123"));
    EXPECT_TRUE(p.zhang.Zend.isEmpty());
    const HeadingRules r = HeadingRules::From(p);
    const QString letters25(25, QChar(u'a')), letters26(26, QChar(u'a'));
    // Only half-width digits at the start of the line count. A title after them may run to 25
    // characters, and a year followed by text also qualifies.
    for (const QString &yes : {QStringLiteral("12 风起"), QStringLiteral("12"), QStringLiteral("1.风起"),
                               QStringLiteral("2019年我们去了北京"), "12 " + letters25})
        EXPECT_TRUE(IsNumHeading(yes, r)) << yes.toStdString();
    for (const QString &no : {"12 " + letters26, QStringLiteral("１２ 风起"), QStringLiteral("风起 12")})
        EXPECT_FALSE(IsNumHeading(no, r)) << no.toStdString();

    // With suffix 章 the digits must be followed directly by it. Leading zeros are accepted, while
    // a space before the suffix, or no suffix at all, is refused.
    p.zhang.Zend = QStringLiteral("章");
    const HeadingRules withSuffix = HeadingRules::From(p);
    EXPECT_TRUE(IsNumHeading(u"12章 风起", withSuffix));
    EXPECT_TRUE(IsNumHeading(u"001章 风起", withSuffix));
    EXPECT_FALSE(IsNumHeading(u"12 风起", withSuffix));
    EXPECT_FALSE(IsNumHeading(u"12 章 风起", withSuffix));

    // Under the text rule a line that starts with digits is not a heading.
    const HeadingRules textRule = defaults();
    EXPECT_FALSE(IsNumHeading(u"12 风起", textRule));
}

// With the default Text, twelve dashes with blanks around them match the closing-line marker and
// eleven do not; an empty line never matches.
TEST(Headings, ClosingLineMethod)
{
    TTXTPram p = PanelDefaultRules();
    const HeadingRules r = HeadingRules::From(p);
    EXPECT_TRUE(IsLineMarker(u"  ------------  ", r));
    EXPECT_FALSE(IsLineMarker(u"-----------", r));
    EXPECT_FALSE(IsLineMarker(u"", r));
    // With Text cleared, no line matches, not even one of blanks.
    p.zhang.Text.clear();
    const HeadingRules empty = HeadingRules::From(p);
    EXPECT_FALSE(IsLineMarker(u"   ", empty));
    EXPECT_FALSE(IsLineMarker(u"x", empty));
}
