#include "model/book_state.h"
#include "model/parameters.h"
#include "net/rule_list_source.h"
#include "test_support.h"
#include "text/ad_removal.h"
#include "text/ad_rules.h"
#include "text/ad_workbench.h"
#include "text/analysis.h"
#include "text/book_import.h"
#include "text/html_residue.h"
#include "text/opening_line.h"
#include "text/rule_list.h"

#include <QTemporaryDir>

// The shipped rule list on the shapes of advertising that downloads carry,
// and on story lines that only look like them. Every line is made up.

namespace {

RuleListDocument shipped()
{
    const RuleListDocument list = ShippedRuleList();
    EXPECT_TRUE(list) << ShippedRuleListPath().toStdString();
    return list;
}

// A short book of plain story lines with the given lines in its middle.
QStringList bookWith(const QStringList &middle)
{
    QStringList lines;
    for (int k = 0; k < 6; ++k)
        lines << QStringLiteral("第%1章 平常的一天").arg(k + 1) << QStringLiteral("　　他推开门，看见院子里落满了雪。");
    for (int k = 0; k < middle.size(); ++k)
        lines.insert(7 + k, middle[k]);
    return lines;
}

struct Shape {
    const char *line;
    const char *after;
};

// Runs the default pass over a book holding the line; answers what became
// of it, and checks that no other line changed.
QString cleaned(const RuleListDocument &list, const QString &line, const QString &context = {})
{
    QStringList middle{line};
    if (!context.isEmpty())
        middle << context;
    QStringList lines = bookWith(middle);
    const QStringList before = lines;
    RunAdPass(lines, list, AdPassOptions());
    for (int i = 0; i < lines.size(); ++i)
        if (i != 7 && i != 8)
            EXPECT_EQ(lines[i], before[i]) << line.toStdString();
    return lines[7];
}

} // namespace

TEST(StarterRuleList, RemovesEveryShapeOfAdvertising)
{
    const RuleListDocument list = shipped();
    const Shape shapes[] = {
        // Site trailers with the address on the same line.
        {"请记住本书首发域名：abcd.com。某某阁手机版阅读网址：m.abcd.com", ""},
        {"他走了。请记住本书首发域名：abcd.com。", "他走了。"},
        {"某某阁手机版阅读网址：m.abcd.com", ""},
        // The per-chapter line under a heading.
        {"某某读书 www.abcd.com 更新时间:2008-8-3 14:31:45 本章字数:3298", ""},
        {"更新时间2010-2-13 16:02:34  字数：160", ""},
        // Address marks, bracketed, full-width, spaced.
        {"[手机电子书网 Http://Www.abcd.Com]", ""},
        {"他笑了。[手机电子书网 Http://Www.abcd.Com]", "他笑了。"},
        {"他笑了。[更多精彩，更多好书，尽在[５ １ ７ Ｚ . c Ｏ m]", "他笑了。"},
        {"他笑了。ｗｗｗ.ｘｙｚｗ.ｃｏｍ", "他笑了。"},
        {"他笑了。 [手 机 电 子 书 ： w w w . a b c d . c o m]", "他笑了。 "},
        {"他笑了。（www.abcd.com）", "他笑了。"},
        // Distributor blocks at the top.
        {"本书由\"某某\"整理", ""},
        {"本书由“某某书屋”整理，仅供试阅", ""},
        {"本书由www.abcd.net免费电子书下载网整理上传，更多免费小说敬请关注", ""},
        {"想获得更多免费电子书请加小编微信：abc123", ""},
        // Download-site disclaimers and pleas.
        {"※声明：本电子书仅供读者预览，请在下载24小时内删除，不得用作商业用途※", ""},
        {"本作品来自互联网，请于阅览后24小时内删除。", ""},
        {"@@正在手打中，请稍等片刻，内容更新后需要重新刷新页面！", ""},
        {"一秒记住【某某小说网 www.abcd.com】，精彩小说无弹窗免费阅读！", ""},
        {"他走了。一秒记住【某某小说网】", "他走了。"},
        {"他走了。（求收藏，求推荐票！）", "他走了。"},
        {"声明:本书由某某网(www.abcd.com)自网络收集整理制作,仅供交流学习使用", ""},
        // Web-page residue left by scrapers.
        {"&nbsp;&nbsp;&nbsp;&nbsp;他走了。", "    他走了。"},
        {"他走了。&lt;/p>", "他走了。"},
        {"他走了。&1t;/p>", "他走了。"},
        {"他走了。&lt;/p&gt;", "他走了。"},
        {"<span class=\"c2\">他走了。</span>", "他走了。"},
        {"他走了<br/>又回来了。", "他走了又回来了。"},
        {"他走了。<div style=\"display:none\">www.abcd.com</div>又回来了。", "他走了。又回来了。"},
        {"style=\"display: none\">abcd.com", ""},
        {"他&#8212;&#8212;走了&#183;", "他——走了·"},
        {"汤姆&amp;#8226；克鲁斯", "汤姆•克鲁斯"},
        {"某某书名 &lt;/p&gt;", ""},
        {"&lt;tent&gt;", ""},
        {"他走了。&lt;bbsp; 又回来了。", "他走了。  又回来了。"},
        {"他走了。<b", "他走了。"},            // a <br/> cut by a line break
        {"读过 href='2203/im'>《三国演义》的人", "读过《三国演义》的人"},   // a tag whose "<" was cut away
        {"全书开头就写廷杖<bdi>..</bdi>大臣。", "全书开头就写廷杖..大臣。"},
        {"r/> 他又回来了。", " 他又回来了。"},
        {"    <!--", ""},
    };
    for (const Shape &s : shapes)
        EXPECT_EQ(cleaned(list, QString::fromUtf8(s.line)), QString::fromUtf8(s.after)) << s.line;
    // The QQ group goes with the distributor it belongs to.
    EXPECT_EQ(cleaned(list, QStringLiteral("QQ群：123456"), QStringLiteral("想获得更多免费电子书请加小编微信：abc")), "");
}

