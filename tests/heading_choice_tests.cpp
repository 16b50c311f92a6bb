#include "model/outline.h"
#include "model/parameters.h"
#include "heading_fixtures.h"
#include "test_support.h"
#include "text/analysis.h"

// The default reading of a book: the text rule weighed against the heading
// shapes. Every book here is made up; each holds one shape seen in
// downloaded novels.

namespace {

const QString &kText = kStoryLine;

QStringList book(const QStringList &entries)
{
    return MadeUpBook(entries);
}

// n numbered headings made by heading(k), k from `from`.
QStringList numbered(int from, int n, const std::function<QString(int)> &heading)
{
    QStringList out;
    for (int k = from; k < from + n; ++k)
        out << heading(k);
    return out;
}

using Outline = OutlineNames;

// Lists compared as one text, so a failure shows the titles.
std::string joined(const QStringList &l)
{
    return l.join(QStringLiteral(" | ")).toStdString();
}

Outline outline(const QStringList &lines, TTXTPram rules = PanelDefaultRules(), bool weigh = true)
{
    rules.zhang.CH = true;
    rules.zhang.IsTop = true;
    QStringList split;
    return NamesOf(AnalyseLines(lines, rules, true, weigh ? &split : nullptr));
}

const QString kVol1 = QStringLiteral("第1卷");

} // namespace

