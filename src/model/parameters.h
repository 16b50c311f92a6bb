#pragma once

#include <optional>
#include <span>

#include <QString>

// The conversion parameters every stage reads (the process-wide record
// CurParm lives in model/book_state.h).

// Big5 comes after the original six, whose numbers stay as they were; it is
// read with the Hong Kong supplement (HKSCS), a superset of plain Big5.
enum class LoadMode { Ansi = 0, UTF8 = 1, Unicode = 2, BigEndianUnicode = 3, Auto = 4, None = 5, Big5 = 6 };

// isSmart: the heading pass for untidy books instead of the rules.
enum class ZMode { isNum = 0, isStr = 1, isLine = 2, isSmart = 3 };

struct TBookPram {
    QString ItemSize;   // chapter title size in em, decimal text
    QString TextSisz;   // body text size in em
    QString HangSize;   // line height in em
    QString DuanSize;   // paragraph margin in em
    int Space = 0;      // indent: Space - 1 ideographic spaces; 0 means 3
    QString BookName;
    QString BookPath;
    QString ZZName;     // author
    QString WorkDir;    // output folder
};

struct TJuan {
    bool Enadble = false;
    int J50 = 0;
    QString Jone;
    QString Jend;
    int Jlength = 0;
};

struct TZhang {
    ZMode Types = ZMode::isNum;
    QString Zone;
    QString Zend;
    int Zlength = 0;
    int ItemLength = 0;
    QString Text;
    QString Topkeystr;
    bool IsTop = false;
    bool AutoDelAd = false;
    bool CH = false;
    bool CH2 = false;
};

struct TTXTPram {
    TJuan juan;
    TZhang zhang;
};

// Conversion between simplified and traditional Chinese before the book is
// written, by OpenCC configuration (text/chinese_conversion.h).
enum class ChineseConversion { None, T2S, S2T, S2TW, S2HK, S2TWP, TW2S, HK2S, TW2SP };

struct ChineseConversionRow {
    ChineseConversion kind;
    const char *name;    // the option's value and OpenCC's configuration name
    const char *label;   // the item on the parameter panel (UTF-8)
};

// Every conversion, None first, in the order the panel lists them.
std::span<const ChineseConversionRow> ChineseConversions();
QString ChineseConversionName(ChineseConversion kind);   // "t2s"; "none" for None
std::optional<ChineseConversion> ChineseConversionNamed(QStringView name);

struct TRunPram {
    int SaveImageMode = 0;
    bool NetImae = false;
    bool SaveEpup = false;
    ChineseConversion ConvertChinese = ChineseConversion::None;   // key ChineseConversion in [system]
    bool Epub3 = false;      // an EPUB 3 package instead of EPUB 2
    bool Vertical = false;   // vertical writing, right to left (makes the package EPUB 3)
};

struct MobiParm {
    TBookPram BookPram;
    TTXTPram TXTPram;
    TRunPram RunPram;
};

// The design values of the parameter panel: what a freshly created panel
// copies into TTXTPram with its SetPram.
TTXTPram PanelDefaultRules();

// Whether the heading words and limits are those of PanelDefaultRules: the
// user has not edited them.
bool UsesDefaultHeadingRules(const TTXTPram &rules);

// Choosing the digits-first method on the panel shows "123" as prefix and
// empties the suffix; choosing the text rule restores "第" and "章/回/节".
void ApplyChapterMethod(TZhang &zhang, ZMode method);

// The option switches that set parameters, read from the settings file with
// their defaults into parm.
// The conversion between the scripts (key ChineseConversion in [system]) too.
void ReadOptionSwitches(MobiParm &parm);
// Writes the conversion's name to the settings and sets it in parm.
void StoreChineseConversion(MobiParm &parm, ChineseConversion kind);

// The switches of the options popup, in its order: the settings key (in
// section system), the default, the caption and object name of its check
// box, and the parameter it sets (none for the edit button, which only the
// window uses).
struct OptionSwitch {
    const char16_t *key;
    bool fallback;
    const char16_t *caption;
    const char *objectName;
    bool *(*field)(MobiParm &);
};
enum OptionIndex {
    kNetCover,
    kArabicTitles,
    kKeepEpub,
    kBeforeFirstChapter,
    kAutoAds,
    kEpub3,
    kVertical,
    kShowEdit,
    kOptionCount
};
inline constexpr OptionSwitch kOptionSwitches[kOptionCount] = {
    {u"net", true, u"网络获取封面", "chk1", [](MobiParm &p) { return &p.RunPram.NetImae; }},
    {u"num", true, u"标题数字转换", "chk2", [](MobiParm &p) { return &p.TXTPram.zhang.CH; }},
    {u"EPUB", true, u"保留EPUB格式", "chk3", [](MobiParm &p) { return &p.RunPram.SaveEpup; }},
    {u"ItemTop", true, u"第一章之前部分解析", "CheckBox1", [](MobiParm &p) { return &p.TXTPram.zhang.IsTop; }},
    {u"DELAD", true, u"自动去广告", "chk4", [](MobiParm &p) { return &p.TXTPram.zhang.AutoDelAd; }},
    {u"EPUB3", false, u"EPUB 3格式", "chkEpub3", [](MobiParm &p) { return &p.RunPram.Epub3; }},
    {u"Vertical", false, u"竖排（从右到左）", "chkVertical", [](MobiParm &p) { return &p.RunPram.Vertical; }},
    {u"ShowEdit", false, u"显示编辑按钮", "CheckBox2", nullptr},
};
bool ReadOptionSwitch(OptionIndex option);
// Stores the switch in the settings and, when it has one, in parm.
void StoreOptionSwitch(MobiParm &parm, OptionIndex option, bool on);

// The five typography values of section MackBook, in the order of the
// preview's knobs: the key, the default, the range a reader can use (the
// knobs stop there and hand-edited values are brought back into it) and one
// press's step. The indent is stored as Space, the badge shows Space - 1.
struct TypographyKnob {
    const char16_t *key;
    const char16_t *fallback;
    double low;
    double high;
    double step;
};
enum TypographyIndex { kParagraphSpacing, kLineHeight, kTitleSize, kTextSize, kIndent };
inline constexpr TypographyKnob kTypography[5] = {
    {u"duanSize", u"0", 0, 5, 0.1},
    {u"LineSize", u"1.2", 1, 5, 0.1},
    {u"ItemSize", u"1.2", 0.5, 5, 0.1},
    {u"TextSize", u"1", 0.5, 5, 0.1},
    {u"Space", u"3", 1, 21, 1},   // up to twenty ideographic spaces
};
constexpr int kMaxSpace = 21;
void ReadTypography(TBookPram &book);

QString LoadModeName(LoadMode mode);
