#include "text/headings/heading_shapes.h"

#include "text/chinese_numerals.h"
#include "text/headings/heading_titles.h"

#include <QRegularExpression>

#include <array>
#include <utility>

namespace {

// Numerals as books write them: Arabic (half and full width), Chinese, and
// the variants the strict rules do not know (两, ○, the capital numerals).
#define NUMCHARS "0-9０-９零〇○一二两兩三四五六七八九十百千万萬壹贰貳叁參肆伍陆陸柒捌玖拾佰仟"
#define NUM "[" NUMCHARS "]{1,9}"
#define BLANK "[\\s\\x{3000}]"
// A character that makes the numeral a count in a sentence, not a heading
// number: 第1年, 41个人, 3天后.
#define UNIT "年月日号號个個章回节節卷部集点點分秒岁歲元万萬千百十亿億次人名条條项項位米里斤天届屆期层層楼樓段种種只隻件页頁行"

// What a line must show before a row's expression is tried on it.
enum class Gate { TwoDi, Di, Digit, Juan, Bracket, Latin, Numeral, Matter, Zhengwen, BookVolume, EndsInNumber, UpperLower };

struct Row {
    const char *what;     // what the row recognises, as a reader would say it
    const char *samples;  // lines the row must read, separated by |: a row the prefilter skips fails its test
    ShapeKind kind;
    ShapeStyle style;
    Gate gate;
    const char *pattern;  // groups: prefix, vol, head, num, suf, title (each optional)
};

// The heading shapes, most specific first; a line takes the first row it fits.
const Row kRows[] = {
    {"volume and chapter on one line: 第一季 第一卷 七星鲁王 第一章 血尸, 第十一册第八十二章海洋之心",
     "第一季 第一卷 七星鲁王 第一章 血尸|第十一册第八十二章海洋之心|第二篇 巡天使 第一章 见面|第五篇 江州第一人 第一章 归来",
     ShapeKind::VolumeAndChapter, ShapeStyle::Di, Gate::TwoDi,
     "^(?<prefix>[^第]{0,16}?)" BLANK "*(?<vol>第" NUM "[卷部册冊季篇集辑輯](?:" BLANK "*第" NUM "[卷部册冊季篇集辑輯])?(?:(?!第" NUM "[章回节節话話幕]).){0,20}?)" BLANK
     "*(?<head>第(?<num>" NUM ")(?<suf>[章回节節话話幕]))(?<title>.{0,40})$"},
    {"第N章/回/节/话 with an optional prefix: 正文 第一回, 《》目录 第一回, the book's name before it",
     "正文 第一回 甲|《》目录 第一回 乙|第三章 夜|第五節 歸來|第一幕 卡塞尔之门",
     ShapeKind::Chapter, ShapeStyle::Di, Gate::Di,
     "^(?<prefix>[^第]{0,16}?)" BLANK "*(?<head>第(?<num>" NUM ")(?<suf>[章回节節话話幕]))(?<title>.{0,40})$"},
    {"a number and 章 without 第: 64章道义援手",
     "64章道义援手",
     ShapeKind::Chapter, ShapeStyle::Di, Gate::Digit,
     "^(?<head>(?<num>[0-9０-９]{1,4})(?<suf>[章回]))(?<title>.{0,40})$"},
    {"a volume of its own: 第一卷 xx, 第二部, 第三册, 第一季, 第N篇, 第N集, ●第一卷, 正文 第一集",
     "第一卷 风起|第二部|●第一集 夺宫|第三冊 歸途|【某传】【第一辑 初露锋芒】",
     ShapeKind::Volume, ShapeStyle::None, Gate::Di,
     "^(?<prefix>[^第]{0,16}?)" BLANK "*(?<vol>第(?<num>" NUM ")(?<suf>[卷部册冊季篇集辑輯])(?![分队门长将落位里外上下中])"
     ".{0,25})$"},
    {"a part of the book: 第一部分, 第二部分 童年 (a volume)",
     "第一部分|第二部分 童年|第三部分：归途",
     ShapeKind::Volume, ShapeStyle::None, Gate::Di,
     "^(?<prefix>[^第]{0,16}?)" BLANK "*(?<vol>第(?<num>" NUM ")(?<suf>部分)(?:" BLANK "*[：:]" BLANK
     "*[^：:\\s\\x{3000}].{0,25}|" BLANK "+[^\\s\\x{3000}].{0,25})?)$"},
    {"卷之三, 卷之十二 名: a classic's volume",
     "卷之三|卷之十二 名",
     ShapeKind::Volume, ShapeStyle::None, Gate::Juan,
     "^(?<vol>卷之(?<num>" NUM ")(?:" BLANK "+[^\\s\\x{3000}].{0,25})?)$"},
    {"卷一‧周鄭交質: the volume and the piece's title on one line",
     "卷一‧周鄭交質",
     ShapeKind::VolumeAndChapter, ShapeStyle::JuanDot, Gate::Juan,
     "^(?<prefix>[^卷]{0,12}?)(?<vol>卷(?<num>" NUM "))[‧·．.、](?<title>.{1,40})$"},
    {"卷N alone or with its name after a colon or a blank: 卷一：万福血冷, 卷三 归途",
     "卷一：万福血冷|卷三 归途|卷四",
     ShapeKind::Volume, ShapeStyle::None, Gate::Juan,
     "^(?<vol>卷(?<num>" NUM ")(?:" BLANK "*[：:]" BLANK "*(?!第)[^：:].{0,30}|" BLANK "+(?!第)[^\\s\\x{3000}].{0,30})?)$"},
    {"an upper, middle or lower volume: 上卷, 下部 归途, 卷下, 中篇：夜渡",
     "上卷|下部 归途|卷下|中篇：夜渡|下册",
     ShapeKind::Volume, ShapeStyle::None, Gate::UpperLower,
     "^(?<vol>(?:[上中下][卷部册冊篇]|卷[上中下])(?:" BLANK "*[：:]" BLANK "*[^：:\\s\\x{3000}].{0,30}|" BLANK
     "+[^\\s\\x{3000}].{0,30})?)$"},
    {"a volume numbered after the book's name: 某某《星河》3卷",
     "某某《星河》3卷",
     ShapeKind::Volume, ShapeStyle::None, Gate::BookVolume,
     "^(?<vol>[^《]{0,16}《[^》]{1,20}》" BLANK "*(?<num>" NUM ")" BLANK "*[卷部册冊集])$"},
    {"正文 and a number: 正文 12, 正文 3 归来",
     "正文 12|正文 3 归来|正文4归来",
     ShapeKind::Chapter, ShapeStyle::Digits, Gate::Zhengwen,
     "^(?<prefix>正文)" BLANK "*(?<head>(?<num>[0-9０-９]{1,4}))(?:(?:" BLANK "+|(?=[\\x{4E00}-\\x{9FFF}])(?![" UNIT
     "]))(?<title>[^\\s\\x{3000}].{0,30}))?$"},
    {"a number alone or with a period, a blank or a title right after it: 22, 2．寂静的春天, 27 伊文斯, 41归来 "
     "(never 1、物理学, 1989.03.21 or 3天后)",
     "22|2．寂静的春天|27 伊文斯|41归来",
     ShapeKind::Chapter, ShapeStyle::Digits, Gate::Digit,
     "^(?<head>(?<num>[0-9０-９]{1,4}))(?:(?:" BLANK "*[.．]" BLANK "*|" BLANK "+|(?=[\\x{4E00}-\\x{9FFF}])(?![" UNIT
     "]))(?<title>[^0-9０-９\\s.．].{0,30})?)?$"},
    {"a number and an enumeration comma: 17、归途, １２、夜渡 (a family of its own: lists are dense, chapters spread)",
     "17、归途|１２、夜渡",
     ShapeKind::Chapter, ShapeStyle::Digits, Gate::Digit,
     "^(?<head>(?<num>[0-9０-９]{1,4}))" BLANK "*(?<suf>、)" BLANK "*(?<title>[^、\\s\\x{3000}].{0,40})$"},
    {"a number in brackets: 【01】, 【162】一更, [3] 归来, 【十二】风起, （一）, (3) 归来 (round brackets a family of their own)",
     "【01】|【162】一更|[3] 归来|【十二】风起|（一）|（十五）长夜|(3) 归来",
     ShapeKind::Chapter, ShapeStyle::Bracketed, Gate::Bracket,
     "^(?<head>(?<suf>[【\\[（(])(?<num>[0-9０-９]{1,4}|[零〇○一二两三四五六七八九十百]{1,5})[】\\]）)])(?<title>.{0,30})$"},
    {"a Latin word and a number: part1 被抛弃了, Chapter 12, Chapter 4归乡",
     "part1 被抛弃了|Chapter 12|Chapter 4归乡",
     ShapeKind::Chapter, ShapeStyle::Latin, Gate::Latin,
     "^(?<head>(?i:part|chapter|chap)" BLANK "*(?<num>[0-9]{1,4}))(?<title>(?:[\\s\\x{3000}:：.．\\x{4E00}-\\x{9FFF}]"
     ".{0,30})?)$"},
    {"the book's name and a number, a web page's number after it: 白马啸西风1, 边城一(1), 某书 12 (a family per name)",
     "白马啸西风1|边城一(1)|某书 12|边城十二⑴",
     ShapeKind::Chapter, ShapeStyle::Named, Gate::EndsInNumber,
     "^(?<head>(?<prefix>[^\\s\\x{3000}0-9０-９零〇○一二两三四五六七八九十百第《》【】\\[\\]（）()，。：:、]{2,10}?)" BLANK
     "*(?<num>[0-9０-９]{1,4}|[零〇○一二两三四五六七八九十百]{1,5}))(?<title>[（(][0-9]{1,2}[）)]|[⑴-⒇])?$"},
    {"a Chinese numeral and a blank: 一　开篇, 十五 长夜, 五十 教单于折箭",
     "一　开篇|十五 长夜|五十 教单于折箭",
     ShapeKind::Chapter, ShapeStyle::Chinese, Gate::Numeral,
     "^(?<head>(?<num>[零〇○一二两三四五六七八九十百]{1,5}))(?:" BLANK "+|" BLANK "*[.．]" BLANK
     "*)(?<title>[^\\s\\x{3000}.．].{0,30})$"},
    {"a Chinese numeral alone on its line: 三, 十五 (a family with the numeral and a blank)",
     "三|十五",
     ShapeKind::Chapter, ShapeStyle::Chinese, Gate::Numeral,
     "^(?<head>(?<num>[零〇○一二两兩三四五六七八九十百]{1,5}))$"},
    {"a Chinese numeral and an enumeration comma: 十五、长夜 (a family of its own)",
     "十五、长夜",
     ShapeKind::Chapter, ShapeStyle::Chinese, Gate::Numeral,
     "^(?<head>(?<num>[零〇○一二两兩三四五六七八九十百]{1,5}))" BLANK "*(?<suf>、)" BLANK "*(?<title>[^、\\s\\x{3000}].{0,40})$"},
    {"第 and a number without its suffix, only where the sequence lacks that number: 第八十六 重返兽人 (第十一册第八十六重返兽人 reads as a volume)",
     "第八十六 重返兽人|第八十六重返兽人",
     ShapeKind::Chapter, ShapeStyle::Loose, Gate::Di,
     "^(?<prefix>[^第]{0,16}?)" BLANK "*(?<vol>第" NUM "[卷部册冊季篇集辑輯])?" BLANK "*(?<head>第(?<num>" NUM
     "))(?<title>(?:" BLANK "+|[^章回节節话話幕卷部册冊季篇集辑輯天次个個位名年月日号號人条條" NUMCHARS "\\s]).{0,30})$"},
    {"front and back matter: 序, 楔子, 引子, 尾声, 后记, 番外, 附录, 题记",
     "序|楔子|引子 归来|尾声|尾 声|后记|後記|后记：|番外|番外三 春|附录|附錄|译后记|自序|序 章 白帝城|序二 诗魂|序曲 月梦|序--一本奇书|题记|新题记",
     ShapeKind::Matter, ShapeStyle::None, Gate::Matter,
     "^(?<prefix>[^第]{0,16}?)" BLANK "*(?<head>序" BLANK "?章|序言|自序|新序|序曲|序(?:[一二三四五六七八九])?|楔" BLANK "?子|引" BLANK "?子|尾" BLANK
     "?[声聲]|[译譯代]?[后後]" BLANK "?[记記]|番外篇|番外(?:" NUM ")?|附" BLANK "?[录錄](?:" NUM
     ")?|新?[题題][记記])(?<title>(?:[\\s\\x{3000}:：\\-－—–].{0,30})?)$"},
};
constexpr int kRowCount = int(std::size(kRows));
constexpr int kVolumeAndChapterRow = 0;
constexpr int kDiRow = 1;

const QRegularExpression &rowExpression(int row)
{
    static const std::array<QRegularExpression, kRowCount> compiled = [] {
        std::array<QRegularExpression, kRowCount> out;
        for (int k = 0; k < kRowCount; ++k) {
            // Compiled on first use: a tidy book never runs most rows.
            out[k] = QRegularExpression(QString::fromUtf8(kRows[k].pattern));
        }
        return out;
    }();
    return compiled[row];
}

// Characters a check needs to know fast: one bit per character of the
// basic plane for each class. Bits, not bytes: a prose line looks up every
// character it holds, and 8 KB per class stay in the first-level cache where
// a 64 KB table of bytes would not.
class CharSet {
public:
    void add(char16_t c) { bits_[c >> 6] |= quint64(1) << (c & 63); }
    bool has(QChar c) const { return (bits_[c.unicode() >> 6] >> (c.unicode() & 63)) & 1; }

private:
    std::array<quint64, 1024> bits_{};
};

CharSet makeNumerals()
{
    CharSet set;
    // Named first: remove() answers a reference into its object, and a
    // temporary in the loop's head would be gone before the loop runs.
    QString numerals = QStringLiteral(NUMCHARS);
    numerals.remove(QStringLiteral("0-9")).remove(QStringLiteral("０-９"));
    for (QChar n : std::as_const(numerals))
        set.add(n.unicode());
    for (char16_t d = u'0'; d <= u'9'; ++d)
        set.add(d);
    for (char16_t d = u'０'; d <= u'９'; ++d)
        set.add(d);
    return set;
}

// The marks a heading row starts from.
CharSet makeMarks()
{
    CharSet set;
    for (QChar m : QStringLiteral("第卷序楔引尾后後番附自新译譯代题題"))
        set.add(m.unicode());
    return set;
}

const CharSet kNumerals = makeNumerals();
const CharSet kMarks = makeMarks();

bool isNumeralChar(QChar c)
{
    return kNumerals.has(c);
}

int numberOf(QStringView text)
{
    // Arabic digits, half or full width, are read here; only Chinese
    // numerals go to ChnToInt, and only capitals are written plain first.
    int value = 0;
    bool digits = !text.isEmpty(), rewrite = false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= u'0' && u <= u'9') {
            value = value * 10 + (u - u'0');
        } else if (u >= 0xFF10 && u <= 0xFF19) {
            value = value * 10 + (u - 0xFF10);
            rewrite = true;
        } else {
            digits = false;
            switch (u) {
            case u'壹': case u'贰': case u'叁': case u'肆': case u'伍': case u'陆': case u'柒': case u'捌': case u'玖':
            case u'拾': case u'佰': case u'仟': case u'两': case u'○': case u'貳': case u'參': case u'陸':
            case u'兩': case u'萬': rewrite = true; break;
            default: break;
            }
        }
    }
    if (digits)
        return value;
    if (!rewrite)
        return ChnToInt(text);
    static const QString capitals = QStringLiteral("壹贰貳叁參肆伍陆陸柒捌玖拾佰仟两兩○萬");
    static const QString plain = QStringLiteral("一二二三三四五六六七八九十百千二二〇万");
    QString t;
    t.reserve(text.size());
    for (QChar c : text) {
        if (c.unicode() >= 0xFF10 && c.unicode() <= 0xFF19) {
            t += QChar(u'0' + (c.unicode() - 0xFF10));
            continue;
        }
        const qsizetype k = capitals.indexOf(c);
        t += k >= 0 ? plain[k] : c;
    }
    bool ok = false;
    const int v = t.toInt(&ok);
    return ok ? v : ChnToInt(t);
}