TEST(HeadingChoice, EachShapeGivesItsOutline)
{
    const struct {
        const char *shape;
        QStringList lines;
        QStringList volumes, chapters;
    } cases[] = {
        {"a prefix or wrapper before the heading",
         book({"◆ 《某书》 第一回　山中来客 ◆", "◆ 《某书》 第二回　夜半 ◆", "《某书》第三回(1)", "正文 第四回 决战(上)", "文字 第5回 归途"}),
         {kVol1}, {"前言", "第1回 山中来客", "第2回 夜半", "第3回 (1)", "第4回 决战(上)", "第5回 归途"}},
        {"numberless shapes beside stray 第N章 lines",
         book({"一　开篇", "二　风起时", "|第三章写得不好，他想。", "三　归来", "四　长夜", "|第一章 他合上书", "五　天明"}),
         {kVol1}, {"前言", "一 开篇", "二 风起时", "三 归来", "四 长夜", "五 天明"}},
        {"a number glued to its title, and a bare number among Latin parts",
         book({"part1 出发", "part2 路上", "3", "part 4　回家", "41归来"}),
         {kVol1}, {"前言", "part1 出发", "part2 路上", "3", "part 4 回家"}},
        {"a table of contents at the top, its entries with blank lines between",
         book({"|目录", "|引子", "|", "|第一章 白纸", "|", "|第二章 古墓", "|", "|第三章 重逢", "|", "引子", "第一章 白纸", "第二章 古墓",
               "第三章 重逢"}),
         {kVol1}, {"前言", "引子", "第1章 白纸", "第2章 古墓", "第3章 重逢"}},
        {"prose that starts like a heading",
         book({"第一章 开端", "|第一回合就此结束。", "|第二个到的是他。", "|第二天，天又下雨了。", "第二章 神国画卷",
               "|第三十八回林潇湘魁夺菊花诗——", "第三章 终局"}),
         {kVol1}, {"前言", "第1章 开端", "第2章 神国画卷", "第3章 终局"}},
        {"echoes, page repeats, parts and an announcement",
         book({"第四章 旧事", "|第五章 【旧友】", "|", "第五章", "第六章 分宝1", "第六章 分宝2", "第七章 遗失（上）", "第七章 遗失（下）",
               "|第八章 22点准时更新，敬请期待！", "第八章 真相"}),
         {kVol1}, {"前言", "第4章 旧事", "第5章 【旧友】", "第6章 分宝1", "第7章 遗失（上）", "第7章 遗失（下）", "第8章 真相"}},
        {"volume and chapter on one line, and a mislabelled volume",
         book({"第一季 第一卷 风起 第一章 开端", "第一季 第一卷 风起 第二章 雨", "第一季 第二卷 归途 第三章 相逢",
               "第一季 第一卷 风起 第四章 错标", "第一季 第二卷 归途 第五章 别"}),
         {"卷首", "第一季 第一卷 风起", "第一季 第二卷 归途"},
         {"前言", "第1章 开端", "第2章 雨", "第3章 相逢", "第4章 错标", "第5章 别"}},
        {"volume words 集, 部, a mark before the volume, 正文 before it",
         book({"●第一集 夺宫", "第一章 起", "第二章 承", "正文 第二集", "第三章 转", "第四章 合"}),
         {"卷首", "第一集 夺宫", "第二集"}, {"前言", "第1章 起", "第2章 承", "第3章 转", "第4章 合"}},
        {"titles cleaned of colons, entities, pleas and addresses",
         book({"第一章：回看", "第二章 雨夜&nbsp;", "第三章 归来【求收藏，求推荐！】", "第四章 远行 www.abc.com", "【第五章】重逢",
               "第六章 尽头 本书首发某某小说网"}),
         {kVol1}, {"前言", "第1章 回看", "第2章 雨夜", "第3章 归来", "第4章 远行", "第5章 重逢", "第6章 尽头"}},
        {"numbers with a period",
         book({"1. 寂静的春天", "2．红岸", "|1、物理学：", "3.射手", "4. 尾声"}),
         {kVol1}, {"前言", "1 寂静的春天", "2 红岸", "3 射手", "4 尾声"}},
        {"a suffix word inside the title (the rules take 节 for the suffix)",
         book({"第一百零二回 王庆吃官司", "第一百零三回 张管营丧身 范节级医脸", "第一百零四回 段家庄招婿"}),
         {kVol1}, {"前言", "第102回 王庆吃官司", "第103回 张管营丧身 范节级医脸", "第104回 段家庄招婿"}},
        {"a marker line before every heading, one heading mistyped",
         book({"|------------", "第一章 神棍", "|------------", "第二章 出山", "|------------", "我三章 底线", "|------------",
               "第四章 收尾"}),
         {kVol1}, {"前言", "第1章 神棍", "第2章 出山", "我三章 底线", "第4章 收尾"}},
        {"an update line after every heading, an author's note among them",
         book({"|作者的话", "|更新时间2010-1-7 14:12:12  字数：315", "|谢谢大家。", "|第一章 代嫁", "|更新时间2010-1-8 14:12:12  字数：3315",
               "|他走了。", "|第二章 中毒", "|更新时间2010-1-9 14:12:12  字数：3000", "|他走了。", "|第三章 元帕",
               "|更新时间2010-1-10 14:12:12  字数：3100", "|他走了。"}),
         {kVol1}, {"前言", "作者的话", "第1章 代嫁", "第2章 中毒", "第3章 元帕"}},
        {"a volume numbering that skips, its missing volumes as bare numerals above a named part",
         book({"第壹卷", "第一章 起", "第二章 承", "|贰", "|某甲篇", "第一章 转", "第二章 合", "|叁", "|某乙篇", "第一章 甲", "第肆卷",
               "第一章 乙"}),
         {"卷首", "第壹卷", "贰", "叁", "第肆卷"},
         {"前言", "第1章 起", "第2章 承", "第1章 转", "第2章 合", "第1章 甲", "第1章 乙"}},
        {"a volume line going on into a chapter without a number",
         book({"第六卷 远行", "第一章 起", "第二章 承", "第三章 转", "第七卷　终局 最终章 风起"}),
         {"卷首", "第六卷 远行", "第七卷　终局"}, {"前言", "第1章 起", "第2章 承", "第3章 转", "最终章 风起"}},
        {"a volume in the 卷N form before each heading",
         book({"卷一  出发  第十二章  起", "卷一  出发  第十三章  承", "卷二  归途  第十四章  相逢", "卷二  归途  第十五章  别"}),
         {"卷首", "卷一  出发", "卷二  归途"}, {"前言", "第12章 起", "第13章 承", "第14章 相逢", "第15章 别"}},
        {"one line heading two chapters, both echoed inside the text",
         book({"第一章甲乙 第二章丙丁", "|　　第一章：甲乙", "|" + kText, "|　　第二章：丙丁", "|" + kText, "第三章 戊", "第四章 己",
               "第五章 庚"}),
         {kVol1}, {"前言", "第1章 甲乙 第二章丙丁", "第3章 戊", "第4章 己", "第5章 庚"}},
        {"prefaces before the first chapter: numbered, with a dash, a prelude, one naming its series in quotes",
         book({"“某某作品集”新序", "序--一本奇书（某人）", "序二 诗魂", "序曲 月梦", "题记", "第一章 起", "第二章 承", "第三章 转"}),
         {kVol1}, {"前言", "新序", "序 一本奇书（某人）", "序二 诗魂", "序曲 月梦", "题记", "第1章 起", "第2章 承", "第3章 转"}},
    };
    for (const auto &c : cases) {
        const Outline o = outline(c.lines);
        EXPECT_EQ(joined(o.volumes), joined(c.volumes)) << c.shape;
        EXPECT_EQ(joined(o.chapters), joined(c.chapters)) << c.shape;
    }
}

