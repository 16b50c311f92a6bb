/*
 * Supplies the character and word tools the junk detectors share. Fold and Folded map full-width
 * forms, upper case and Cyrillic or Greek look-alikes onto plain ASCII without changing length, so
 * positions in folded text are valid in the original line. A lazily built Vocabulary indexes the
 * site words (strong, weak, filler) and the endings of site names by their first and last unit,
 * longest first. SiteWordAt, SiteNameAt and their "EndingAt" mirrors match forward or backward
 * from a position in folded text. The slow predicates fill a 65536-entry class table once at
 * start-up. TriggerWords groups its words by first unit so that one pass over a line reports which
 * groups occur.
 */
#include "text/junk/junk_text.h"

#include <QHash>

#include <algorithm>
#include <array>
#include <bitset>
#include <array>

namespace junk {

namespace {

// Cyrillic and Greek letters that watermarks put in the place of Latin ones.
char16_t lookAlike(char16_t c)
{
    // Returns 0 when the unit has no Latin look-alike. Fold relies on this to leave the unit as it
    // is.
    switch (c) {
    case u'а': case u'А': return u'a';
    case u'в': case u'В': return u'b';
    case u'с': case u'С': return u'c';
    case u'е': case u'Е': return u'e';
    case u'н': case u'Н': return u'h';
    case u'к': case u'К': return u'k';
    case u'м': case u'М': return u'm';
    case u'о': case u'О': case u'ο': case u'Ο': return u'o';
    case u'р': case u'Р': case u'ρ': return u'p';
    case u'т': case u'Т': return u't';
    case u'у': case u'У': return u'y';
    case u'х': case u'Х': return u'x';
    case u'ω': return u'w';
    // Greek capitals that read as Latin ones: Τ Χ Ｔ in ω ω w . Τ Χ Τ
    case u'Α': return u'a';
    case u'Β': return u'b';
    case u'Ε': return u'e';
    case u'Ζ': return u'z';
    case u'Η': return u'h';
    case u'Ι': return u'i';
    case u'Κ': return u'k';
    case u'Μ': return u'm';
    case u'Ν': return u'n';
    case u'Τ': case u'τ': return u't';
    case u'Υ': return u'y';
    case u'Χ': case u'χ': return u'x';
    default: return 0;
    }
}

// A vocabulary entry is its text and how much weight it carries toward calling a stretch site
// junk.
struct Word {
    QString text;
    WordWeight weight;
};

// The words of sites. Strong words rarely stand in a story's sentences;
// weak ones do, and only fill out a stretch that something stronger began.
const char16_t *const kStrong[] = {
    u"下载", u"小说网", u"首发", u"好书", u"最新章节", u"章节目录", u"手机阅读", u"手机版", u"手机站",
    u"手机用户", u"收藏本站", u"本站", u"网址", u"域名", u"无弹窗", u"弹窗", u"浏览器", u"门户", u"书屋",
    u"电子书", u"txt", u"乱码", u"错字", u"手打", u"全文阅读", u"免费阅读", u"在线阅读", u"文字版",
    u"网盘", u"客户端", u"加入书签", u"书签", u"精校", u"首页", u"无广告", u"最快", u"网页版", u"中文网",
    u"文学网", u"书城", u"书库", u"书吧", u"阅读网", u"看书网", u"请记住", u"一秒记住", u"全文字",
    u"纯文字", u"无错", u"更多好书", u"精彩小说", u"免费小说", u"永久地址", u"最新地址", u"发布页",
    u"谷歌", u"正常阅读", u"无法显示", u"显示不全", u"www", u"http", u"https", u"com", u"net", u"org",
    u"com", u"小说阅读", u"全本", u"完本", u"更新最快", u"最新最快", u"书友群", u"读者群", u"公众号",
    u"二维码", u"txt下载", u"百度搜索", u"搜索关注", u"章节错误", u"章节有误", u"阅读模式", u"转码",
    u"访问下载", u"欢迎访问", u"欢迎光临", u"欢迎您", u"求书", u"书荒", u"签约作品", u"本书来自",
    u"本书首发", u"本书由", u"本文由", u"首发地址", u"网络收集", u"整理制作", u"仅供", u"版权归",
    u"书香门第", u"e书", u"小说天堂", u"电子书下载", u"小说下载", u"全集下载", u"手机看书", u"手机阅读网",
    u"手机请访问", u"手机访问", u"更新快", u"无防盗", u"防盗", u"盗版", u"正版", u"app", u"版权归作者所有",
    u"严禁", u"转载", u"违者", u"授权连载", u"不得转载", u"收集整理", u"网友整理", u"网友上传",
    u"独家连载", u"独家首发", u"小說網", u"電子書", u"書屋", u"網址", u"首發", u"最新章節", u"全文閱讀", u"手機閱讀", u"免費閱讀",
};
const char16_t *const kWeak[] = {
    u"欢迎", u"访问", u"光临", u"更多", u"精彩", u"阅读", u"手机", u"全文", u"免费", u"搜索", u"最新", u"更新", u"收藏",
    u"推荐", u"地址", u"记住", u"本书", u"书友", u"关注", u"支持", u"提供", u"整理", u"上传", u"分享", u"平台", u"资源",
    u"内容", u"显示", u"正常", u"即可", u"小说", u"网站", u"网络", u"百度", u"看书", u"读书", u"请", u"请到", u"请访问",
    u"请登录", u"登录", u"登陆", u"来到", u"尽在", u"就在", u"来自", u"发布", u"转载", u"版权", u"作品", u"网友", u"用户",
    u"大家", u"朋友", u"您", u"天堂", u"网", u"站", u"文学", u"中文", u"在线", u"快速", u"第一时间", u"观看",
    u"更换", u"输入", u"打开", u"点击", u"各位", u"章节", u"无", u"或者", u"遇到", u"如遇到", u"请更换", u"敬请", u"微信",
    u"扫描", u"扫码", u"群", u"广告", u"电子", u"閱讀", u"下載", u"網", u"記住", u"歡迎", u"訪問", u"請", u"收藏", u"一秒",
    u"速度", u"字数", u"时间", u"文字", u"无需", u"注册", u"永久", u"读者", u"留言", u"评论", u"手机上", u"电脑", u"pc", u"独家", u"连载", u"书院", u"出品", u"制作", u"奉献",
    u"工作室", u"扫校", u"校对", u"录入", u"排版", u"盡在", u"精彩",
    u"wap", u"cc", u"cn", u"la", u"info", u"me", u"作者", u"所有", u"本作品", u"互联网", u"归", u"未经",
    u"允许", u"私自", u"保留", u"追究", u"法律责任", u"权利", u"本文", u"仅供", u"试阅", u"交流", u"学习",
};
const char16_t *const kFiller[] = {
    u"的", u"于", u"在", u"之", u"与", u"及", u"和", u"或", u"为", u"就", u"都", u"上", u"中", u"里",
    u"可以", u"也", u"还", u"一", u"个", u"请", u"到", u"来", u"请您", u"您的", u"我们",
};

// Words that close a site's name.
const char16_t *const kNameEnds[] = {
    u"网", u"小说网", u"中文网", u"文学网", u"书网", u"门户网", u"门户", u"书屋", u"书城", u"书库",
    u"书吧", u"阁", u"小说", u"文学", u"中文", u"读书", u"书苑", u"书斋", u"书坊", u"论坛", u"天堂",
    u"电子书", u"txt", u"網", u"書網", u"小說網", u"書屋", u"書城", u"书院", u"书盟", u"书海", u"阅读网", u"看书", u"书友网", u"文库",
};

// byFirst and byLast map a unit to every word that begins or ends with it. strongFirst marks the
// units that can begin a strong word.
struct Vocabulary {
    QHash<char16_t, QList<Word>> byFirst;   // longest first
    QHash<char16_t, QList<Word>> byLast;
    QHash<char16_t, QList<QString>> nameEndsByFirst, nameEndsByLast;
    std::bitset<65536> strongFirst;