// 第四回合, 第三节课: the numeral counts rounds or lessons.
bool countsSomething(QChar suffix, QStringView title)
{
    if (title.isEmpty())
        return false;
    const QChar next = title.front();
    return (suffix == u'回' && next == u'合') || ((suffix == u'节' || suffix == u'節') && (next == u'课' || next == u'課' || next == u'车' || next == u'車'));
}

// A second heading of the same suffix after a blank in a heading's title
// (第一章庶女代嫁 第二章中毒: one line for two chapters): its number, else 0.
int secondHeadingNumber(QStringView title, QStringView suffix)
{
    if (suffix.size() != 1)
        return 0;
    for (qsizetype k = title.indexOf(u'第'); k > 0; k = title.indexOf(u'第', k + 1)) {
        if (!IsBlankChar(title[k - 1]))
            continue;
        qsizetype e = k + 1;
        while (e < title.size() && e - k <= 9 && isNumeralChar(title[e]))
            ++e;
        if (e > k + 1 && e < title.size() && title[e] == suffix.front())
            return numberOf(title.sliced(k + 1, e - k - 1));
    }
    return 0;
}

// A word that names a chapter without a number.
bool isChapterWord(QStringView w)
{
    static const QStringView words[] = {u"最终章", u"最終章", u"终章", u"終章", u"尾章", u"大结局", u"大結局", u"序章", u"楔子", u"引子", u"尾声", u"尾聲", u"后记", u"後記", u"番外"};
    return std::find(std::begin(words), std::end(words), w) != std::end(words);
}