TEST(HeadingChoice, GluedHeadingAfterPageResidueIsSplitByDefault)
{
    const QStringList lines = book({"第一章 开始", kText + "发生了。    &lt;span class=”x”&gt;    第二章 夜雨", "第三章 归来"});
    EXPECT_EQ(joined(outline(lines).chapters), joined({"前言", "第1章 开始", "第2章 夜雨", "第3章 归来"}));
}

TEST(HeadingChoice, EveryHeadingGluedIntoALineAndEveryMarkedNoticeIsSplit)
{
    // A scraper's book: each physical line a whole chapter, the next
    // chapter's heading glued to its end after "###", the first line holding
    // several chapters; an author's notice introduced the same way.
    const QString para = kText.repeated(4);
    const QStringList lines{QStringLiteral("##某书"),
                            "    序章    " + para + "    第一章    " + para + "    第二章    " + para + "###第三章  通天（1）",
                            para + "###第四章  通天（2）",
                            para + "###停更通知",
                            para + "###第五章  通天（3）",
                            para};
    EXPECT_EQ(joined(outline(lines).chapters),
              joined({"前言", "第1章", "第2章", "第3章 通天（1）", "第4章 通天（2）", "停更通知", "第5章 通天（3）"}));
}

TEST(HeadingChoice, TheFrontIsSearchedAgainWhenItWouldSwallowTheFirstChapters)
{
    // The first chapters in one shape, the rest in another: the text before
    // the first 第N章 is pages long and its numbered lines lead up to it.
    QStringList lines{QStringLiteral("书名"), QString()};
    const QStringList headings{"1. 出发", "2. 路上", "3. 夜雨", "第四章 风起", "第五章 归途", "第六章 相逢", "第七章 终局"};
    for (const QString &h : headings)
        lines << h << QStringList(30, kText);
    EXPECT_EQ(joined(outline(lines).chapters),
              joined({"前言", "1 出发", "2 路上", "3 夜雨", "第4章 风起", "第5章 归途", "第6章 相逢", "第7章 终局"}));
    // A short preface with a list stays the preface.
    const QStringList listed = book({"|1. 甲", "|2. 乙", "第三章 风起", "第四章 归途", "第五章 相逢", "第六章 终局"});
    EXPECT_EQ(outline(listed).chapters.front(), QStringLiteral("前言"));
    EXPECT_EQ(outline(listed).chapters.size(), 5);
}

TEST(HeadingChoice, TheRulesStayWhereTheyExplainTheBookAsWell)
{
    // A tidy book: the same chapters either way, the rules' titles kept.
    const QStringList tidy = book(numbered(1, 12, [](int k) { return QStringLiteral("第%1章 标题").arg(k); }));
    EXPECT_EQ(outline(tidy).chapters, outline(tidy, PanelDefaultRules(), false).chapters);
    // Rules the user edited win, even where the shapes would read more.
    TTXTPram edited = PanelDefaultRules();
    edited.zhang.Zend = QStringLiteral("章");
    const QStringList mixed = book({"第一章 起", "|第二回 旧", "第二章 承", "第三回 转", "第三章 合"});
    EXPECT_EQ(outline(mixed, edited).chapters, (QStringList{"前言", "第1章 起", "第2章 承", "第3章 合"}));
}