    Vocabulary()
    {
        QHash<QString, WordWeight> all;
        // A word found in several lists keeps the greatest weight in WordWeight's order. Filler
        // goes in first and strong last, so 转载 and 仅供, which appear in both kWeak and kStrong, end
        // up Strong.
        const auto add = [&](const char16_t *w, WordWeight weight) {
            const QString s = QString::fromUtf16(w);
            if (all.value(s, WordWeight::None) < weight)
                all[s] = weight;
        };
        for (const char16_t *w : kFiller)
            add(w, WordWeight::Filler);
        for (const char16_t *w : kWeak)
            add(w, WordWeight::Weak);
        for (const char16_t *w : kStrong)
            add(w, WordWeight::Strong);
        for (auto it = all.cbegin(); it != all.cend(); ++it) {
            byFirst[it.key().front().unicode()].append({it.key(), it.value()});
            byLast[it.key().back().unicode()].append({it.key(), it.value()});
            if (it.value() == WordWeight::Strong)
                strongFirst.set(it.key().front().unicode());
        }
        // Longest first means the first word that matches is the longest. At "小说网", the strong
        // "小说网" wins over the weak "小说".
        const auto longestFirst = [](const Word &a, const Word &b) { return a.text.size() > b.text.size(); };
        for (auto &list : byFirst)
            std::sort(list.begin(), list.end(), longestFirst);
        for (auto &list : byLast)
            std::sort(list.begin(), list.end(), longestFirst);
        for (const char16_t *w : kNameEnds) {
            const QString s = QString::fromUtf16(w);
            nameEndsByFirst[s.front().unicode()].append(s);
            nameEndsByLast[s.back().unicode()].append(s);
        }
        const auto longer = [](const QString &a, const QString &b) { return a.size() > b.size(); };
        for (auto &list : nameEndsByFirst)
            std::sort(list.begin(), list.end(), longer);
        for (auto &list : nameEndsByLast)
            std::sort(list.begin(), list.end(), longer);
    }
};

const Vocabulary &vocabulary()
{
    static const Vocabulary v;
    return v;
}

// Gives the length of the longest site-name ending that starts at `at`, or 0 if none does. For
// example, in "某小说网" at 1 it gives 3.
int nameEndAt(QStringView folded, qsizetype at)
{
    if (at >= folded.size())
        return 0;
    const auto &v = vocabulary();
    const auto it = v.nameEndsByFirst.constFind(folded[at].unicode());
    if (it == v.nameEndsByFirst.cend())
        return 0;
    for (const QString &w : *it)
        if (folded.mid(at).startsWith(w))
            return int(w.size());
    return 0;
}

// The mirror of nameEndAt: the length of the longest name ending that stops just before `end`.
int nameEndEndingAt(QStringView folded, qsizetype end)
{
    if (end <= 0)
        return 0;
    const auto &v = vocabulary();
    const auto it = v.nameEndsByLast.constFind(folded[end - 1].unicode());
    if (it == v.nameEndsByLast.cend())
        return 0;
    for (const QString &w : *it)
        if (folded.first(end).endsWith(w))
            return int(w.size());
    return 0;
}

// Han units can make up a name, but a story pronoun cannot. This way "他网" is not read as a site
// name.
bool nameUnit(char16_t c)
{
    return IsHan(c) && !IsStoryPronoun(c);
}

} // namespace

// Returns true only when the name's last units are one of these endings. For example, "某某网" is
// strong while "某某小说" is not.
bool SiteNameIsStrong(QStringView folded, qsizetype at, int length)
{
    static const char16_t *const strongEnds[] = {u"网", u"網", u"书屋", u"书城", u"书库", u"书吧", u"门户", u"书盟", u"看书", u"文库"};
    const QStringView name = folded.mid(at, length);
    for (const char16_t *e : strongEnds)
        if (name.endsWith(QStringView(e)))
            return true;
    return false;
}

// For example, 'Ｗ' (0xFF37) minus 0xFEE0 gives 'W' (0x57), which then becomes 'w'. The ideographic
// space and the no-break space become ' '.
char16_t Fold(char16_t c)
{
    if (c < 0x80)
        return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
    if (c >= 0xFF01 && c <= 0xFF5E) {
        const char16_t a = char16_t(c - 0xFEE0);
        return a >= u'A' && a <= u'Z' ? char16_t(a + 32) : a;
    }
    if (c == 0x3000 || c == 0xA0)
        return u' ';
    if (const char16_t a = lookAlike(c))
        return a;
    return c;
}

// The output has exactly one unit for each input unit, so a span found in folded text cuts the
// same characters from the original line.
QString Folded(QStringView line)
{
    QString out(line.size(), Qt::Uninitialized);
    char16_t *d = reinterpret_cast<char16_t *>(out.data());
    for (qsizetype i = 0; i < line.size(); ++i)
        d[i] = Fold(line[i].unicode());
    return out;
}

static bool slowIsDisguisedForm(char16_t c)
{
    return (c >= 0xFF01 && c <= 0xFF5E) || lookAlike(c) != 0;
}

static bool slowIsAsciiAlnum(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
}

static bool slowIsHan(char16_t c)
{
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF);
}