// 第七卷　终局 最终章 风起: a volume line that goes on into a chapter
// without a number. The volume keeps its name (the word right after the
// volume word is always that name); the chapter, from its word on, becomes a
// heading of its own on the same line.
void splitChapterFromVolume(HeadingCandidate &c)
{
    const QString &v = c.volume;
    int token = 0;
    for (qsizetype i = 0; i < v.size();) {
        while (i < v.size() && IsBlankChar(v[i]))
            ++i;
        qsizetype e = i;
        while (e < v.size() && !IsBlankChar(v[e]))
            ++e;
        if (e > i && ++token > 2 && isChapterWord(QStringView(v).sliced(i, e - i))) {
            c.title = c.arabic = TrimBlanks(QStringView(v).sliced(i));
            c.volume = TrimBlanks(QStringView(v).first(i));
            c.kind = ShapeKind::Matter;
            return;
        }
        i = e;
    }
}

// 第三部书是他带走的: the volume word goes on into a sentence, not a name. A
// name glued to its volume word holds no comma and none of the words that
// carry a sentence.
bool volumeReadsAsProse(QStringView vol, QStringView suffix)
{
    if (suffix.isEmpty())
        return false;
    const qsizetype at = vol.indexOf(suffix);
    if (at < 0 || at + 1 >= vol.size())
        return false;
    const QStringView rest = vol.sliced(at + 1);
    // 第一篇‘炼一口飞剑’结束，第二篇明天更新！: a notice to the readers.
    if (rest.size() > 8 && (rest.contains(u'，') || rest.contains(u'。')) &&
        QStringView(u"！。？").contains(rest.back()))
        return true;
    // 第五篇‘江州第一人’开始！: the part's name quoted in an announcement.
    if (rest.back() == u'！' && (rest.contains(u'‘') || rest.contains(u'“')))
        return true;
    const QChar first = rest.front();
    if (IsBlankChar(first) || first.isPunct() || first.isSymbol())
        return false;
    for (QChar c : rest)
        if (QStringView(u"，。！？；是的了着在把被他她我你").contains(c))
            return true;
    return false;
}