TEST(HeadingChoice, WithoutTheShapesTheRulesAreExact)
{
    // Prefixed headings: the rules alone find none, whatever the shapes read.
    const QStringList prefixed = book({"正文 第一回 甲", "正文 第二回 乙", "正文 第三回 丙"});
    EXPECT_TRUE(outline(prefixed, PanelDefaultRules(), false).chapters.isEmpty());
    EXPECT_EQ(outline(prefixed).chapters.size(), 4);
}

TEST(HeadingChoice, NoSequenceGivesTheRulesOrNothing)
{
    // One stray heading: the rules' chapter stands, nothing is invented.
    const QStringList stray = book({"|" + kText, "第五章 孤零零", "|1989.03.21", "|一 二 三"});
    EXPECT_EQ(outline(stray).chapters, (QStringList{"前言", "第5章 孤零零"}));
    // Nothing heading-like at all, and odd lines: the whole text is one
    // chapter, no crash.
    const QStringList nothing{QString(200, u'第'), QStringLiteral("第"), QStringLiteral("第九九九九九九九九九九九九章"),
                              QStringLiteral("【】"), QStringLiteral("part"), QString(), kText, kText, kText, kText, kText};
    EXPECT_EQ(outline(nothing).chapters, QStringList{QStringLiteral("正文")});
    // A heading that never rises, on every other line, is no outline of
    // hundreds of chapters.
    QStringList same{QStringLiteral("书名")};
    for (int k = 0; k < 300; ++k)
        same << QStringLiteral("第一章") << kText;
    EXPECT_LE(outline(same).chapters.size(), 2) << joined(outline(same).chapters);
    same.removeAll(kText);
    EXPECT_EQ(outline(same).chapters, QStringList{QStringLiteral("正文")});
    // The rules alone still find nothing there.
    EXPECT_TRUE(outline(nothing, PanelDefaultRules(), false).chapters.isEmpty());
}

namespace {

// A Chinese numeral as books write it (十五, 一百零三), for made-up headings.
QString chinese(int k)
{
    static const QString digits = QStringLiteral("零一二三四五六七八九");
    if (k < 10)
        return digits[k];
    if (k < 20)
        return QStringLiteral("十") + (k % 10 ? QString(digits[k % 10]) : QString());
    if (k < 100)
        return digits[k / 10] + QStringLiteral("十") + (k % 10 ? QString(digits[k % 10]) : QString());
    const int rest = k % 100;
    return digits[k / 100] + QStringLiteral("百") +
           (rest == 0 ? QString() : rest < 10 ? QStringLiteral("零") + digits[rest] : rest < 20 ? QStringLiteral("一") + chinese(rest) : chinese(rest));
}

// Headings with five lines of story each, so a stretch of another shape is
// as long as real chapters are.
QStringList longBook(const QStringList &headings)
{
    QStringList lines{QStringLiteral("书名"), QStringLiteral("作者：某人"), QString()};
    for (const QString &h : headings) {
        if (h.startsWith(u'|')) {
            lines << h.mid(1);
            continue;
        }
        lines << h << QStringList(5, kText);
    }
    return lines;
}

} // namespace