static bool slowIsBlank(char16_t c)
{
    return c <= 0x20 || c == 0x3000 || c == 0xA0;
}

static bool slowIsSentenceEnd(char16_t c)
{
    switch (c) {
    case u'。': case u'！': case u'？': case u'!': case u'?': case u'…': case u'．':
        return true;
    default:
        return false;
    }
}

static bool slowIsClauseMark(char16_t c)
{
    switch (c) {
    case u'，': case u',': case u'、': case u'；': case u';': case u'：': case u':':
        return true;
    default:
        return false;
    }
}

char16_t ClosingOf(char16_t c)
{
    switch (c) {
    case u'(': return u')';
    case u'（': return u'）';
    case u'[': return u']';
    case u'【': return u'】';
    case u'〔': return u'〕';
    case u'〖': return u'〗';
    case u'［': return u'］';
    case u'{': return u'}';
    case u'｛': return u'｝';
    case u'<': return u'>';
    case u'＜': return u'＞';
    case u'〈': return u'〉';
    case u'《': return u'》';
    default: return 0;
    }
}

static bool slowIsOpenBracket(char16_t c)
{
    return ClosingOf(c) != 0;
}

static bool slowIsCloseBracket(char16_t c)
{
    switch (c) {
    case u')': case u'）': case u']': case u'】': case u'〕': case u'〗': case u'］': case u'}': case u'｝':
    case u'>': case u'＞': case u'〉': case u'》':
        return true;
    default:
        return false;
    }
}