// 第一卷完, 第二卷 终, 第三卷恰同学少年终: the line that closes a volume
// names no new one.
bool volumeCloses(QStringView vol, QStringView suffix)
{
    if (suffix.isEmpty())
        return false;
    const qsizetype at = vol.indexOf(suffix);
    if (at < 0)
        return false;
    QStringView rest = BlanksTrimmed(vol.sliced(at + 1));
    if (rest.size() >= 2 && QStringView(u"（(【[").contains(rest.front()) && QStringView(u"）)】]").contains(rest.back()))
        rest = BlanksTrimmed(rest.sliced(1, rest.size() - 2));
    static const QStringView words[] = {u"完", u"终", u"終", u"结束", u"結束", u"完结", u"完結", u"终结", u"終結", u"完本"};
    if (std::find(std::begin(words), std::end(words), rest) != std::end(words))
        return true;
    // A name glued to its closing word; 始终 and 曲终 are names.
    return rest.size() >= 4 && QStringView(u"完终終").contains(rest.back()) &&
           std::none_of(rest.cbegin(), rest.cend(), [](QChar c) { return IsBlankChar(c); });
}

// The number of the last 第N卷 (部, 册 …) in a volume's name: 第一季 第二卷
// is volume 2, 第二篇 江州第一人 part 2.
int volumeWordNumber(QStringView name)
{
    for (qsizetype k = name.lastIndexOf(u'第'); k >= 0; k = k > 0 ? name.lastIndexOf(u'第', k - 1) : -1) {
        qsizetype e = k + 1;
        while (e < name.size() && isNumeralChar(name[e]))
            ++e;
        if (e > k + 1 && e < name.size() && QStringView(u"卷部册冊季篇集辑輯").contains(name[e]))
            return numberOf(name.sliced(k + 1, e - k - 1));
    }
    return DiHeadingNumber(name);
}

// The pieces of a line a row names; empty where the row has no such group.
struct Parts {
    QStringView prefix, vol, head, num, suf, title;
};

// Group numbers of each row's named groups, looked up once: finding a
// group by its name costs more than the match on a short line.
struct GroupNumbers {
    int prefix = -1, vol = -1, head = -1, num = -1, suf = -1, title = -1;
};

const GroupNumbers &groupNumbers(int row)
{
    static const std::array<GroupNumbers, kRowCount> numbers = [] {
        std::array<GroupNumbers, kRowCount> out;
        for (int k = 0; k < kRowCount; ++k) {
            const QStringList names = rowExpression(k).namedCaptureGroups();
            const auto at = [&names](const char *name) { return int(names.indexOf(QLatin1String(name))); };
            out[k] = GroupNumbers{at("prefix"), at("vol"), at("head"), at("num"), at("suf"), at("title")};
        }
        return out;
    }();
    return numbers[row];
}

Parts partsOf(const QRegularExpressionMatch &m, int row)
{
    const GroupNumbers &g = groupNumbers(row);
    const auto view = [&m](int group) { return group < 0 ? QStringView() : m.capturedView(group); };
    return Parts{view(g.prefix), view(g.vol), view(g.head), view(g.num), view(g.suf), view(g.title)};
}

QString familyOf(ShapeStyle style, QStringView suffix)
{
    switch (style) {
    case ShapeStyle::Di: {
        // Shared, not built per heading: a long book has thousands.
        static const QString zhang = QStringLiteral("第章"), hui = QStringLiteral("第回"), jie = QStringLiteral("第节"),
                             hua = QStringLiteral("第话");
        if (suffix.size() == 1)
            switch (suffix.front().unicode()) {
            case u'章': return zhang;
            case u'回': return hui;
            case u'节': return jie;
            case u'话': return hua;
            default: break;
            }
        return QStringLiteral("第").append(suffix);
    }
    case ShapeStyle::JuanDot: return QStringLiteral("卷‧");
    case ShapeStyle::Digits: return suffix == u"、" ? QStringLiteral("1、") : QStringLiteral("1.");
    case ShapeStyle::Bracketed:
        return suffix == u"（" || suffix == u"(" ? QStringLiteral("（1）") : QStringLiteral("【1】");
    case ShapeStyle::Latin:   // Part and Chapter number apart: parts may hold chapters
        return suffix.startsWith(u'c', Qt::CaseInsensitive) ? QStringLiteral("chapter") : QStringLiteral("part");
    case ShapeStyle::Chinese: return suffix == u"、" ? QStringLiteral("一、") : QStringLiteral("一 ");
    case ShapeStyle::Loose: return QStringLiteral("第");
    case ShapeStyle::Named: return QStringLiteral("名");   // and the name (fromParts)
    case ShapeStyle::None: break;
    }
    return QString();
}

