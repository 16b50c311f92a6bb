/*
 * Tests smart heading reading end to end: each case builds a book with MadeUpBook, runs
 * AnalyseLines with the panel's default rules switched to smart chapter mode, and compares the
 * volume and chapter names from NamesOf with expected lists. One test feeds lines where a heading
 * is glued inside story text and checks that the split book gives each heading its own line
 * without losing text. Another checks that lines forming no heading sequence still give one
 * chapter. The last runs every shape row's sample lines through the prefilter and the shape
 * reader.
 */
#include "model/outline.h"
#include "model/parameters.h"
#include "heading_fixtures.h"
#include "test_support.h"
#include "text/analysis.h"
#include "text/headings/heading_shapes.h"
#include "text/headings/smart_headings.h"

namespace {

const QString &kText = kStoryLine;

QStringList book(const QStringList &entries)
{
    return MadeUpBook(entries);
}

// Bundles what one analysis gives back: the book's lines after any splitting, the volume and
// chapter names, and the outline whose Page and next values index into those lines.
struct Outline {
    QStringList lines;
    QStringList volumes;
    QStringList chapters;
    TocDocument toc;
};

Outline smartOutline(const QStringList &lines)
{
    // Only the chapter settings move away from the panel defaults; Types set to ZMode::isSmart
    // selects the smart reading every test here exercises.
    TTXTPram rules = PanelDefaultRules();
    rules.zhang.CH = true;
    rules.zhang.IsTop = true;
    rules.zhang.Types = ZMode::isSmart;
    Outline o;
    // AnalyseLines may write a split copy of the book into o.lines; when it writes nothing, the
    // input lines are used, so chapter Page values can index o.lines either way.
    o.toc = AnalyseLines(lines, rules, true, &o.lines);
    if (o.lines.isEmpty())
        o.lines = lines;
    const OutlineNames names = NamesOf(o.toc);
    o.volumes = names.volumes;
    o.chapters = names.chapters;
    return o;
}

} // namespace

TEST(SmartHeadings, EachShapeGivesItsOutline)
{
    const QString vol1 = QStringLiteral("第1卷");
    const struct {
        const char *shape;
        QStringList lines;
        QStringList volumes, chapters;
    } cases[] = {
        {"a prefix before 第",
         book({"正文 第一回 宴桃园豪杰三结义", "正文 第二回 张翼德怒鞭督邮", "正文 第三回　议温明董卓叱丁原 "}),
         {vol1}, {"前言", "第1回 宴桃园豪杰三结义", "第2回 张翼德怒鞭督邮", "第3回 议温明董卓叱丁原"}},
        {"a site's prefix, and matter with the same prefix",
         book({"《》目录 第一回　灵根育孕源流出", "《》目录 第二回　悟彻菩提真妙理", "《》目录 附录　陈光蕊赴任逢灾"}),
         {vol1}, {"前言", "第1回 灵根育孕源流出", "第2回 悟彻菩提真妙理", "附录 陈光蕊赴任逢灾"}},
        {"the book's name before the heading", book({"三体 第一章 科学边界", "三体 第二章 台球", "三体 第三章 射手和农场主"}),
         {vol1}, {"前言", "第1章 科学边界", "第2章 台球", "第3章 射手和农场主"}},
        {"numbers with a period or a blank, beside list items and dates",
         book({"1．寂静的春天", "1、物理学：", "1989.03.21", "2．红岸之一", "1379号监听员", "3 伊文斯", "4. 三体"}),
         {vol1}, {"前言", "1 寂静的春天", "2 红岸之一", "3 伊文斯", "4 三体"}},
        {"a Latin word and a number", book({"part1 被抛弃了", "part 2 跟班微微", "Chapter 3", "part 4 回家"}),
         {vol1}, {"前言", "part1 被抛弃了", "part 2 跟班微微", "Chapter 3", "part 4 回家"}},
        {"volume and chapter on one line",
         book({"第一季 第一卷 七星鲁王 第一章 血尸", "第一季 第一卷 七星鲁王 第二章 盗洞", "第一季 第二卷 怒海潜沙 第三章 海底",
               "第十一册第八十二章海洋之心"}),
         {"卷首", "第一季 第一卷 七星鲁王", "第一季 第二卷 怒海潜沙", "第十一册"},
         {"前言", "第1章 血尸", "第2章 盗洞", "第3章 海底", "第82章 海洋之心"}},
        {"卷一‧title pieces", book({"卷一‧周鄭交質　　左傳", "卷一‧石碏諫寵州吁　　左傳", "卷二‧子魚論戰　　左傳"}),
         {"卷首", "卷一", "卷二"}, {"前言", "周鄭交質　　左傳", "石碏諫寵州吁　　左傳", "子魚論戰　　左傳"}},
        {"○ inside numerals", book({"第九十九章 将近", "第一○○章 终于", "第一○一章 以后"}),
         {vol1}, {"前言", "第99章 将近", "第100章 终于", "第101章 以后"}},
        {"a table of contents, a repeated heading, summaries, a watermark, a suffix inside the title",
         book({"|目录", "|第一章 开端", "|第二章 火灶房", "|第三章 归来", "|", "第一章 开端", "|第二章 火灶房", "|", "第二章",
               "第三十八回林潇湘魁夺菊花诗薛蘅芜讽和螃蟹咏——", "第五个故事，重新回到西沙。",
               "第三章 归来 [更多精彩，尽在www.abc.com]", "第四章 讨汉贼五臣死节"}),
         {vol1}, {"前言", "第1章 开端", "第2章 火灶房", "第3章 归来", "第4章 讨汉贼五臣死节"}},
        {"front and back matter where they stand", book({"序", "楔子", "第一章 出发", "第二章 路上", "尾声", "后记", "番外 一个梦", "附录"}),
         {vol1}, {"前言", "序", "楔子", "第1章 出发", "第2章 路上", "尾声", "后记", "番外 一个梦", "附录"}},
    };
    // Each failure is tagged with the case's shape text, so a failing row is named in the output
    // while the other cases still run.
    for (const auto &c : cases) {
        const Outline o = smartOutline(c.lines);
        EXPECT_EQ(o.volumes, c.volumes) << c.shape;
        EXPECT_EQ(o.chapters, c.chapters) << c.shape;
    }
}