static bool slowIsQuoteMark(char16_t c)
{
    switch (c) {
    case u'“': case u'”': case u'「': case u'」': case u'『': case u'』': case u'"': case u'＂':
        return true;
    default:
        return false;
    }
}

static bool slowIsDecoration(char16_t c)
{
    switch (c) {
    case u'◇': case u'◆': case u'☆': case u'★': case u'○': case u'●': case u'□': case u'■': case u'△':
    case u'▲': case u'※': case u'*': case u'＊': case u'^': case u'~': case u'～': case u'`': case u'|':
    case u'｜': case u'/': case u'／': case u'\\': case u'＼': case u'_': case u'＿': case u'-': case u'－':
    case u'=': case u'＝': case u'+': case u'#': case u'♂': case u'♀': case u'♥': case u'♡': case u'◎':
    case u'→': case u'←': case u'↑': case u'↓': case u'¤': case u'§': case u'∷': case u'·': case u'•':
    case u'﹒': case u'∙': case u'丶': case u'≈':
        return true;
    default:
        return false;
    }
}

static bool slowIsContent(char16_t c)
{
    const char16_t f = Fold(c);
    // Content is a Han unit, an ASCII letter or digit after folding, or anything Qt counts as a
    // letter or number.
    return slowIsHan(c) || slowIsAsciiAlnum(f) || QChar(c).isLetterOrNumber();
}

bool HasContent(QStringView text)
{
    for (QChar c : text)
        if (IsContent(c.unicode()))
            return true;
    return false;
}

