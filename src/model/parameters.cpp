/*
 * Supplies the parameter panel's default rules and moves the option switches, the Chinese
 * conversion and the typography values between the settings file and MobiParm. Each read opens the
 * settings file afresh through IniFile and SettingsPath, and each store writes to it at once. The
 * conversion table maps each kind to its settings name and panel label, and lookup by name ignores
 * case. Typography sizes are brought back into each knob's range before the book uses them.
 */
#include "model/parameters.h"

#include "model/settings.h"

#include <algorithm>
#include <cmath>


TTXTPram PanelDefaultRules()
{
    TTXTPram p;
    p.juan.Enadble = true;
    p.juan.Jone = QStringLiteral("第");
    p.juan.Jend = QStringLiteral("部/卷");
    p.juan.Jlength = 25;
    p.juan.J50 = 50;
    p.zhang.Types = ZMode::isStr;
    p.zhang.Zone = QStringLiteral("第");
    p.zhang.Zend = QStringLiteral("章/回/节");
    p.zhang.Zlength = 25;
    p.zhang.ItemLength = 9;
    p.zhang.Text = QStringLiteral("------------");
    p.zhang.Topkeystr = QStringLiteral("简介/楔子/内容简介/序章/番外/番外篇");
    return p;
}

bool UsesDefaultHeadingRules(const TTXTPram &rules)
{
    const TTXTPram d = PanelDefaultRules();
    const TJuan &j = rules.juan;
    const TZhang &z = rules.zhang;
    // Only the heading words, compared after trimming, and the three lengths count. The method,
    // separator text, top keywords, the volume switch and J50 are not compared.
    return z.Zone.trimmed() == d.zhang.Zone && z.Zend.trimmed() == d.zhang.Zend && z.Zlength == d.zhang.Zlength &&
           z.ItemLength == d.zhang.ItemLength && j.Jone.trimmed() == d.juan.Jone && j.Jend.trimmed() == d.juan.Jend &&
           j.Jlength == d.juan.Jlength;
}

void ApplyChapterMethod(TZhang &zhang, ZMode method)
{
    zhang.Types = method;
    // isLine keeps the current words.
    if (method == ZMode::isNum) {
        zhang.Zone = QStringLiteral("123");
        zhang.Zend.clear();
    } else if (method == ZMode::isStr || method == ZMode::isSmart) {
        // The smart pass finds its own headings; the words still serve the
        // rewrite of Chinese numbers in titles.
        zhang.Zone = QStringLiteral("第");
        zhang.Zend = QStringLiteral("章/回/节");
    }
}

namespace {

constexpr ChineseConversionRow kConversions[] = {
    {ChineseConversion::None, "none", "不转换"},
    {ChineseConversion::T2S, "t2s", "转为简体"},
    {ChineseConversion::S2T, "s2t", "转为繁體"},
    {ChineseConversion::S2TW, "s2tw", "轉為臺灣正體"},
    {ChineseConversion::S2HK, "s2hk", "轉為香港繁體"},
    {ChineseConversion::S2TWP, "s2twp", "轉為臺灣正體（臺灣用詞）"},
    {ChineseConversion::TW2S, "tw2s", "臺灣正體转为简体"},
    {ChineseConversion::HK2S, "hk2s", "香港繁體转为简体"},
    {ChineseConversion::TW2SP, "tw2sp", "臺灣正體转为简体（大陆用词）"},
};

} // namespace

std::span<const ChineseConversionRow> ChineseConversions()
{
    return kConversions;
}

QString ChineseConversionName(ChineseConversion kind)
{
    for (const ChineseConversionRow &row : kConversions)
        if (row.kind == kind)
            return QString::fromLatin1(row.name);
    // A kind missing from the table also gives "none".
    return QStringLiteral("none");
}

std::optional<ChineseConversion> ChineseConversionNamed(QStringView name)
{
    for (const ChineseConversionRow &row : kConversions)
        if (name.compare(QLatin1String(row.name), Qt::CaseInsensitive) == 0)
            return row.kind;
    return std::nullopt;
}