TEST(StarterRuleList, LeavesStoryLinesThatLookLikeAds)
{
    const RuleListDocument list = shipped();
    // Each line shares a book with a marker that switches its site's set on,
    // so the rules are really tried against it.
    const struct {
        const char *line;
        const char *marker;
    } story[] = {
        {"“www，”他说，“你连这个都不认识？”", "他笑了。（www.abcd.com）"},
        {"他做了一个网站，域名是www.linfeng.com，第二天就有了一千个访客。", "他笑了。（www.abcd.com）"},
        {"第十章 更新", "更新时间2010-2-13 16:02:34  字数：160"},
        {"他把更新时间记在本子上，又数了数字数。", "更新时间2010-2-13 16:02:34  字数：160"},
        {"他说：“请在24小时内删除那段录像。”", "请在下载24小时内删除"},
        {"本书由他亲手整理成册，一共三卷。", "本书由\"某某\"整理"},
        {"（求你了，别走！）", "（求收藏，求推荐票！）"},
        {"他说天堂里没有书包，也没有小说。", "t,xt,小,说天,堂 www.xiaoshuotxt.com"},
        {"书包网上的东西，他一件也没买。", "txt电子书分享平台 书包网 bookbao8.com"},
        {"【系统提示：获得宝物】", "他笑了。【www.abcd.com】"},
        {"他写下<<三国>>和<一>两个标题，A&B公司的人都笑了。&abc;", "&nbsp;"},
        {"更多精彩的故事还在后面。", "更多精彩，更多好书，尽在www.517z.com"},
        {"他在QQ群：里说了一句话。", ""},
    };
    for (const auto &s : story) {
        const QString line = QString::fromUtf8(s.line);
        EXPECT_EQ(cleaned(list, line, QString::fromUtf8(s.marker)), line) << s.line;
    }
}