// Curly and corner quotes are counted as nesting depth, and straight quotes toggle. In “…某某网…” the
// inner stretch has one curly quote open before it and ” after it, so the result is true.
bool InsideQuotes(QStringView line, qsizetype from, qsizetype to)
{
    int curly = 0, corner = 0;
    bool straight = false;
    for (qsizetype i = 0; i < from && i < line.size(); ++i) {
        switch (line[i].unicode()) {
        case u'“': ++curly; break;
        case u'”': curly = std::max(0, curly - 1); break;
        case u'「': case u'『': ++corner; break;
        case u'」': case u'』': corner = std::max(0, corner - 1); break;
        case u'"': case u'＂': straight = !straight; break;
        default: break;
        }
    }
    // With no quote open before `from`, the stretch is outside quotes, and the rest of the line is
    // not read.
    if (curly == 0 && corner == 0 && !straight)
        return false;
    // An opening mark with no closing one after the stretch quotes nothing.
    for (qsizetype i = to; i < line.size(); ++i) {
        const char16_t c = line[i].unicode();
        if ((curly > 0 && c == u'”') || (corner > 0 && (c == u'」' || c == u'』')) ||
            (straight && (c == u'"' || c == u'＂')))
            return true;
    }
    return false;
}

// The start of the line counts as a boundary. Otherwise the unit before `at` must be a blank,
// punctuation, bracket, quote or decoration, so a match glued to a Han unit on its left is not
// bounded.
bool BoundaryBefore(QStringView line, qsizetype at)
{
    if (at <= 0)
        return true;
    const char16_t c = line[at - 1].unicode();
    return IsBlank(c) || IsSentenceEnd(c) || IsClauseMark(c) || IsCloseBracket(c) || IsOpenBracket(c) ||
           IsQuoteMark(c) || IsDecoration(c);
}

// The end of the line counts as a boundary. Otherwise the unit at `at` itself is tested with the
// same classes as BoundaryBefore.
bool BoundaryAfter(QStringView line, qsizetype at)
{
    if (at >= line.size())
        return true;
    const char16_t c = line[at].unicode();
    return IsBlank(c) || IsSentenceEnd(c) || IsClauseMark(c) || IsCloseBracket(c) || IsOpenBracket(c) ||
           IsQuoteMark(c) || IsDecoration(c);
}

// Leading blanks are ignored. A heading either begins with 第 or a numeral, or starts with one of
// the words in starts.
bool LooksLikeHeading(QStringView line)
{
    qsizetype i = 0;
    while (i < line.size() && IsBlank(line[i].unicode()))
        ++i;
    const QStringView t = line.mid(i);
    if (t.isEmpty())
        return false;
    static const QStringView starts[] = {u"序章", u"楔子", u"引子", u"后记", u"後記", u"番外", u"尾声",
                                         u"尾聲", u"序言", u"前言", u"终章", u"附录", u"卷"};
    static const QStringView afterPrefix = u"章回节節卷部集篇话話幕";
    static const QStringView afterNumber = u"、.．:：章回节節卷 　";
    const char16_t c0 = t[0].unicode();
    // The cheap test on the first unit rejects most lines before any word in starts is compared.
    if (c0 != u'第' && !HasClass(c0, kNumeral)) {
        if (!QStringView(u"序楔引后後番尾前终附卷").contains(t[0]))
            return false;
        for (const QStringView s : starts)
            if (t.startsWith(s))
                return true;
        return false;
    }
    // "第十二章": k=1, the numerals run to index 3, and 章 is in afterPrefix, so the line is a heading.
    // "12、": k=0, digits=2, and 、 is in afterNumber. "第十二" fails because nothing follows the
    // numerals. At most 12 numerals are read.
    qsizetype k = c0 == u'第' ? 1 : 0;
    qsizetype digits = k;
    while (digits < t.size() && digits < k + 12 && HasClass(t[digits].unicode(), kNumeral))
        ++digits;
    if (digits == k || digits >= t.size())
        return false;
    const QChar after = t[digits];
    return k == 1 ? afterPrefix.contains(after) : afterNumber.contains(after);
}

// Expects folded text, since the vocabulary is all lower case and half-width. Returns the length
// of the longest word at `at`, or 0. weight may be null.
int SiteWordAt(QStringView folded, qsizetype at, WordWeight *weight)
{
    if (at < 0 || at >= folded.size())
        return 0;
    const auto &v = vocabulary();
    const auto it = v.byFirst.constFind(folded[at].unicode());
    if (it == v.byFirst.cend())
        return 0;
    const QStringView rest = folded.mid(at);
    for (const Word &w : *it) {
        if (rest.startsWith(w.text)) {
            // An ASCII word is whole: "com" is no word inside "company".
            if (IsAsciiAlnum(w.text.back().unicode()) && w.text.size() < rest.size() &&
                IsAsciiAlnum(rest[w.text.size()].unicode()))
                continue;
            if (weight)
                *weight = w.weight;
            return int(w.text.size());
        }
    }
    return 0;
}

