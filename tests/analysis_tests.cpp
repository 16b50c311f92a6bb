#include "model/book_state.h"
#include "model/outline.h"
#include "test_support.h"
#include "text/analysis.h"
#include "text/text_loading.h"

#include <QRegularExpression>

namespace {

struct Shape {
    QString volume;
    int page;
    QStringList chapters;
};

QList<Shape> shape(const TocDocument &toc)
{
    QList<Shape> out;
    for (const TocVolume &v : toc) {
        Shape s{DecodeName(v.juanName), v.Page, {}};
        for (const TocChapter &c : v.list)
            s.chapters << DecodeName(c.item);
        out << s;
    }
    return out;
}

QStringList titles(const TocDocument &toc)
{
    QStringList t;
    for (const TocVolume &v : toc)
        for (const TocChapter &c : v.list)
            t << DecodeName(c.item);
    return t;
}

// Chapters "第N章 题N", each with one line of text.
QStringList numberedChapters(int from, int count)
{
    QStringList lines;
    for (int k = from; k < from + count; ++k)
        lines << QStringLiteral("第%1章 题%1").arg(k) << QStringLiteral("正文的一行。");
    return lines;
}

TTXTPram rules()
{
    TTXTPram p = PanelDefaultRules();
    p.zhang.CH = true;
    p.zhang.IsTop = true;
    return p;
}

TocDocument analyse(const QStringList &lines, TTXTPram p = rules(), bool autoChange = true)
{
    return AnalyseLines(lines, p, autoChange);
}

void expectInvariants(const TocDocument &toc, int lineCount)
{
    int prev = -1;
    for (qsizetype v = 0; v < toc.size(); ++v) {
        EXPECT_EQ(toc[v].id, v + 1);
        ASSERT_FALSE(toc[v].list.isEmpty());
        for (qsizetype c = 0; c < toc[v].list.size(); ++c) {
            const TocChapter &ch = toc[v].list[c];
            EXPECT_EQ(ch.id, c + 1);
            EXPECT_GT(ch.Page, prev);
            EXPECT_LE(ch.next, lineCount);
            prev = ch.Page;
        }
    }
    EXPECT_EQ(toc.back().list.back().next, lineCount);
}

} // namespace

TEST(Analysis, ForcedSplitIntoVolumesOfFifty)
{
    QStringList lines = QStringList{"书名", "作者"} + numberedChapters(1, 120);
    const TocDocument toc = analyse(lines);
    ASSERT_EQ(toc.size(), 3);
    const QList<Shape> s = shape(toc);
    EXPECT_EQ(s[0].volume, "第1卷");
    EXPECT_EQ(s[2].volume, "第3卷");
    EXPECT_EQ(toc[0].Page, -2);
    EXPECT_EQ(s[0].chapters.size(), 50);   // 前言 and 49 chapters
    EXPECT_EQ(s[0].chapters.front(), "前言");
    EXPECT_EQ(s[1].chapters.size(), 50);
    EXPECT_EQ(s[2].chapters.size(), 21);
    EXPECT_EQ(toc[0].list[0].Page, 0);
    expectInvariants(toc, int(lines.size()));

    TTXTPram one = rules();
    one.juan.J50 = 1;
    EXPECT_EQ(analyse(numberedChapters(1, 5), one).size(), 5);
    TTXTPram zero = rules();
    zero.juan.J50 = 0;
    EXPECT_EQ(AnalyseLines(numberedChapters(1, 100), zero, true).size(), 2);
    NormaliseAnalysedRules(zero);
    EXPECT_EQ(zero.juan.J50, 50);

    TTXTPram noVolumes = rules();
    noVolumes.juan.Enadble = false;
    const TocDocument flat = analyse(numberedChapters(1, 120), noVolumes);
    ASSERT_EQ(flat.size(), 1);
    EXPECT_EQ(DecodeName(flat[0].juanName), "无卷");
    EXPECT_EQ(flat[0].Page, -1);
    EXPECT_EQ(flat[0].list.size(), 120);
}