bool fromParts(const Parts &m, int row, int line, HeadingCandidate &c)
{
    const Row &r = kRows[row];
    c.line = line;
    c.row = row;
    c.kind = r.kind;
    c.style = r.style;
    c.prefix = TrimBlanks(m.prefix);
    // 【第四章】远行: the bracket opened before the number is no prefix.
    if (!c.prefix.isEmpty() && QStringView(u"【[（(「").contains(c.prefix.back()))
        c.prefix = TrimBlanks(QStringView(c.prefix).chopped(1));
    if (r.kind == ShapeKind::Volume) {
        QString vol = m.vol.toString();
        if (!m.prefix.isEmpty() && QStringView(u"【[（(「").contains(BlanksTrimmed(m.prefix).back()) &&
            (vol.endsWith(u'】') || vol.endsWith(u']') || vol.endsWith(u'）') || vol.endsWith(u')') || vol.endsWith(u'」')))
            vol.chop(1);
        RemoveTitleNoise(vol);
        vol = TrimBlanks(vol);
        if (TitleReadsAsSentence(vol) || volumeReadsAsProse(vol, m.suf) || volumeCloses(vol, m.suf))
            return false;
        c.volume = vol;
        c.number = c.volumeNumber = numberOf(m.num);
        if (r.gate == Gate::UpperLower)   // 上卷, 中卷, 下卷 in that order
            c.number = c.volumeNumber = int(QStringView(u"上中下").indexOf(vol[vol.startsWith(u'卷') ? 1 : 0])) + 1;
        splitChapterFromVolume(c);
        return true;
    }
    QStringView cleanRaw = BlanksTrimmed(m.title);
    // 后记： stands alone: the colon introduces the section, not a sentence.
    if (r.kind == ShapeKind::Matter && cleanRaw.size() == 1 && (cleanRaw.front() == u'：' || cleanRaw.front() == u':'))
        cleanRaw = QStringView();
    if (TitleReadsAsSentence(cleanRaw))
        return false;
    if (!m.suf.isEmpty() && countsSomething(m.suf.front(), cleanRaw))
        return false;
    const QStringView head = BlanksTrimmed(m.head);
    c.number = numberOf(m.num);
    c.volume = TrimBlanks(m.vol);
    // 卷二  归途  第十四章  相逢: the volume stands before the heading in the
    // 卷N form, which is no prefix.
    if (c.volume.isEmpty() && c.prefix.size() >= 2 && c.prefix.front() == u'卷' && isNumeralChar(c.prefix[1])) {
        qsizetype e = 1;
        while (e < c.prefix.size() && isNumeralChar(c.prefix[e]))
            ++e;
        c.volume = c.prefix;
        c.volumeNumber = numberOf(QStringView(c.prefix).sliced(1, e - 1));
        c.prefix.clear();
    }
    if (!c.volume.isEmpty())
        c.volumeNumber = r.style == ShapeStyle::JuanDot
                             ? c.number
                             : volumeWordNumber(c.volume);
    c.family = familyOf(r.style, r.style == ShapeStyle::Latin ? BlanksTrimmed(m.head) : m.suf);
    if (r.style == ShapeStyle::Named)
        c.family += c.prefix;
    if (r.style == ShapeStyle::Di)
        c.through = secondHeadingNumber(cleanRaw, m.suf);
    const QString tail = r.style == ShapeStyle::JuanDot ? QString() : CleanTitleTail(m.title);
    if (r.style == ShapeStyle::JuanDot)
        c.title = cleanRaw.toString();
    else
        c.title = HeadWithTail(head, tail);
    c.arabic = r.style == ShapeStyle::Di ? HeadWithTail(QStringLiteral("第").append(QString::number(c.number)).append(m.suf), tail)
                                         : c.title;
    c.bare = c.title == head;
    return !c.title.isEmpty();
}

// The plain heading most books use, 第N章 and its title with nothing before
// it, read by hand: the same pieces the 第N章 row gives, without running the
// expression on every heading of a long book. False when the line is not
// that plain (the rows then decide).
bool plainDiHeading(QStringView t, Parts &out)
{
    if (t.size() < 3 || t.front() != u'第')
        return false;
    qsizetype e = 1;
    while (e < t.size() && isNumeralChar(t[e]))
        ++e;
    if (e == 1 || e > 10 || e >= t.size() || !QStringView(u"章回节節话話幕").contains(t[e]))
        return false;
    const QStringView title = t.sliced(e + 1);
    if (title.size() > 40 || title.contains(u'\n') || title.contains(u'\r'))
        return false;
    out = Parts{QStringView(), QStringView(), t.first(e + 1), t.sliced(1, e - 1), t.sliced(e, 1), title};
    return true;
}

// The plain volume-and-chapter line, 第N卷第M章 and its title (blanks may
// stand between the two), read by hand: the pieces the first row gives.
// False when the line is not that plain.
bool plainVolumeAndChapter(QStringView t, Parts &out)
{
    const auto numerals = [&t](qsizetype from) {
        qsizetype e = from;
        while (e < t.size() && isNumeralChar(t[e]))
            ++e;
        return e;
    };
    if (t.size() < 6 || t.front() != u'第')
        return false;
    const qsizetype v = numerals(1);
    if (v == 1 || v > 10 || v >= t.size() || !QStringView(u"卷部册冊季篇集辑輯").contains(t[v]))
        return false;
    qsizetype d = v + 1;
    while (d < t.size() && IsBlankChar(t[d]))
        ++d;
    if (d >= t.size() || t[d] != u'第')
        return false;
    const qsizetype e = numerals(d + 1);
    if (e == d + 1 || e - d - 1 > 9 || e >= t.size() || !QStringView(u"章回节節话話幕").contains(t[e]))
        return false;
    const QStringView title = t.sliced(e + 1);
    if (title.size() > 40 || title.contains(u'\n') || title.contains(u'\r'))
        return false;
    out = Parts{QStringView(), t.first(v + 1), t.sliced(d, e + 1 - d), t.sliced(d + 1, e - d - 1), t.sliced(e, 1), title};
    return true;
}