TEST(HtmlResidue, CommentBlocksAndWhatWasTaken)
{
    QString removed;
    EXPECT_EQ(CleanHtmlResidue(QStringLiteral("a&nbsp;b</p>"), &removed), "a b");
    EXPECT_EQ(removed, "\t&nbsp;\t</p>");
    const QString plain = QStringLiteral("没有网页的痕迹。");
    EXPECT_EQ(CleanHtmlResidue(plain).constData(), plain.constData());   // untouched, not copied
    const QStringList lines{"正文", "<!--", "书籍名称：某书", "-->", "正文", "<!--", "没有结束"};
    EXPECT_EQ(HtmlCommentLines(lines), (QList<qsizetype>{1, 2, 3}));
}

TEST(AdRuleProblem, RefusesRulesThatWouldTakeEveryLine)
{
    const struct {
        const char *rule;
        bool refused;
    } cases[] = {
        {"*", true}, {"**", true}, {"|", true}, {"|,|", true}, {"的", true}, {"*的*", true}, {"的*", true},
        {"|【|", true}, {"a*b", false}, {"|【|】|", false}, {"广告", false}, {"*广告*", false}, {"书网*c", false},
        {"|【(|www.|】)|", false},
        {"  ", false},   // a blank rule is skipped, not refused
    };
    for (const auto &c : cases)
        EXPECT_EQ(!AdRuleProblem(QString::fromUtf8(c.rule)).isEmpty(), c.refused) << c.rule;
}

TEST(AdPass, RefusesBadRulesAndReportsPerSet)
{
    QTemporaryDir dir;
    const RuleListDocument list = ParseRuleList(QStringLiteral(R"({"list": [
        {"name": "坏规则", "keyID": "abcd", "list": ["*", "*的*", "的"]},
        {"name": "甲站", "keyID": "abcd", "list": ["*www.abcd.com*"]},
        {"name": "乙站", "keyID": "efgh", "list": ["[efgh]"]}]})"));
    ASSERT_TRUE(list);
    QStringList lines = bookWith({"www.abcd.com", "他的[efgh]笑了。", "他走了。&nbsp;"});
    AdPassOptions o;
    o.saveAD = true;
    o.workDir = dir.path();
    o.bookName = "书";
    const AdPassReport report = RunAdPass(lines, list, o);
    EXPECT_EQ(report.changed, 3);
    EXPECT_EQ(report.refused.size(), 3);
    EXPECT_EQ(lines[7], "");
    EXPECT_EQ(lines[8], "他的笑了。");
    EXPECT_EQ(lines[9], "他走了。 ");
    EXPECT_EQ(lines[1], "　　他推开门，看见院子里落满了雪。");   // "的" and "*的*" never ran
    EXPECT_EQ(AdPassOneLine(report), "removed 3 lines of 3 sets: 网页残留 1, 甲站 1, 乙站 1");
    EXPECT_EQ(report.summary, "已经处理广告行数量：3");

    QFile log(dir.filePath("书.adlog.txt"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll().mid(3));
    EXPECT_TRUE(text.contains("==拒绝：规则“*的*”只靠一个字符定位")) << text.toStdString();
    EXPECT_TRUE(text.contains("==规则组：甲站 处理1行\r\n"));
    EXPECT_TRUE(text.contains("==Del：\t&nbsp;\r\n"));

    // The workbench refuses the same rules and says so.
    QStringList refused;
    const QList<ADPa> hits = SearchAdHits(bookWith({}), {"*的*", "平常"}, &refused);
    EXPECT_EQ(hits.size(), 6);
    ASSERT_EQ(refused.size(), 1);
    EXPECT_TRUE(RefusedRulesMessage(refused).contains("*的*"));
}