TEST(SmartHeadings, GluedHeadingsGetLinesOfTheirOwn)
{
    const QString glued = kText + "别。    第二章    " + kText + kText;
    const QStringList lines{"书名", "第一章 开始", kText, glued, kText, kText + "始了。###第三章  通天（1）", kText, kText};
    const Outline o = smartOutline(lines);
    ASSERT_EQ(o.chapters, (QStringList{"前言", "第1章 开始", "第2章", "第3章 通天（1）"}));
    // Every chapter points at its own heading line in the split book, and no
    // text is lost.
    QStringList headingLines;
    for (const TocVolume &v : o.toc)
        for (const TocChapter &ch : v.list)
            headingLines << o.lines[ch.Page];
    EXPECT_EQ(headingLines, (QStringList{"书名", "第一章 开始", "第二章", "第三章  通天（1）"}));
    // Blanks and '#' are removed on both sides because splitting a glued heading may drop or move
    // the separators around it; every other character must survive in order.
    EXPECT_EQ(o.lines.join("").remove(' ').remove('#'), lines.join("").remove(' ').remove('#'));
    // The last chapter's next equals the line count, so it runs to the end of the split book.
    EXPECT_EQ(o.toc.back().list.back().next, o.lines.size());
}

TEST(SmartHeadings, NothingThatFormsNoSequenceIsOneChapter)
{
    // Story text with a stray number and one lone heading-like line: no
    // chapter is invented, and the book is not refused either.
    const Outline o = smartOutline(book({"1、物理学：", "1989.03.21", "第五个故事，重新回到西沙。", "27 伊文斯"}));
    // Exactly one volume holding exactly one chapter, named 正文, is the outcome when no sequence is
    // found.
    ASSERT_EQ(o.toc.size(), 1);
    ASSERT_EQ(o.toc.front().list.size(), 1);
    EXPECT_EQ(DecodeName(o.toc.front().list.front().item), QStringLiteral("正文"));
}

TEST(SmartHeadings, EveryShapeRowReadsItsSamples)
{
    // The prefilter and the rows are checked together: a row whose lines the
    // prefilter keeps out, or that an earlier row takes, fails here.
    const QList<std::pair<int, QString>> samples = ShapeRowSamples();
    // At least 17 samples must exist.
    ASSERT_GE(samples.size(), 17);
    for (const auto &[row, line] : samples) {
        EXPECT_TRUE(MayHoldHeading(line)) << ShapeRowName(row).toStdString() << ": " << line.toStdString();
        HeadingCandidate c;
        // The same line is passed as both text arguments with position 0, and the row the reader
        // picks must be the row the sample belongs to, which catches an earlier row taking it.
        EXPECT_TRUE(ReadHeadingShape(line, line, 0, c)) << line.toStdString();
        EXPECT_EQ(ShapeRowName(c.row).toStdString(), ShapeRowName(row).toStdString()) << line.toStdString();
    }
}