// A heading glued inside a paragraph: "…别。    第一章    看着眼前…",
// "…始了。###第四章  通天（1）". It follows a run of blanks or a "#" and is
// itself followed by a blank or the end of the line.
// A heading may also open a long paragraph, a blank before the paragraph's
// first sentence ("第二段  话说当时…"); the paragraph then gets a line of
// its own after the heading.
// The first such heading at or after `from`.
bool gluedHeadingFrom(const QString &line, int index, qsizetype from, HeadingCandidate &c)
{
    for (qsizetype k = line.indexOf(u'第', from); k >= 0; k = line.indexOf(u'第', k + 1)) {
        // Text before the heading must be more than blanks and marks, or
        // nothing at all.
        qsizetype start = k;
        while (start > 0 && (IsBlankChar(line[start - 1]) || line[start - 1] == u'#'))
            --start;
        const bool opening = start == 0;
        if (!opening) {
            // …且听下回分解。 第二回: a sentence's end, a blank or none, then the heading.
            const auto ends = [](QChar c) { return QStringView(u"。！？”」』…").contains(c); };
            const QChar before = line[k - 1];
            const bool afterBlanks = k >= 2 && IsBlankChar(before) && IsBlankChar(line[k - 2]);
            const bool afterSentence = ends(before) || (k >= 2 && IsBlankChar(before) && ends(line[k - 2]));
            if (!afterBlanks && !afterSentence && before != u'#' && before != u'\u3000')
                continue;
        }
        qsizetype e = k + 1;
        while (e < line.size() && e - k <= 9 && isNumeralChar(line[e]))
            ++e;
        if (e == k + 1 || e >= line.size() || !QStringView(opening ? u"章回节節段" : u"章回节節").contains(line[e]))
            continue;
        const qsizetype afterHead = e + 1;
        if (afterHead < line.size() && !IsBlankChar(line[afterHead]))
            continue;
        const QString head = line.mid(k, afterHead - k);
        qsizetype afterStart = afterHead;
        while (afterStart < line.size() && IsBlankChar(line[afterStart]))
            ++afterStart;
        const QString after = TrimBlanks(QStringView(line).sliced(afterHead));
        QString title, rest;
        qsizetype headingEnd = line.size();
        qsizetype restFrom = line.size();
        // A short title ends at a run of two blanks (or a tab, where a
        // heading opens its paragraph); the paragraph follows.
        const auto gapAt = [&](qsizetype i) {
            return (IsBlankChar(after[i]) && i + 1 < after.size() && IsBlankChar(after[i + 1])) ||
                   (opening && after[i] == u'\t');
        };
        qsizetype tabGap = -1;
        if (opening && after.size() <= 30)
            for (qsizetype i = 1; i < after.size() && tabGap < 0; ++i)
                if (gapAt(i))
                    tabGap = i;
        if (after.size() <= 30 && tabGap < 0) {
            title = after;
        } else {
            qsizetype gap = tabGap;
            for (qsizetype i = 0; gap < 0 && i + 1 < qMin<qsizetype>(after.size(), 31); ++i)
                if (gapAt(i))
                    gap = i;
            if (gap > 0)
                title = after.left(gap);
            rest = TrimBlanks(QStringView(after).sliced(gap > 0 ? gap : 0));
            headingEnd = gap > 0 ? afterStart + gap : afterHead;
            restFrom = afterStart + (gap > 0 ? gap : 0);
        }
        if (TitleReadsAsSentence(TrimBlanks(title)) || (opening && rest.isEmpty()))
            continue;
        c.line = index;
        c.row = kDiRow;
        c.kind = ShapeKind::Chapter;
        c.style = ShapeStyle::Di;
        c.number = numberOf(QStringView(line).sliced(k + 1, e - k - 1));
        c.family = QStringLiteral("第") + line[e];
        const QString tail = CleanTitleTail(title);
        c.title = HeadWithTail(head, tail);
        c.arabic = HeadWithTail(QStringLiteral("第") + QString::number(c.number) + line[e], tail);
        c.bare = c.title == head;
        c.offset = int(start);
        c.rest = rest;
        c.restFrom = int(restFrom);
        c.headingLine = TrimBlanks(QStringView(line).sliced(k, headingEnd - k));
        return true;
    }
    return false;
}

// Chapter 12 and the chapter's first sentence on the same line: the
// paragraph gets a line of its own after the heading.
bool latinOpening(const QString &line, int index, HeadingCandidate &c)
{
    static const QRegularExpression opening(QStringLiteral("^[\\s\\x{3000}]*((?i:part|chapter|chap)[ \\x{3000}]*([0-9]{1,4}))"
                                                           "[\\s\\x{3000}:：.．]+(?=\\S)"));
    static const int latinRow = [] {
        for (int row = 0; row < kRowCount; ++row)
            if (kRows[row].style == ShapeStyle::Latin)
                return row;
        return 0;
    }();
    const QRegularExpressionMatch m = opening.match(line);
    if (!m.hasMatch() || line.size() - m.capturedEnd() <= 30)
        return false;
    c.line = index;
    c.row = latinRow;
    c.kind = ShapeKind::Chapter;
    c.style = ShapeStyle::Latin;
    c.number = m.captured(2).toInt();
    c.family = familyOf(ShapeStyle::Latin, m.capturedView(1));
    c.title = c.arabic = c.headingLine = m.captured(1);
    c.bare = true;
    c.restFrom = int(m.capturedEnd());
    c.rest = TrimBlanks(QStringView(line).sliced(c.restFrom));
    return true;
}

bool gluedHeading(const QString &line, int index, HeadingCandidate &c)
{
    return gluedHeadingFrom(line, index, 0, c);
}