TEST(HeadingChoice, BooksThatChangeShapeAreReadInSegments)
{
    // A compilation: two sub-books with their own wrapper around one of
    // another shape, each counting from one.
    QStringList compilation;
    for (int k = 1; k <= 20; ++k)
        compilation << QStringLiteral("◆ 《某书之甲》 第%1回　山中%2 ◆").arg(chinese(k)).arg(k);
    for (int k = 1; k <= 30; ++k)
        compilation << QStringLiteral("第%1章 风起%2").arg(chinese(k)).arg(k);
    for (int k = 1; k <= 20; ++k)
        compilation << QStringLiteral("◆ 《某书之丙》 第%1回　夜雨%2 ◆").arg(chinese(k)).arg(k);
    const Outline all = outline(longBook(compilation));
    EXPECT_EQ(all.chapters.size(), 71) << joined(all.chapters);
    EXPECT_EQ(all.chapters.value(21), QStringLiteral("第1章 风起1"));
    EXPECT_EQ(all.chapters.value(51), QStringLiteral("第1回 夜雨1"));

    // 第N章 for the first part, a numeral and a blank after it.
    QStringList midway;
    for (int k = 1; k <= 14; ++k)
        midway << QStringLiteral("第%1章 标题%2").arg(chinese(k)).arg(k);
    for (int k = 15; k <= 60; ++k)
        midway << QStringLiteral("%1 标题%2").arg(chinese(k)).arg(k);
    const Outline both = outline(longBook(midway));
    EXPECT_EQ(both.chapters.size(), 61) << joined(both.chapters);
    EXPECT_EQ(both.chapters.value(15), QStringLiteral("十五 标题15"));

    // A short list of another shape inside a long chapter is no segment.
    QStringList listed = numbered(1, 30, [](int k) { return QStringLiteral("第%1章 正题").arg(k); });
    listed.insert(10, QStringLiteral("|1. 甲"));
    listed.insert(11, QStringLiteral("|2. 乙"));
    listed.insert(12, QStringLiteral("|3. 丙"));
    EXPECT_EQ(outline(longBook(listed)).chapters.size(), 31);
}