// The mirror of SiteWordAt, matching a word that ends just before `end`. An ASCII word there must
// not have an ASCII letter or digit in front of it, so "net" does not match at the end of "xnet".
int SiteWordEndingAt(QStringView folded, qsizetype end, WordWeight *weight)
{
    if (end <= 0 || end > folded.size())
        return 0;
    const auto &v = vocabulary();
    const auto it = v.byLast.constFind(folded[end - 1].unicode());
    if (it == v.byLast.cend())
        return 0;
    const QStringView head = folded.first(end);
    for (const Word &w : *it) {
        if (head.endsWith(w.text)) {
            if (IsAsciiAlnum(w.text.front().unicode()) && w.text.size() < head.size() &&
                IsAsciiAlnum(head[head.size() - w.text.size() - 1].unicode()))
                continue;
            if (weight)
                *weight = w.weight;
            return int(w.text.size());
        }
    }
    return 0;
}

// Tries one to six name units, followed by a name ending. The first k that works wins, so "某某网" at
// 0 gives 3 at k=2. A name ending must start before the end of the text.
int SiteNameAt(QStringView folded, qsizetype at)
{
    for (qsizetype k = 1; k <= 6 && at + k < folded.size(); ++k) {
        if (!nameUnit(folded[at + k - 1].unicode()))
            return 0;
        if (const int end = nameEndAt(folded, at + k))
            return int(k + end);
    }
    return 0;
}

// "来到某某网", end=5: the tail 网 gives from=4. 某 is added at k=0 and k=1. At k=2 the word "来到" ends at
// 2, so the name stops there, and the result is 3, which is "某某网".
int SiteNameEndingAt(QStringView folded, qsizetype end)
{
    const int tail = nameEndEndingAt(folded, end);
    if (tail == 0)
        return 0;
    qsizetype from = end - tail;
    qsizetype k = 0;
    while (k < 6 && from - k - 1 >= 0 && nameUnit(folded[from - k - 1].unicode())) {
        // The name stops at a site word before it (来到某某网: 来到 is no name).
        if (k > 0 && SiteWordEndingAt(folded, from - k) > 0)
            break;
        ++k;
    }
    return k == 0 ? 0 : int(k + tail);
}

bool MayBeginStrongWord(char16_t c)
{
    return vocabulary().strongFirst.test(c);
}

static bool slowIsStoryPronoun(char16_t c)
{
    switch (c) {
    case u'他': case u'她': case u'它': case u'俺': case u'咱': case u'祂':
        return true;
    default:
        return false;
    }
}

// Sorts by start, drops empty or inverted spans, and joins spans that overlap or touch. For
// example, {2,5}, {5,8} and {1,3} give {1,8}.
QList<Span> Merged(QList<Span> spans)
{
    std::sort(spans.begin(), spans.end(), [](const Span &a, const Span &b) { return a.from < b.from; });
    QList<Span> out;
    for (const Span &s : spans) {
        if (s.to <= s.from)
            continue;
        if (!out.isEmpty() && s.from <= out.back().to)
            out.back().to = std::max(out.back().to, s.to);
        else
            out.append(s);
    }
    return out;
}

// Expects spans sorted by start and not overlapping, as Merged returns them. The text between and
// around the spans is copied in order.
QString WithoutSpans(QStringView line, const QList<Span> &spans)
{
    QString out;
    out.reserve(line.size());
    qsizetype at = 0;
    for (const Span &s : spans) {
        out += line.mid(at, s.from - at);
        at = s.to;
    }
    out += line.mid(at);
    return out;
}