TEST(Analysis, VolumesSectionsAndPreface)
{
    // 0 title, 1 blank, 2 简介, 3 synopsis, 4 第一卷, 5.. chapters
    QStringList lines{"青石巷", "", "简介", "一个故事。", "第一卷 灯下"};
    lines += numberedChapters(1, 2);
    lines << "第二卷 雨后";
    lines += numberedChapters(3, 2);
    lines << "完";
    const QList<Shape> s = shape(analyse(lines));
    ASSERT_EQ(s.size(), 3);
    EXPECT_EQ(s[0].volume, "卷首");
    EXPECT_EQ(s[0].page, -1);
    EXPECT_EQ(s[0].chapters, (QStringList{"前言", "简介"}));
    EXPECT_EQ(s[1].volume, "第一卷 灯下");
    EXPECT_EQ(s[1].page, 4);
    EXPECT_EQ(s[1].chapters, (QStringList{"第1章 题1", "第2章 题2"}));
    EXPECT_EQ(s[2].chapters, (QStringList{"第3章 题3", "第4章 题4"}));

    // A section key on line 0 leaves no room for 前言; keys need the whole line.
    QStringList top{"序章", "开场。", "简介：这是一本书"};
    top += numberedChapters(1, 2);
    EXPECT_EQ(titles(analyse(top)), (QStringList{"序章", "第1章 题1", "第2章 题2"}));
    TTXTPram noTop = rules();
    noTop.zhang.IsTop = false;
    EXPECT_EQ(titles(analyse(top, noTop)), (QStringList{"前言", "第1章 题1", "第2章 题2"}));

    // A heading on line 0 gives no 前言.
    EXPECT_EQ(titles(analyse(numberedChapters(1, 2))).front(), "第1章 题1");
}

TEST(Analysis, VolumeEdgeCases)
{
    // The only volume heading on line 0: the split replaces it.
    QStringList only{"第一卷 唯一"};
    only += numberedChapters(1, 3);
    EXPECT_EQ(shape(analyse(only)).front().volume, "第1卷");

    // Two volume headings in a row: the empty one goes after the split was
    // decided, so the other stays unsplit.
    QStringList twoInARow{"序", "第一卷 空", "第二卷 实"};
    twoInARow += numberedChapters(1, 60);
    const QList<Shape> kept = shape(analyse(twoInARow));
    ASSERT_EQ(kept.size(), 2);
    EXPECT_EQ(kept[0].volume, "卷首");
    EXPECT_EQ(kept[1].volume, "第二卷 实");
    EXPECT_EQ(kept[1].chapters.size(), 60);

    // Combined headings carry their volume.
    const QStringList combined{"第一卷 风起 第一章 开始", "甲。", "第一卷 风起 第二章 继续", "乙。",
                               "第二卷 归来 第十章 再会", "丙。", "尾"};
    const QList<Shape> s = shape(analyse(combined));
    ASSERT_EQ(s.size(), 2);
    EXPECT_EQ(s[0].volume, "第一卷 风起");
    EXPECT_EQ(s[0].page, 0);
    EXPECT_EQ(s[0].chapters, (QStringList{"第1章 开始", "第2章 继续"}));
    EXPECT_EQ(s[1].volume, "第二卷 归来");
    EXPECT_EQ(s[1].page, 4);
    EXPECT_EQ(s[1].chapters, (QStringList{"第10章 再会"}));

    // Volume names are compared without case; the first spelling stays.
    const QStringList spelled{"第一卷 Wi 第一章 开始", "甲。", "第一卷 WI 第二章 继续", "乙。",
                              "第二卷 Yu 第三章 再会", "丙。", "尾"};
    const QList<Shape> w = shape(analyse(spelled));
    ASSERT_EQ(w.size(), 2);
    EXPECT_EQ(w[0].volume, "第一卷 Wi");
    EXPECT_EQ(w[0].chapters.size(), 2);
}

TEST(Analysis, BlankChaptersAndLastLine)
{
    // 第2章 has only blank lines before 第3章 and is dropped; its heading then
    // lies inside 第1章; the heading on the last line is never examined.
    const QStringList lines{"第1章 a", "text", "第2章 b", "  ", "\u3000", "第3章 c", "text", "第4章 d"};
    const TocDocument toc = analyse(lines);
    EXPECT_EQ(titles(toc), (QStringList{"第1章 a", "第3章 c"}));
    EXPECT_EQ(toc[0].list[0].next, 5);
    EXPECT_EQ(toc[0].list[1].next, 8);
    EXPECT_TRUE(analyse(QStringList{"第1章 a", "", " ", "\u3000"}).isEmpty());
    EXPECT_TRUE(analyse(QStringList()).isEmpty());

    QStringList thousand;
    for (int i = 0; i < 1000; ++i)
        thousand << (i % 100 == 0 ? QStringLiteral("第%1章").arg(i / 100 + 1) : QStringLiteral("行"));
    const TocDocument big = analyse(thousand);
    EXPECT_EQ(big.back().list.back().next, 1000);
    expectInvariants(big, 1000);
}