TEST(RuleListSource, TheShippedListIsTheFallback)
{
    SettingsFolder folder;   // [Killad] net defaults to the service, which is unreachable here
    SetADList(nullptr);
    LoadADList();
    ASSERT_TRUE(ADList());
    EXPECT_EQ(RuleListStatus(), "AD版本:" + RuleListVersion(ShippedRuleList()) + "（内置）");
    // A list the service gave earlier is not replaced by a failure.
    const RuleListDocument fetched = ParseRuleList(R"({"uptime": "x", "list": [{"keyID": "a", "list": ["ab"]}]})");
    SetADList(fetched);
    LoadADList();
    EXPECT_EQ(ADList(), fetched);
    EXPECT_EQ(RuleListStatus(), "AD版本:x（本地）");
    // An import with no list loaded at all still takes the shipped one.
    SetADList(nullptr);
    EXPECT_TRUE(HasRuleSets(ImportRequestFromCurParm(LoadMode::Auto).ads));
    EXPECT_FALSE(HasRuleSets(ParseRuleList("not json")));
    EXPECT_FALSE(HasRuleSets(ParseRuleList(R"({"list": []})")));
}

TEST(RuleListSource, TheLabelSaysWhatIsInUseInEveryCase)
{
    SettingsFolder folder;
    QTemporaryDir dir;
    const QString broken = dir.filePath("ADList.txt");
    writeBytes(broken, "not json");
    const struct {
        QString shipped;
        const char *label;
    } cases[] = {
        {QString(), nullptr},   // the list beside the test program
        {dir.filePath("missing.txt"), "AD版本:无（找不到ADList.txt，不删广告）"},
        {broken, "AD版本:无（ADList.txt无法使用，不删广告）"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shipped.toStdString());
        SetShippedRuleListPathForTests(c.shipped);
        SetADList(nullptr);
        LoadADList();
        if (c.label)
            EXPECT_EQ(RuleListLabel(), QString::fromUtf8(c.label));
        else
            EXPECT_EQ(RuleListLabel(), "AD版本:" + RuleListVersion(ShippedRuleList()) + "（内置）");
    }
    SetShippedRuleListPathForTests(QString());
    SetADList(nullptr);
}

TEST(OpeningLine, StoryStaysInThePreface)
{
    const struct {
        const char *line;
        bool story;
    } cases[] = {
        {"　　天色将明，他推开了门。", true}, {"“走吧。”", true}, {"某某传奇", false}, {"《某某传奇》", false},
        {"作者：某某", false},           {"书名：某某", false}, {"www.abcd.com", false}, {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(OpeningLineIsStory(QString::fromUtf8(c.line)), c.story) << c.line;

    QStringList lines{"　　天色将明，他推开了门。", "　　雪下了一夜。"};
    for (int k = 1; k <= 12; ++k)
        lines << QStringLiteral("第%1章 雪").arg(k) << QStringLiteral("　　正文。");
    const TTXTPram rules = PanelDefaultRules();
    TocDocument toc = AnalyseLines(lines, rules, true);
    ASSERT_FALSE(toc.isEmpty());
    EXPECT_EQ(DecodeName(toc.front().list.front().item), "前言");
    EXPECT_EQ(toc.front().list.front().Page, -1);   // the page begins at line 0
    lines[0] = QStringLiteral("某某传奇");
    toc = AnalyseLines(lines, rules, true);
    EXPECT_EQ(toc.front().list.front().Page, 0);
}

TEST(BookImport, ANulDoesNotEndTheBook)
{
    QTemporaryDir dir;
    QByteArray text;
    for (int k = 1; k <= 12; ++k)
        text += QStringLiteral("第%1章 雪\n　　正文的一行。\n").arg(k).toUtf8();
    text.insert(text.size() / 10, '\0');
    writeBytes(dir.filePath("书.txt"), text);
    ImportRequest request;
    request.path = dir.filePath("书.txt");
    request.mode = LoadMode::UTF8;
    request.rules = PanelDefaultRules();
    const ImportOutcome out = ImportBook(request);
    EXPECT_FALSE(out.failed) << out.error.toStdString();
    EXPECT_EQ(out.lines.size(), 24);
    EXPECT_EQ(out.nulDropped, 1);
    EXPECT_TRUE(out.error.contains(NulNotice(1))) << out.error.toStdString();
}