TEST(HeadingChoice, ShapesOfThisRound)
{
    const struct {
        const char *shape;
        QStringList lines;
        QStringList volumes, chapters;
    } cases[] = {
        {"a number and an enumeration comma, a site mark after the title",
         book({"1、出发", "2、归途(abcd.com)", "3、夜雨", "4、终局"}),
         {kVol1}, {"前言", "1 出发", "2 归途", "3 夜雨", "4 终局"}},
        {"traditional forms: 節, 後記, 附錄",
         book({"第一節 開端", "第二節 風起", "第三節 歸來", "後記", "附錄"}),
         {kVol1}, {"前言", "第1節 開端", "第2節 風起", "第3節 歸來", "後記", "附錄"}},
        {"matter spaced out or ending in a colon",
         book({"序 章 白帝城", "第一幕 卡塞尔之门", "第二幕 龙", "第三幕 黑", "尾 声", "后记：", "译后记"}),
         {kVol1}, {"前言", "序 章 白帝城", "第1幕 卡塞尔之门", "第2幕 龙", "第3幕 黑", "尾 声", "后记", "译后记"}},
        {"volumes as 卷N：name",
         book({"卷一：万福血冷", "第1章 起", "第2章 承", "卷二：瀚海难御", "第3章 转", "第4章 合"}),
         {"卷首", "卷一：万福血冷", "卷二：瀚海难御"}, {"前言", "第1章 起", "第2章 承", "第3章 转", "第4章 合"}},
        {"volumes in brackets after the book's name, and numbered after it",
         book({"【某传】【第一辑 初露锋芒】", "第一章 起", "第二章 承", "【某传】【第二集 出逃】", "第一章 转", "第二章 合",
               "某某《星河》3卷", "第一章 甲", "第二章 乙"}),
         {"卷首", "第一辑 初露锋芒", "第二集 出逃", "某某《星河》3卷"},
         {"前言", "第1章 起", "第2章 承", "第1章 转", "第2章 合", "第1章 甲", "第2章 乙"}},
        {"a chapter cut into web pages, numbered in brackets, some with the book's name before them",
         book({"第一章 风雪(1)", "第一章 风雪(2)", "第一章 风雪(3)", "《某书》第二章(1)", "《某书》第二章(2)", "第三章 归⑴", "第三章 归⑵",
               "第四章 别（上）", "第四章 别（下）"}),
         {kVol1}, {"前言", "第1章 风雪(1)", "第2章 (1)", "第3章 归⑴", "第4章 别（上）", "第4章 别（下）"}},
        {"numbers spaced out",
         book({"第 一 章　夜渡", "第 二 章", "第三章 归"}),
         {kVol1}, {"前言", "第1章 夜渡", "第2章", "第3章 归"}},
        {"a scraped book's chapters out of order, and an echo of a heading that is none",
         book({"第一章 起", "第二章 承", "第四章 合", "第三章 转", "第五章 尾", "第六章 终", "|第二章：承", "第七章 末"}),
         {kVol1}, {"前言", "第1章 起", "第2章 承", "第4章 合", "第3章 转", "第5章 尾", "第6章 终", "第7章 末"}},
        {"a volume's name holding 第, and notices that name a part",
         book({"第一篇 起 第一章 甲", "第一篇 第二章 乙", "|第一篇‘起’结束，第二篇‘江州第一人’明天更新！", "第二篇 江州第一人 第一章 丙",
               "|第二篇‘江州第一人’开始！", "第二篇 第二章 丁"}),
         {"卷首", "第一篇 起", "第二篇 江州第一人"}, {"前言", "第1章 甲", "第2章 乙", "第1章 丙", "第2章 丁"}},
        {"part lines above the chapters that open each part",
         book({"|烟雨篇", "第一章 起", "第二章 承", "|星河2·风起之卷 回旋", "第三章 转", "第四章 合"}),
         {"卷首", "烟雨篇", "星河2·风起之卷 回旋"}, {"前言", "第1章 起", "第2章 承", "第3章 转", "第4章 合"}},
        {"Chinese numerals alone on their lines",
         book({"一", "二", "三", "|十分", "四"}),
         {kVol1}, {"前言", "一", "二", "三", "四"}},
        {"a heading opening its chapter's first paragraph on the same line, each chapter one line",
         QStringList{"书名", ""} + numbered(1, 6, [](int k) { return QStringLiteral("第%1段  ").arg(chinese(k)) + kText.repeated(4); }),
         {kVol1}, {"前言", "第1段", "第2段", "第3段", "第4段", "第5段", "第6段"}},
        {"a heading with its title, a tab, and the start of a paragraph that the next line goes on with",
         book({"第一回　开篇", "第二回　　醉金刚夜渡　痴公子归来\t话说那人刚欲过渡，", "第三回　归途"}),
         {kVol1}, {"前言", "第1回 开篇", "第2回 醉金刚夜渡　痴公子归来", "第3回 归途"}},
        {"lines closing a volume, beside a volume named with 终",
         book({"第一章 起", "第二章 承", "|第一卷完", "第三章 转", "|第二卷恰同学少年终", "|第三卷 曲终", "第四章 合", "|（第三卷 终）", "第五章 尾"}),
         {"卷首", "第三卷 曲终"}, {"前言", "第1章 起", "第2章 承", "第3章 转", "第4章 合", "第5章 尾"}},
        {"parts of the book, and a classic's 卷之N",
         book({"第一部分 童年", "第一章 起", "第二章 承", "卷之二", "第三章 转", "第三部分：归途", "第四章 合"}),
         {"卷首", "第一部分 童年", "卷之二", "第三部分：归途"}, {"前言", "第1章 起", "第2章 承", "第3章 转", "第4章 合"}},
        {"Part N above Chapter N: the parts are volumes; Part N alone are chapters",
         book({"Part 1", "Chapter 1 起", "Chapter 2 承", "Part 2", "Chapter 3 转", "Chapter 4 合"}),
         {"卷首", "Part 1", "Part 2"}, {"前言", "Chapter 1 起", "Chapter 2 承", "Chapter 3 转", "Chapter 4 合"}},
        {"Part N as the chapters",
         book({"part1 出发", "part2 路上", "part 3 回家"}),
         {kVol1}, {"前言", "part1 出发", "part2 路上", "part 3 回家"}},
        {"volumes named upper and lower",
         book({"上卷 风起", "第一章 起", "第二章 承", "|下卷", "第三章 转", "第四章 合"}),
         {"卷首", "上卷 风起", "下卷"}, {"前言", "第1章 起", "第2章 承", "第3章 转", "第4章 合"}},
        {"Chapter N glued to the chapter's first sentence",
         QStringList{"书名", ""} + numbered(1, 5, [](int k) { return QStringLiteral("Chapter %1 ").arg(k) + kText.repeated(3); }),
         {kVol1}, {"前言", "Chapter 1", "Chapter 2", "Chapter 3", "Chapter 4", "Chapter 5"}},
        {"the book's name and a number, a web page's number after some",
         book({"边城一(1)", "边城二", "边城三⑴", "边城四(1)", "番外一", "番外二"}),
         {kVol1}, {"前言", "边城一 (1)", "边城二", "边城三 ⑴", "边城四 (1)", "番外一", "番外二"}},
        {"Chinese numerals in brackets, square and round",
         book({"【一】风起", "【二】", "（三）归途", "【三】夜雨", "|（一）他说的第一点", "【四】终局"}),
         {kVol1}, {"前言", "【一】 风起", "【二】", "【三】 夜雨", "【四】 终局"}},
        {"正文 and a number",
         book({"正文 1", "正文 2", "正文 3", "正文4归来"}),
         {kVol1}, {"前言", "1", "2", "3", "4 归来"}},
    };
    for (const auto &c : cases) {
        const Outline o = outline(c.lines);
        EXPECT_EQ(joined(o.volumes), joined(c.volumes)) << c.shape;
        EXPECT_EQ(joined(o.chapters), joined(c.chapters)) << c.shape;
    }
}