// A matter word (序, 楔子, 后记 …) at i, ending the line or followed by a
// blank, a colon or a number.
bool matterWordAt(QStringView t, qsizetype i)
{
    const auto at = [&](qsizetype k) { return i + k < t.size() ? t[i + k] : QChar(); };
    qsizetype length = 0;   // of the word found
    // The second character of a two-character word, also after one blank (尾 声).
    const auto second = [&](QStringView chars) {
        if (chars.contains(at(1)))
            length = 2;
        else if (IsBlankChar(at(1)) && !at(2).isNull() && chars.contains(at(2)))
            length = 3;
        return length > 0;
    };
    switch (t[i].unicode()) {
    case u'序': if (!second(u"章言") && !second(u"曲")) length = 1; break;
    case u'自': length = at(1) == u'序' ? 2 : 0; break;
    case u'新':
        length = at(1) == u'序' ? 2 : QStringView(u"题題").contains(at(1)) && QStringView(u"记記").contains(at(2)) ? 3 : 0;
        break;
    case u'题': case u'題': second(u"记記"); break;
    case u'楔': case u'引': second(u"子"); break;
    case u'尾': second(u"声聲"); break;
    case u'后': case u'後': second(u"记記"); break;
    case u'译': case u'譯': case u'代':
        length = QStringView(u"后後").contains(at(1)) && QStringView(u"记記").contains(at(2)) ? 3 : 0;
        break;
    case u'番': second(u"外"); break;
    case u'附': second(u"录錄"); break;
    default: break;
    }
    if (length == 0)
        return false;
    const QChar next = at(length);
    return next.isNull() || IsBlankChar(next) || QStringView(u":：篇-－—–").contains(next) || isNumeralChar(next);
}

// 某某《星河》3卷: the volume word closes the line.
bool endsWithVolumeWord(QStringView t)
{
    return QStringView(u"卷部册冊集").contains(t.back());
}

// 上卷, 下部, 卷下: a volume named by its place, not by a number.
bool upperOrLowerVolume(QStringView t)
{
    if (t.size() < 2 || (t.size() > 2 && !IsBlankChar(t[2]) && t[2] != u'：' && t[2] != u':'))
        return false;
    const QStringView places(u"上中下");
    return (places.contains(t[0]) && QStringView(u"卷部册冊篇").contains(t[1])) || (t[0] == u'卷' && places.contains(t[1]));
}

// 边城一, 白马啸西风1, 边城一(1): a short line that ends in a number, or in
// a number and a web page's number after it.
bool endsInNumber(QStringView t)
{
    if (t.size() < 3 || t.size() > 18)
        return false;
    if (t.size() > 3 && QStringView(u")）").contains(t.back()) && QStringView(u"(（").contains(t[t.size() - 3]))
        t.chop(3);
    else if (t.back() >= u'⑴' && t.back() <= u'⒇')
        t.chop(1);
    return !t.isEmpty() && isNumeralChar(t.back());
}

// Whether any row could fit: most lines of a book hold none of the marks
// where a row needs them, and this keeps the expressions off them.
bool mayBeHeading(QStringView t)
{
    const QChar first = t.front();
    if ((first >= u'0' && first <= u'9') || (first >= u'０' && first <= u'９') || first == u'【' || first == u'[' ||
        ((first == u'（' || first == u'(') && t.size() > 2 && isNumeralChar(t[1])) ||
        first == u'p' || first == u'P' || first == u'c' || first == u'C')
        return true;
    if (t.startsWith(u"正文") || (endsWithVolumeWord(t) && t.contains(u'》')) || endsInNumber(t) || upperOrLowerVolume(t))
        return true;
    if (isNumeralChar(first)) {   // 一　开篇: the numeral, then a blank or a period
        qsizetype e = 1;
        while (e < t.size() && isNumeralChar(t[e]))
            ++e;
        if (e < t.size() && (IsBlankChar(t[e]) || t[e] == u'.' || t[e] == u'．' || t[e] == u'、'))
            return true;
        if (e == t.size() && e <= 5)   // 十五 alone
            return true;
    }
    // Marks within the longest prefix; beyond it only 第 and its number.
    const qsizetype head = std::min<qsizetype>(t.size(), 21);
    for (qsizetype i = 0; i < head; ++i) {
        const QChar c = t[i];
        if (!kMarks.has(c))
            continue;
        const bool numberNext = i + 1 < t.size() &&
                                (isNumeralChar(t[i + 1]) || (i + 2 < t.size() && IsBlankChar(t[i + 1]) && isNumeralChar(t[i + 2])));
        if (((c == u'第' || c == u'卷') && numberNext) || (c != u'第' && c != u'卷' && matterWordAt(t, i)) ||
            (c == u'卷' && i + 2 < t.size() && t[i + 1] == u'之' && isNumeralChar(t[i + 2])))
            return true;
    }
    for (qsizetype i = t.indexOf(u'第', head); i >= 0; i = t.indexOf(u'第', i + 1))
        if (i + 1 < t.size() && isNumeralChar(t[i + 1]))
            return true;
    return false;
}

} // namespace

QList<std::pair<int, QString>> ShapeRowSamples()
{
    QList<std::pair<int, QString>> out;
    for (int row = 0; row < kRowCount; ++row)
        for (const QString &sample : QString::fromUtf8(kRows[row].samples).split(u'|'))
            out.append({row, sample});
    return out;
}

QString ShapeRowName(int row)
{
    if (row < 0 || row >= kRowCount)
        return QString();
    const QString what = QString::fromUtf8(kRows[row].what);
    const qsizetype colon = what.indexOf(u':');
    return colon < 0 ? what : what.left(colon);
}

bool IsBlankChar(QChar c)
{
    return c.unicode() <= 0x20 || c == u'\u3000';
}

QString TrimBlanks(QStringView s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && IsBlankChar(s[b]))
        ++b;
    while (e > b && IsBlankChar(s[e - 1]))
        --e;
    return s.sliced(b, e - b).toString();
}