static const quint16 *classTable()
{
    // Each unit gets an OR of class bits computed by the slow predicates. This lets later class
    // tests read a single table entry.
    static const std::array<quint16, 65536> table = [] {
        std::array<quint16, 65536> t{};
        for (uint u = 0; u < 65536; ++u) {
            const char16_t c = char16_t(u);
            quint16 f = 0;
            f |= slowIsHan(c) ? kHan : 0;
            f |= slowIsBlank(c) ? kBlankClass : 0;
            f |= slowIsSentenceEnd(c) ? kSentence : 0;
            f |= slowIsClauseMark(c) ? kClause : 0;
            f |= slowIsOpenBracket(c) ? kOpen : 0;
            f |= slowIsCloseBracket(c) ? kClose : 0;
            f |= slowIsQuoteMark(c) ? kQuote : 0;
            f |= slowIsDecoration(c) ? kDecoration : 0;
            f |= slowIsContent(c) ? kContent : 0;
            f |= slowIsStoryPronoun(c) ? kPronoun : 0;
            f |= slowIsDisguisedForm(c) ? kDisguised : 0;
            f |= slowIsAsciiAlnum(c) ? kAlnum : 0;
            // Numerals include Chinese number characters, both the common and the formal forms,
            // along with ASCII and full-width digits.
            f |= (QStringView(u"零〇一二三四五六七八九十百千万两壹贰叁肆伍陆柒捌玖拾佰仟").contains(QChar(c)) ||
                  (c >= u'0' && c <= u'9') || (c >= u'０' && c <= u'９'))
                     ? kNumeral
                     : 0;
            t[u] = f;
        }
        return t;
    }();
    return table.data();
}

// The table is built during static initialisation of this file.
const quint16 *const kClassTable = classTable();

} // namespace junk

namespace junk {

// An empty word is ignored. The group bit is kept in all_, which lets Scan stop matching once
// every group has been found.
void TriggerWords::Add(const char16_t *word, quint32 bit)
{
    const QString w = QString::fromUtf16(word);
    if (w.isEmpty())
        return;
    // Kept grouped by first unit: a word joins the others of its unit.
    const char16_t c = w.front().unicode();
    // A new word is inserted right after the existing words that share its first unit, keeping
    // each unit's words contiguous in words_.
    const qsizetype at = first_[c] ? first_[c] + count_[c] : words_.size();
    words_.insert(at, Word{w, bit});
    // Only the units that have words can start at or after the new one.
    for (char16_t u : std::as_const(units_))
        if (first_[u] >= at && u != c)
            ++first_[u];
    if (!first_[c]) {
        first_[c] = quint16(at);
        units_.append(c);
        // starts_ is a bitmap with one bit per unit, split into 64-bit words: for example, unit
        // 0x4E00 uses bit 0 of word 0x138. A set bit means some word begins with that unit.
        starts_[c >> 6] |= quint64(1) << (c & 63);
    }
    ++count_[c];
    all_ |= bit;
}

quint32 TriggerWords::Scan(QStringView line) const
{
    quint8 unused = 0;
    // With an all-zero mark table, the shared scan returns only the trigger bits.
    static const quint8 none[65536] = {};
    return Scan(line, none, &unused);
}

quint32 TriggerWords::Scan(QStringView line, const quint8 *unitMarks, quint8 *marks) const
{
    quint32 found = 0;
    quint8 bits = 0;
    const char16_t *d = line.utf16();
    const qsizetype n = line.size();
    const quint16 *first = first_.constData();
    const quint64 *starts = starts_.constData();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = d[i];
        // Marks are gathered for every unit, even after all trigger groups have been found, so the
        // caller sees the marks of the whole line.
        bits |= unitMarks[c];
        if (!((starts[c >> 6] >> (c & 63)) & 1) || found == all_)
            continue;
        const quint16 f = first[c];
        // Only words in this unit's group are compared, and groups already found are skipped. The
        // compare starts at j=1 because the group already guarantees the first unit matches.
        for (qsizetype k = f, e = f + count_[c]; k < e; ++k) {
            const Word &w = words_[k];
            if (found & w.bit)
                continue;
            const qsizetype len = w.text.size();
            if (len > n - i)
                continue;
            const char16_t *t = reinterpret_cast<const char16_t *>(w.text.utf16());
            qsizetype j = 1;
            while (j < len && d[i + j] == t[j])
                ++j;
            if (j == len)
                found |= w.bit;
        }
    }
    *marks = bits;
    return found;
}

} // namespace junk