TEST(HeadingChoice, ARunOfRareHeadingsLeadsOverSectionNumbers)
{
    // Seven 第N回 through the book, each holding thirty numbered sections
    // that run on from one 回 to the next.
    QStringList lines{QStringLiteral("书名"), QString()};
    int section = 1;
    for (int h = 1; h <= 7; ++h) {
        lines << QStringLiteral("第%1回 大事%2").arg(chinese(h)).arg(h);
        for (int s = 0; s < 30; ++s, ++section)
            lines << QStringLiteral("%1").arg(section, 2, 10, QLatin1Char('0')) << kText << kText;
    }
    const Outline o = outline(lines);
    EXPECT_EQ(o.chapters.size(), 8) << joined(o.chapters);
    EXPECT_EQ(o.chapters.value(7), QStringLiteral("第7回 大事7"));
}

TEST(HeadingChoice, TablesOfContentsAnywhereGiveNoHeadings)
{
    // A sub-book's own contents in the middle of the file: its entries are
    // neither chapters nor volumes, and its 后记 entry is no 后记.
    QStringList lines = longBook(numbered(1, 12, [](int k) { return QStringLiteral("第%1章 甲%2").arg(k).arg(k); }));
    lines << QStringLiteral("目录") << QStringLiteral("第一卷 乙") << QString();
    for (int k = 1; k <= 12; ++k)
        lines << QStringLiteral("第%1章 乙%2").arg(k).arg(k) << QString();
    lines << QStringLiteral("后记") << QString();
    lines += longBook(numbered(1, 12, [](int k) { return QStringLiteral("第%1章 乙%2").arg(k).arg(k); })).mid(3);
    const Outline o = outline(lines);
    EXPECT_EQ(o.chapters.size(), 25) << joined(o.chapters);
    EXPECT_FALSE(o.chapters.contains(QStringLiteral("后记")));
}

TEST(HeadingChoice, AContentsWithTitleLinesUnderEachEntryIsNoBook)
{
    // 目录 lists every 回 with its couplet on the two lines below: it reads
    // like a run of short chapters, which the body repeats further apart.
    QStringList lines{QStringLiteral("书名"), QStringLiteral("目录")};
    for (int k = 1; k <= 15; ++k)
        lines << QStringLiteral("第 %1 回").arg(chinese(k)) << QStringLiteral("甲%1乙丙丁戊己庚").arg(k) << QStringLiteral("辛壬癸子丑寅卯");
    for (int k = 1; k <= 15; ++k)
        lines << QStringLiteral("第%1回　甲%2乙丙丁戊己庚　辛壬癸子丑寅卯").arg(chinese(k)).arg(k) << QStringList(12, kText);
    const Outline o = outline(lines);
    EXPECT_EQ(o.chapters.size(), 16) << joined(o.chapters);
    EXPECT_EQ(o.chapters.value(1), QStringLiteral("第1回 甲1乙丙丁戊己庚　辛壬癸子丑寅卯"));
}