TEST(Analysis, FallbackPasses)
{
    QStringList closing{"开头的话"};
    for (int k = 1; k <= 3; ++k)
        closing << QStringLiteral("标题%1").arg(k) << "正文" << "------------";
    closing << "标题4" << "正文" << "结尾";
    // The digits-first pass finds nothing with the default suffix; the
    // closing-line pass then takes the line after each marker as a heading.
    RecordingSink sink;
    const TocDocument toc = analyse(closing);
    EXPECT_EQ(titles(toc), (QStringList{"前言", "标题2", "标题3", "标题4"}));
    const QStringList shown = sink.Texts();
    EXPECT_TRUE(shown.contains("再次分析章(数字开头) 100% "));
    EXPECT_TRUE(shown.contains("最后尝试分析章(尾行相同) 100% "));

    EXPECT_TRUE(analyse(closing, rules(), false).isEmpty());
    TTXTPram digits = rules();
    ApplyChapterMethod(digits.zhang, ZMode::isNum);
    EXPECT_TRUE(analyse(closing, digits).isEmpty());

    TTXTPram line = rules();
    line.zhang.Types = ZMode::isLine;
    const TocDocument byLine = analyse(closing, line);
    EXPECT_EQ(titles(byLine), (QStringList{"前言", "标题2", "标题3", "标题4"}));
    EXPECT_EQ(byLine[0].list[0].next, 4);   // the marker line stays inside 前言
    // A marker on the second-last line followed by an empty line adds nothing.
    EXPECT_EQ(titles(analyse(QStringList{"a", "b", "------------", ""}, line)), QStringList());
}

TEST(Analysis, ProgressTexts)
{
    RecordingSink sink;
    QStringList lines{"序"};
    lines += numberedChapters(1, 2);
    analyse(lines);
    EXPECT_EQ(sink.Texts(), (QStringList{"正在分析章 25% ", "正在分析章 50% ", "正在分析章 75% ", "正在分析章 100% ",
                                         "正在删除空白章", "正在分析额外章节", "正在格式章", "正在格式卷",
                                         "无卷 正在解析卷", "正在阿拉伯章序号", "正在构建目录结构", "去除空卷"}));
    EXPECT_EQ(PercentHalfEven(1, 8), 12);    // 12.5 rounds to even
    EXPECT_EQ(PercentHalfEven(3, 8), 38);    // 37.5 rounds to even
    EXPECT_EQ(PercentHalfEven(1, 3), 33);
}

// The outline of 红楼梦 read in UTF-8, GBK and UTF-16BE, the same each time.
TocDocument sameOutlineInEveryEncoding(QString (*path)(const char *))
{
    QString reference;
    TocDocument first;
    for (const char *file : {"hongloumeng_utf8_crlf.txt", "hongloumeng_gbk_crlf.txt", "hongloumeng_utf16be_bom_crlf.txt"}) {
        CurParm.BookPram.BookPath = path(file);
        EXPECT_NE(LoadTxtAuto(), LoadMode::None) << file;
        const TocDocument toc = analyse(BookLines);
        QString dump;
        for (const TocVolume &v : toc)
            dump += VolumeNodeText(v);
        if (reference.isEmpty()) {
            reference = dump;
            first = toc;
            expectInvariants(toc, int(BookLines.size()));
        }
        EXPECT_EQ(dump, reference) << file;
    }
    BookLines.clear();
    CurParm = MobiParm();
    return first;
}

TEST(Analysis, ExcerptSameOutlineInEveryEncoding)
{
    // 前言, 第一回, 第二回 and the start of 第一零零回 (numbered digit by digit).
    const TocDocument toc = sameOutlineInEveryEncoding(dataPath);
    ASSERT_EQ(toc.size(), 1);
    EXPECT_EQ(titles(toc), (QStringList{"前言", "第1回 甄士隐梦幻识通灵\u3000贾雨村风尘怀闺秀",
                                        "第2回 贾夫人仙逝扬州城\u3000冷子兴演说荣国府",
                                        "第100回 破好事香菱结深恨\u3000悲远嫁宝玉感离情"}));
}

TEST(AnalysisCorpus, HongloumengSameOutlineInEveryEncoding)
{
    if (!haveCorpus())
        GTEST_SKIP() << kNoCorpus;
    const TocDocument toc = sameOutlineInEveryEncoding(corpusPath);
    const QList<Shape> s = shape(toc);
    ASSERT_EQ(s.size(), 3);
    EXPECT_EQ(s[0].volume, "第1卷");
    EXPECT_EQ(s[0].chapters.size(), 50);
    EXPECT_EQ(s[1].chapters.size(), 50);
    EXPECT_EQ(s[0].chapters.front(), "前言");
    const QStringList all = titles(toc);
    // Every hui from 1 to 120 is there, 100 and 120 included (numbered digit
    // by digit in this edition).
    for (int n = 1; n <= 120; ++n)
        EXPECT_FALSE(all.filter(QRegularExpression(QStringLiteral("^第%1回 ").arg(n))).isEmpty()) << n;
    EXPECT_TRUE(all.contains("第100回 破好事香菱结深恨\u3000悲远嫁宝玉感离情"));
    EXPECT_TRUE(all.contains("第120回 甄士隐详说太虚情\u3000贾雨村归结红楼梦"));
}