void ReadOptionSwitches(MobiParm &parm)
{
    const IniFile ini(SettingsPath());
    for (const OptionSwitch &option : kOptionSwitches)
        if (option.field)
            *option.field(parm) = ini.ReadBool(u"system", option.key, option.fallback);
    parm.RunPram.ConvertChinese =
        ChineseConversionNamed(ini.ReadString(u"system", u"ChineseConversion", QString()).trimmed())
            .value_or(ChineseConversion::None);
}

void StoreChineseConversion(MobiParm &parm, ChineseConversion kind)
{
    IniFile(SettingsPath()).WriteString(u"system", u"ChineseConversion", ChineseConversionName(kind));
    parm.RunPram.ConvertChinese = kind;
}

bool ReadOptionSwitch(OptionIndex option)
{
    // option indexes kOptionSwitches directly, so it must be below kOptionCount.
    const OptionSwitch &o = kOptionSwitches[option];
    return IniFile(SettingsPath()).ReadBool(u"system", o.key, o.fallback);
}

void StoreOptionSwitch(MobiParm &parm, OptionIndex option, bool on)
{
    const OptionSwitch &o = kOptionSwitches[option];
    IniFile(SettingsPath()).WriteBool(u"system", o.key, on);
    if (o.field)
        *o.field(parm) = on;
}

namespace {

// A size in em from the settings, kept within [low, high]; text that is no
// number gives the default. A hand-edited value can then not make pages
// absurd (a 10 000 em font, a style rule broken by stray text).
QString sizeWithin(const IniFile &ini, const TypographyKnob &knob)
{
    const QString fallback = QString::fromUtf16(knob.fallback);
    const double low = knob.low, high = knob.high;
    const QString text = ini.ReadString(u"MackBook", knob.key, fallback).trimmed();
    bool ok = false;
    const double v = text.toDouble(&ok);
    // A parsed infinity or NaN also gives the default.
    if (!ok || !std::isfinite(v))
        return fallback;
    if (v < low)
        return QString::number(low, 'g', 15);
    if (v > high)
        return QString::number(high, 'g', 15);
    // A value in range keeps its own text, so "1.50" stays "1.50". Out of range it is clamped, so
    // "9" for the text size becomes "5", and "abc" gives the default "1".
    return text;
}

} // namespace

void ReadTypography(TBookPram &book)
{
    IniFile ini(SettingsPath());
    // Each size is read and kept as text, so TBookPram carries the setting's own spelling.
    book.TextSisz = sizeWithin(ini, kTypography[kTextSize]);
    book.ItemSize = sizeWithin(ini, kTypography[kTitleSize]);
    book.DuanSize = sizeWithin(ini, kTypography[kParagraphSpacing]);
    book.HangSize = sizeWithin(ini, kTypography[kLineHeight]);
    // 0 stands for the usual indent of two spaces; 1 and below mean none.
    const int space = ini.ReadInteger(u"MackBook", kTypography[kIndent].key, 3);
    // A missing key gives 3; a negative value becomes 1, and anything above kMaxSpace becomes 21.
    book.Space = space < 0 ? 1 : std::min(space, kMaxSpace);
}

QString LoadModeName(LoadMode mode)
{
    switch (mode) {
    case LoadMode::Ansi: return QStringLiteral("ANSI");
    case LoadMode::UTF8: return QStringLiteral("UTF8");
    case LoadMode::Unicode: return QStringLiteral("Unicode");
    case LoadMode::BigEndianUnicode: return QStringLiteral("BigEndianUnicode");
    case LoadMode::Auto: return QStringLiteral("Auto");
    case LoadMode::None: return QStringLiteral("None");
    case LoadMode::Big5: return QStringLiteral("Big5");
    }
    // Only a value outside the listed enumerators gets here, giving an empty name.
    return {};
}