TEST(HeadingChoice, VolumeLinesAloneBecomeTheChapters)
{
    // Every section line names its volume: the volumes group them, never 卷为0.
    QStringList sections;
    for (int v = 1; v <= 3; ++v)
        for (int s = 1; s <= 4; ++s)
            sections << QStringLiteral("第%1卷 卷名%2 归途%3").arg(chinese(v)).arg(v).arg(s, 2, 10, QLatin1Char('0'));
    const Outline o = outline(longBook(sections));
    EXPECT_EQ(joined(o.volumes), joined({"卷首", "第一卷 卷名1", "第二卷 卷名2", "第三卷 卷名3"}));
    EXPECT_EQ(o.chapters.size(), 13) << joined(o.chapters);
    EXPECT_EQ(o.chapters.value(1), QStringLiteral("归途01"));
}

TEST(HeadingChoice, TitlesWithoutNumbersThroughTheBook)
{
    const QStringList titles{"风过林梢", "长夜将尽", "明月孤舟", "山河远客", "夜行", "归来", "江湖", "故人", "春风", "秋雨", "孤灯", "寒山"};
    QStringList lines{QStringLiteral("书名"), QString()};
    for (const QString &t : titles) {
        lines << QString() << t << QString() << QStringList(12, kText);
        // Verse inside a chapter: short lines in a row are no titles.
        lines << QStringLiteral("床前明月光") << QStringLiteral("疑是地上霜") << QStringList(12, kText);
    }
    const Outline o = outline(lines);
    EXPECT_EQ(joined(o.chapters), joined(QStringList{"前言"} + titles));
    // Numbered chapters through the book keep their place beside such lines.
    QStringList numberedBook{QStringLiteral("书名"), QString()};
    for (int k = 0; k < 12; ++k)
        numberedBook << QStringLiteral("第%1章 %2").arg(k + 1).arg(titles[k]) << QStringList(6, kText) << QString()
                     << QStringLiteral("夜色") << QString() << QStringList(6, kText);
    EXPECT_EQ(outline(numberedBook).chapters.size(), 13);

    // Among them volume lines stay volumes, and the name signing a preface
    // at the right above its date is no title.
    QStringList withVolumes{QStringLiteral("书名"), QString(), QStringLiteral("序"), QString()};
    withVolumes << QStringList(12, kText) << QString() << QString(20, QChar(0x3000)) + QStringLiteral("林听雨") << QStringLiteral("一九八○年十月下旬于北京。")
                << QString();
    for (int k = 0; k < 12; ++k) {
        if (k % 4 == 0)
            withVolumes << QString() << QStringLiteral("卷%1").arg(chinese(k / 4 + 1)) << QString();
        withVolumes << QString() << titles[k] << QString() << QStringList(12, kText);
    }
    const Outline v = outline(withVolumes);
    EXPECT_EQ(joined(v.volumes), joined({"卷首", "卷一", "卷二", "卷三"}));
    EXPECT_FALSE(v.chapters.contains(QStringLiteral("林听雨"))) << joined(v.chapters);
    EXPECT_EQ(v.chapters.size(), 14) << joined(v.chapters);
}

TEST(HeadingChoice, HeadingsGluedAfterTheLastSentenceOfTheChapterBefore)
{
    // Each heading right after the last sentence of the chapter before, with
    // one blank or none; a heading opening a line with one blank.
    const QString para = kText.repeated(4);
    QStringList run{QStringLiteral("某书")};
    for (int k = 1; k <= 12; k += 2)
        run << QStringLiteral("第%1回 出行 ").arg(chinese(k)) + para + QStringLiteral("且听下回分解。%1第%2回 归来　")
                                                                     .arg(k % 4 == 1 ? QStringLiteral(" ") : QString())
                                                                     .arg(chinese(k + 1)) + para;
    const QStringList chapters = outline(run).chapters;
    EXPECT_EQ(chapters.size(), 13) << joined(chapters);
    EXPECT_EQ(chapters.value(2), QStringLiteral("第2回"));   // its title runs on into the paragraph
    // A sentence that merely starts with a heading's words is no heading.
    EXPECT_EQ(outline(QStringList{"某书"} + QStringList(12, para + QStringLiteral("他说。第三章写得不好，") + para)).chapters.size(), 1);
}