int DiHeadingNumber(QStringView text)
{
    const qsizetype k = text.indexOf(u'第');
    if (k < 0)
        return -1;
    qsizetype e = k + 1;
    while (e < text.size() && e - k <= 9 && isNumeralChar(text[e]))
        ++e;
    if (e == k + 1)
        return -1;
    return numberOf(text.sliced(k + 1, e - k - 1));
}

int BareNumeral(QStringView t)
{
    if (t.isEmpty() || t.size() > 3 || !std::all_of(t.cbegin(), t.cend(), [](QChar c) { return isNumeralChar(c); }))
        return -1;
    return numberOf(t);
}

bool MayHoldHeading(QStringView t)
{
    if (t.isEmpty())
        return false;
    if (t.size() > kLongestHeading)
        return t.contains(u'第') || QStringView(u"pPcC").contains(t.front());
    // Most lines of a book are sentences, and a line ending as one gives no
    // candidate: every row refuses a title or volume that ends so. Only a
    // heading glued into a short paragraph would be missed, and the walk
    // need not read the middle of every line of the book.
    switch (t.back().unicode()) {
    case u'：':
        // 后记： alone on its line introduces a section.
        return t.size() <= 5 && mayBeHeading(t);
    case u'。': case u'，': case u'；': case u'、':
        // 第一零四回　title<tab>话说…，: a heading opening its paragraph.
        return t.front() == u'第' && t.indexOf(u'\t') > 0;
    default: return mayBeHeading(t);
    }
}

bool ReadGluedHeadings(const QString &raw, int index, QList<HeadingCandidate> &out)
{
    const qsizetype first = out.size();
    HeadingCandidate c;
    qsizetype start = 0;
    if (latinOpening(raw, index, c)) {
        start = c.restFrom;
        out.append(std::move(c));
        c = HeadingCandidate();
    }
    for (qsizetype from = start; from < raw.size() && gluedHeadingFrom(raw, index, from, c);) {
        from = std::max<qsizetype>(c.restFrom, c.offset + 1);
        out.append(std::move(c));
        c = HeadingCandidate();
    }
    // Each heading's paragraph ends where the next heading begins.
    for (qsizetype k = first; k + 1 < out.size(); ++k)
        out[k].rest = TrimBlanks(QStringView(raw).sliced(out[k].restFrom, std::max(0, out[k + 1].offset - out[k].restFrom)));
    return out.size() > first;
}

bool ReadHeadingShape(QStringView t, const QString &raw, int index, HeadingCandidate &c)
{
    if (t.isEmpty())
        return false;
    // A scraper's running index before the heading: "12|【12】".
    {
        qsizetype d = 0;
        while (d < t.size() && d < 6 && t[d] >= u'0' && t[d] <= u'9')
            ++d;
        if (d > 0 && d < t.size() && t[d] == u'|')
            t = t.sliced(d + 1);
    }
    // 第 七 章　夜渡: the number spaced out is read as 第七章　夜渡.
    QString unspaced;
    if (const qsizetype d = t.indexOf(u'第'); d >= 0 && d + 2 < t.size() && IsBlankChar(t[d + 1])) {
        qsizetype e = d + 1;
        bool numeral = false;
        while (e < t.size() && (IsBlankChar(t[e]) || isNumeralChar(t[e]))) {
            numeral = numeral || isNumeralChar(t[e]);
            ++e;
        }
        if (numeral && e < t.size() && QStringView(u"章回节節话話幕卷部册冊季篇集辑輯").contains(t[e])) {
            unspaced = t.first(d + 1).toString();
            for (qsizetype k = d + 1; k < e; ++k)
                if (!IsBlankChar(t[k]))
                    unspaced += t[k];
            unspaced += t.sliced(e);
            t = unspaced;
        }
    }
    if (t.size() > kLongestHeading)
        return (t.contains(u'第') && gluedHeading(raw, index, c)) || latinOpening(raw, index, c);
    if (!mayBeHeading(t))
        return false;
    if (Parts plain; plainDiHeading(t, plain) || plainVolumeAndChapter(t, plain)) {
        if (fromParts(plain, plain.vol.isEmpty() ? kDiRow : kVolumeAndChapterRow, index, c))
            return true;
        c = HeadingCandidate();
        return gluedHeading(raw, index, c);
    }
    const QString line = t.toString();
    const qsizetype firstDi = t.indexOf(u'第');
    const QChar first = t.front();
    const auto open = [&](Gate g) {
        switch (g) {
        case Gate::TwoDi: {   // 第, a numeral, a volume word, and another 第 later
            if (firstDi < 0)
                return false;
            qsizetype e = firstDi + 1;
            while (e < t.size() && isNumeralChar(t[e]))
                ++e;
            return e > firstDi + 1 && e < t.size() && QStringView(u"卷部册冊季篇集辑輯").contains(t[e]) &&
                   t.indexOf(u'第', e) >= 0;
        }
        case Gate::Di: return firstDi >= 0;
        case Gate::Digit: return (first >= u'0' && first <= u'9') || (first >= u'０' && first <= u'９');
        case Gate::Juan: return t.contains(u'卷');
        case Gate::Bracket: return first == u'【' || first == u'[' || first == u'（' || first == u'(';
        case Gate::Latin: return first == u'p' || first == u'P' || first == u'c' || first == u'C';
        case Gate::Numeral: return isNumeralChar(first);
        case Gate::Matter: return true;
        case Gate::Zhengwen: return t.startsWith(u"正文");
        case Gate::BookVolume: return endsWithVolumeWord(t) && t.contains(u'《');
        case Gate::UpperLower: return upperOrLowerVolume(t);
        case Gate::EndsInNumber: return endsInNumber(t) && !matterWordAt(t, 0);   // 番外三 stays matter
        }
        return true;
    };
    for (int row = 0; row < kRowCount; ++row) {
        if (!open(kRows[row].gate))
            continue;
        const QRegularExpressionMatch m = rowExpression(row).match(line);
        if (!m.hasMatch())
            continue;
        if (fromParts(partsOf(m, row), row, index, c))
            return true;
        break;
    }
    c = HeadingCandidate();
    return t.contains(u'第') && gluedHeading(raw, index, c);
}
