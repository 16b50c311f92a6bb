/*
 * Checks that junk in book lines is found by its shape and by what a whole book repeats, and that
 * story lines are left alone. Per-detector tables go through expectTable, then cleanedBy, then
 * cleanedWith: each case is cleaned by a JunkCleaner with every other detector switched off, and
 * the result is compared with the expected text. Learning tests hand whole line lists to the
 * junk::Learn* functions and to JunkCleaner, so that book-wide knowledge feeds its Clean calls.
 * The last tests drive RunAdPass, its log and summary, and SearchAdHits with options read back
 * from settings.
 */
#include "test_support.h"
#include "text/ad_removal.h"
#include "text/ad_workbench.h"
#include "text/junk/addresses.h"
#include "text/junk/author_pleas.h"
#include "text/junk/junk_pass.h"
#include "text/junk/page_marks.h"
#include "text/junk/repeated_lines.h"
#include "text/junk/site_words.h"
#include "text/rule_list.h"

#include <QTemporaryDir>

// Junk found by its shape, whatever the site: every line here is made up.

namespace {

// Cleans one line as the cleaner sees it, returning the line itself when nothing is cut, so
// callers can compare the result directly; cuts are copied out only when a list is given.
QString cleanedWith(const JunkOptions &options, const QString &line, QList<JunkCut> *cuts = nullptr)
{
    // An empty book gives the cleaner nothing to learn from, so only detectors that work on a
    // line's own shape can act here.
    const JunkCleaner cleaner({}, options);
    QString out;
    QList<JunkCut> found;
    // A false result means no cut was made, and out is not relied on then; the input line stands
    // as the result.
    if (!cleaner.Clean(line, &out, &found))
        out = line;
    if (cuts)
        *cuts = found;
    return out;
}

// Only the one detector on.
QString cleanedBy(const QString &id, const QString &line)
{
    // Puts every known detector id except the wanted one on the off list, so an id that matches no
    // detector leaves all of them off.
    JunkOptions o;
    for (const JunkDetectorInfo &d : JunkDetectors())
        if (d.id != id)
            o.off << d.id;
    QList<JunkCut> cuts;
    const QString out = cleanedWith(o, line, &cuts);
    // Every cut must carry the chosen detector's id; a cut from any other id would mean the off
    // list did not take effect.
    for (const JunkCut &c : cuts)
        EXPECT_EQ(c.detector, id) << line.toStdString();
    return out;
}

// One table row: an input line and the text expected after cleaning, both UTF-8; an empty after
// means the whole line is removed.
struct Case {
    const char *line;
    const char *after;
};

// Runs each row through the single named detector; a failure prints the detector, the input and
// what came out.
void expectTable(const char *id, std::initializer_list<Case> cases)
{
    for (const Case &c : cases) {
        const QString got = cleanedBy(QString::fromUtf8(id), QString::fromUtf8(c.line));
        EXPECT_EQ(got, QString::fromUtf8(c.after)) << id << ": " << c.line << " -> " << got.toStdString();
    }
}

} // namespace

// Each line must yield exactly one hit, whose span is a from/to pair of offsets into the line,
// with to minus from as its length; disguised is expected for spaced-out letters, full-width forms
// and similar look-alikes, and not for plain addresses.
TEST(JunkAddress, FindsAddressesInDisguise)
{
    const struct {
        const char *line;
        const char *address;
        bool disguised;
    } cases[] = {
        {"他笑了。http://www.abcd.com/1_1094/5403177.html", "http://www.abcd.com/1_1094/5403177.html", false},
        {"看www.abcd.com吧", "www.abcd.com", false},
        {"w w w . 5 1 7 z . c o m", "w w w . 5 1 7 z . c o m", true},
        {"ｗＷw．abcＤtxt．ｎｅｔ", "ｗＷw．abcＤtxt．ｎｅｔ", true},
        {"◇BOOK.ABCD.COM◇", "BOOK.ABCD.COM", false},
        {"他看着她，/cｏм\\笑了", "cｏм", true},
        {"某某文学。com", "。com", true},
        {"m.abcd.net", "m.abcd.net", false},
    };
    // ASSERT_EQ on the hit count stops the test at the first miscount, before hits[0] could be
    // read from an empty list.
    for (const auto &c : cases) {
        const QString line = QString::fromUtf8(c.line);
        const QList<junk::AddressHit> hits = junk::FindAddresses(line);
        ASSERT_EQ(hits.size(), 1) << c.line;
        EXPECT_EQ(line.mid(hits[0].span.from, hits[0].span.to - hits[0].span.from), QString::fromUtf8(c.address)) << c.line;
        EXPECT_EQ(hits[0].disguised, c.disguised) << c.line;
    }
    // Words and numbers that only look like domains.
    for (const char *line : {"I am. Come here.", "abc.company", "v1.0版", "Mr.Li笑了", "3.14", "the end. net"})
        EXPECT_TRUE(junk::FindAddresses(QString::fromUtf8(line)).isEmpty()) << line;
}

// Beyond the address itself, the slogan words and brackets around it go too, and a line left with
// nothing but junk becomes empty; the last row shows the punctuation next to a cut address stays
// in place.
TEST(JunkAddress, CutsAddressesAndTheirSiteWords)
{
    expectTable("address", {
        {"他笑了。　　http://www.abcd.com/1_1094/5403177.html　　", "他笑了。"},
        {"【http://www.pan00.com】网盘搜索资源", ""},
        {"他走了。【http://www.pan00.com】网盘搜索资源", "他走了。"},
        {"17、归途(abcd.com)", "17、归途"},
        {"第三章 归途（www.abcd.com）", "第三章 归途"},
        {"w w w . 5 1 7 z . c o m", ""},
        {"他笑了。ｗＷw．abcＤtxt．ｎｅｔ", "他笑了。"},
        {"◇欢◇迎访◇问◇BOOK.ABCD.COM◇", ""},
        {"他看着她/cｏм\\笑了起来。", "他看着她笑了起来。"},
        {"请记住本站域名：www.abcd.com", ""},
        {"他走了。一秒记住【某某小说网 www.abcd.com】，精彩小说无弹窗免费阅读！", "他走了。"},
        {"手机用户请到m.abcd.com阅读。", ""},
        {"他走了。  www.abcd.com", "他走了。"},
        // The other half of the slogan, beside the address.
        {"石亭耸立。　　手机用户请浏览阅读，更优质的阅读体验。　　http://www.abcd.com/0_790/1.html", "石亭耸立。"},
        {"石亭耸立，这是最快的路。　　http://www.abcd.com/0_790/1.html", "石亭耸立，这是最快的路。"},
        {"?9９liｂ?金世遗在窗外听得痴了。", "金世遗在窗外听得痴了。"},
        // Letters kept apart by underscores and back-ticks, Greek capitals
        // for Latin ones, and the shredded name of the site around them.
        {"八_零_电_子_书 _w_w_w_.t_x_t_8 _0._c_o_m", ""},
        {"⑧`○` 電` 耔` 書  ω ω w . Τ`` Ｘ``Τ ` 捌`零` . C`c", ""},
        {"他走了。  w_w_w_.a_b_c_d.c_o_m", "他走了。"},
        {"更多精彩盡在www.abcdyo.com", ""},
        {"“没了.9９lib.！”她哭喊着。", "“没了..！”她哭喊着。"},
    });
}

// Slogan clauses go whole, whether they fill the line, follow the story or sit in brackets after a
// title; the text before them is kept.
TEST(JunkSiteWords, CutsSloganClauses)
{
    expectTable("site-words", {
        {"本书下载于【某某门户网】，更多好书免费下载", ""},
        {"手机小说门户网", ""},
        {"欢迎大家来到某某网：", ""},
        {"如遇到内容无法显示或者显示不全，乱码错字，请更换谷歌浏览器即可正常阅读。", ""},
        {"他走了。更多好书免费下载，尽在某某书屋。", "他走了。"},
        {"小.说。t。xt-天/堂", ""},
        {"他笑了。小.说。t。xt-天/堂", "他笑了。"},
        {"请记住本站域名：", ""},
        {"这些倒霉事情，他一一说来。（眼快看书 ）", "这些倒霉事情，他一一说来。"},
        {"本作品来自互联网，版权归作者所有", ""},
        {"注：本文由某某电子书网网友整理上传，版权归作者所有，请勿用于商业用途！", ""},
        {"雪夜(严禁未经本站允许私自转载，违者本站保留追究其法律责任之权利)", "雪夜"},
        {"归途（严禁转载）", "归途"},
        {"他走了。百度搜索 某某小说网 即可找到本书最新章节.", "他走了。"},
    });
}

// Navigation links, page-break marks, script fragments, box rules and end-of-chapter marks are
// cut; a breadcrumb trail keeps only its last part, the chapter title.
TEST(JunkPageMarks, CutsMarksAndNavigation)
{
    expectTable("page-marks", {
        {"分节阅读 12", ""},
        {"他走了。分节阅读 3", "他走了。"},
        {"前一頁回目錄", ""},
        {"后一頁", ""},
        {"上一章目　录下一章", ""},
        {"上一页 | 目录 | 下一页", ""},
        {"他走了。上一页 回目录 下一页", "他走了。"},
        {"某人-->某书-->第一回　初见", "第一回　初见"},
        {"首页 >> 都市 >> 某书", ""},
        {"------章节内容开始-------", ""},
        {"<!--BookContent Start-->", ""},
        {"(本章完)", ""},
        {"┌──────────┐", ""},
        {"$(\"div#reader\").css(\"color\",\"#666\");", ""},
        {"});", ""},
        {"//导航切换事件", ""},
        {"温馨提示：按 回车[Enter]键 返回书目，按 ←键 返回上一页， 按 →键 进入下一页。", ""},
        {"setCookie(\"readsetfontsize\",nefont,30);", ""},
        {"他走了。（本章完）", "他走了。"},
        {"他走了。（未完待续，如欲知后事如何，请登陆某某网）", "他走了。"},
    });
}

// Pleas for votes, follower-group numbers, thanks, PS notes and update notices are cut, bracketed
// or not, even when the note runs much longer than a usual plea.
TEST(JunkAuthorNotes, CutsPleasAndPromotions)
{
    expectTable("author-notes", {
        {"（求收藏，求推荐票！）", ""},
        {"他走了。（求收藏，求推荐票！）", "他走了。"},
        {"【第三更！求月票】", ""},
        {"第十章 归来（求收藏）", "第十章 归来"},
        {"新书求收藏！求推荐！", ""},
        {"公众号：abcd123", ""},
        {"读者群：123456789", ""},
        {"欢迎加入书友群：12345，一起聊剧情", ""},
        {"（感谢书友风中残烛的打赏！）", ""},
        {"PS：明天开始恢复两更，谢谢大家的支持。", ""},
        {"ps2:还没上传就一百多位盟主，你们威武...", ""},
        {"（今天就这一章，六千字。）", ""},
        {"（还欠六章。）", ""},
        {"番茄求下推荐票~~~", ""},
        {"抱歉，今天只有一章了，明天两更补上。", ""},
        {"看的爽，请投推荐票！！！", ""},
        {"他走了。（今天就一章，明天三章，大家早些休息。）", "他走了。"},
        // A whole line of the author's, longer than a plea.
        {"（今天是上架第一天，首订的成绩非常好，据编辑说是开站以来最高的，对此我只能说感谢，感谢每一位订阅的朋友，明天恢复两更，后天也是，"
         "大家晚安，我去睡了，另外，书评区的活动还在继续，欢迎大家来玩。）",
         ""},
    });
}

// With default options every detector is on, yet these lines, with quoted addresses, heading
// words, plea-like dialogue and bracketed story notes among them, must come back unchanged.
TEST(JunkStory, LinesThatLookLikeJunkStay)
{
    const char *story[] = {
        "“去www.abc.com看看，”他说。",
        "\"去www.abc.com看看，\"他说。",
        "他做了一个网站，域名是www.linfeng.com，第二天就有了一千个访客。",
        "他打开www.baidu.com搜索那个名字。",
        "第十章 更新",
        "第五章 免费下载",
        "他下载了最新章节，一口气读完。",
        "（求你了，别走！）",
        "【系统提示：获得宝物】",
        "他在QQ群：里说了一句话。",
        "他翻到下一页，看见了那张照片。",
        "翻到下一页，又翻回上一页，最后合上书看了看目录。",
        "目录",
        "她说天堂里没有书，也没有小说。",
        "“求收藏！求推荐！”他在直播间里喊道。",
        "他把收藏的字画都卖了，换了一张去京城的车票。",
        "I am. Come here.",
        "Hello(world);他笑着念出了这一行。",
        "欢迎来到青云门。",
        "后记",
        "后记：写完这本书，我想感谢每一位读者的收藏和推荐。",
        "他用手机阅读了一会儿，就睡着了。",
        "1.他走了。2.她来了。",
        "三更半夜，他还没睡。",
        "他说：“网址是什么？”",
        "“本站今天不卖票。”售票员说。",
        "他在收藏夹里找到了那个网站。",
        "里来。当晚上得山时，已是二更时分，都到聚义厅上相会。",
        "在圍上架起了大炮向城裡猛轟。不久我軍第二路水師左衝、前",
        "身高：１８１cm，体重４０kg，一头淡兰色的头发。",
        "且听下回分解。",
        "梁教授提议，大家投票表决，如果超过半数，就对这个线索进行深入调查。",
        "主播说：大家打赏一下，今天订阅的人好多。",
        "（注：此处的“网”指渔网。）",
        "所以，我在这里，以最诚挚的态度，请求你们原谅我这个不孝的儿子，我对不起你们每一个人。",
        "他说：“这里就是网站的首页，下载最新章节要登录，全本小说都在本站。”",
        "（他在信的末尾写道：今天雪很大，明天我就回来，大家不必挂念，我在路上会小心，请把我的书收好，尤其是那本没写完的，"
        "等我回来接着写，路上的见闻也都记下来了，回来讲给你们听，一定比书里写的还要精彩。）",
        "w_a_i_t，他喊了一声，没人回答。",
        "他在小说网上发了三章，第二天就有了一百个读者。",
        "身高１８1cm，体重４０kg。",
        "“投一张月票吧。”他说。",
    };
    for (const char *line : story) {
        const QString s = QString::fromUtf8(line);
        // Since cleanedWith returns the input when Clean reports nothing, equality here means no
        // detector changed the line.
        EXPECT_EQ(cleanedWith(JunkOptions(), s), s) << line;
    }
}

// keepAuthorNotes spares the plea that default options cut, while the other detectors keep
// working.
TEST(JunkOptions, AuthorNotesKeptAndDetectorsSwitchedOff)
{
    const QString plea = QStringLiteral("他走了。（求收藏，求推荐票！）");
    EXPECT_EQ(cleanedWith(JunkOptions(), plea), "他走了。");
    JunkOptions keep;
    keep.keepAuthorNotes = true;
    EXPECT_EQ(cleanedWith(keep, plea), plea);

    const QString address = QStringLiteral("他笑了。（www.abcd.com）");
    JunkOptions noAddress;
    // Ids and display names may be mixed and spaced after the commas; the parse maps each to its
    // id, as the next check shows.
    noAddress.off = ParseJunkDetectorList(QStringLiteral("address, 网站用语"));
    EXPECT_EQ(noAddress.off, (QStringList{"address", "site-words"}));
    EXPECT_EQ(cleanedWith(noAddress, address), address);
    JunkOptions none;
    none.enabled = false;
    // enabled set to false turns every detector off at once, whatever the off list holds.
    EXPECT_EQ(cleanedWith(none, address), address);
    QStringList unknown;
    // Names that match no detector are handed back through the second argument rather than kept in
    // the result.
    ParseJunkDetectorList(QStringLiteral("address,nosuch"), &unknown);
    EXPECT_EQ(unknown, QStringList{"nosuch"});
}

// Twenty chapters, each with the same slogan line and the same place name; only the slogan is
// learned, with its count of 20, while the place name and the story's refrain are not.
TEST(JunkRepeatedLines, LearnsTheBooksOwnSlogan)
{
    QStringList lines;
    for (int k = 1; k <= 20; ++k) {
        lines << QStringLiteral("第%1章 雪").arg(k) << QStringLiteral("某某书院独家连载")
              << QStringLiteral("　　他推开第%1扇门，看见院子里落满了雪。").arg(k) << QStringLiteral("　　天色将明。");
        if (k % 7 == 0)
            lines << QStringLiteral("　　一夜无话。");   // a refrain of the story, three times
        lines << QStringLiteral("查尔斯顿");   // where each chapter's story takes place: plain words, kept
    }
    const QHash<QString, int> learned = junk::LearnRepeatedLines(lines);
    EXPECT_EQ(learned.keys(), QStringList{"某某书院独家连载"}) << learned.keys().join('|').toStdString();
    EXPECT_EQ(learned.value("某某书院独家连载"), 20);
    const JunkCleaner cleaner(lines, JunkOptions());
    QString out;
    QList<JunkCut> cuts;
    // The learned line is cut even with leading spaces the book lines did not have, and the cut is
    // credited to repeated-lines.
    ASSERT_TRUE(cleaner.Clean(QStringLiteral("  某某书院独家连载"), &out, &cuts));
    EXPECT_EQ(out, "");
    EXPECT_EQ(cuts.front().detector, "repeated-lines");
    EXPECT_FALSE(cleaner.Clean(QStringLiteral("　　一夜无话。"), &out, &cuts));
}

// The same name is glued into six sentences in each of four chapters, 24 times in all, and only
// that name is learned; the common phrase in the story lines is not.
TEST(JunkSiteWords, LearnsANameGluedIntoTheStory)
{
    QStringList lines;
    const char *glued[] = {"严世蕃某书网：“那就是说你已经铁了心了？”", "前任巡抚是胡部某书网堂。", "他们也不过高谈某书网阔论。",
                           "“某书网这、这怎么可能？”", "卑职也就某书网一个八品。", "心头一震，某书网笔尖往旁边一滑。"};
    for (int k = 0; k < 4; ++k) {
        lines << QStringLiteral("第%1章 雪").arg(k + 1);
        for (const char *g : glued)
            lines << QString::fromUtf8(g) << QStringLiteral("　　他在小说网上看了三章。");
    }
    const QHash<QString, int> names = junk::LearnGluedSiteNames(lines);
    EXPECT_EQ(names.keys(), QStringList{"某书网"}) << names.keys().join('|').toStdString();
    const JunkCleaner cleaner(lines, JunkOptions());
    QString out;
    QList<JunkCut> cuts;
    // Only the glued name is cut from inside the sentence; the words on both sides join back up.
    ASSERT_TRUE(cleaner.Clean(QStringLiteral("前任巡抚是胡部某书网堂。"), &out, &cuts));
    EXPECT_EQ(out, "前任巡抚是胡部堂。");
    EXPECT_EQ(cuts.front().detector, "site-words");
    EXPECT_FALSE(cleaner.Clean(QStringLiteral("　　他在小说网上看了三章。"), &out, &cuts));
    // Fewer than six times is no site's habit.
    EXPECT_TRUE(junk::LearnGluedSiteNames(lines.mid(0, 11)).isEmpty());
}

// Only bracketed lines directly under a chapter's last paragraph are learned, with a blank line
// before the next heading allowed and trailing characters kept as part of the note. A note right
// under a heading or above a paragraph is not learned, and some lines in the right place, such as
// an explanatory note or story speech, stay too.
TEST(JunkAuthorNotes, BracketedNotesUnderAChaptersLastParagraph)
{
    const QStringList lines{"第一章 雪", "　　雪下了一夜。", "（今天就这一章了。）", "第二章 风", "　　风停了。",
                            "（下一章争取十点前写出来。）", "", "第三章 雨", "（今天雨很大，他说明天再走。）", "　　雨停了。",
                            "（注：此处的“网”指渔网。）", "第四章 云", "（第一卷风雪终）", "第五章 山", "　　山很高。",
                            "（今天我去了一趟医院，大家不用担心，明天照常。）", "第六章 水", "　　水很深。",
                            "（明天我们就出发了。）", "第七章 路", "　　路很长。", "（明天见。）r1148", "第八章 桥"};
    const QSet<QString> notes = junk::LearnChapterEndNotes(lines);
    EXPECT_EQ(notes, (QSet<QString>{"（今天就这一章了。）", "（下一章争取十点前写出来。）",
                                    "（今天我去了一趟医院，大家不用担心，明天照常。）", "（明天见。）r1148"}));
    const JunkCleaner cleaner(lines, JunkOptions());
    QString out;
    QList<JunkCut> cuts;
    ASSERT_TRUE(cleaner.Clean(QStringLiteral("（今天就这一章了。）"), &out, &cuts));
    EXPECT_EQ(cuts.front().detector, "author-notes");
    JunkOptions keep;
    keep.keepAuthorNotes = true;
    // With keepAuthorNotes the learned note is no longer cut.
    EXPECT_FALSE(JunkCleaner(lines, keep).Clean(QStringLiteral("（今天就这一章了。）"), &out, &cuts));
}

// A numbered line counts as a later page only when the title before the number appeared earlier; a
// first page (1), an indented story line and a title never seen unnumbered do not.
TEST(JunkPageMarks, LaterWebPagesOfAChapter)
{
    const QStringList lines{"某书第一章", "　　雪。", "某书第一章(2)", "　　雪。", "某书第一章（3）", "边城一(1)",
                            "边城一(2)", "　　他数了数(2)", "故事(2)"};
    const QSet<QString> found = junk::LearnPageContinuations(lines);
    EXPECT_EQ(found, (QSet<QString>{"某书第一章(2)", "某书第一章（3）", "边城一(2)"}));
}

// The frame's rules and the lines inside it are learned; the closing rule equals the opening one,
// so the set holds it once. Scene breaks, story text in stars and a lone boxed line stay out.
TEST(JunkPageMarks, BannersInAFrame)
{
    const QStringList lines{"********************",   "*                  *", "*  某某工作室奉献  *", "*                  *",
                            "*  此文档可随意传播。*", "********************", "第一章 雪",            "　　雪下了一夜。",
                            "* * *",                  "　　*他说*。",          "***",                  "│一行│"};
    const QSet<QString> found = junk::LearnFramedBanners(lines);
    EXPECT_EQ(found, (QSet<QString>{"********************", "*                  *", "*  某某工作室奉献  *",
                                    "*  此文档可随意传播。*"}));
}

// With an empty rule list only the junk detectors act; removed lines become empty strings, so
// indices and the line count hold. A rule directly around a removed line goes with it, while the
// dashes not next to one and the final rule stay.
TEST(JunkPass, RulesAroundALineTakenWholeGoWithIt)
{
    QStringList lines{"第一章 雪", "==============", "更多好书免费下载，尽在某某书屋", "==============", "　　雪下了一夜。",
                      "--------", "更多好书免费下载，尽在某某书屋", "第二章 风", "　　雪停了。", "=============="};
    AdPassOptions o;
    RunAdPass(lines, RuleListDocument(), o);
    EXPECT_EQ(lines, (QStringList{"第一章 雪", "", "", "", "　　雪下了一夜。", "--------", "", "第二章 风", "　　雪停了。",
                                  "=============="}));
}

// Six headings with an address each, at even indices 0 to 10, and a plea at index 12, so seven
// lines change in two sets; the headings keep their text with only the address cut.
TEST(JunkPass, TheLogNamesTheDetectorAndHeadingsStay)
{
    QTemporaryDir dir;
    QStringList lines;
    for (int k = 1; k <= 6; ++k)
        lines << QStringLiteral("%1、归途(abcd.com)").arg(k) << QStringLiteral("　　他推开门，看见院子里落满了雪。");
    lines << QStringLiteral("　　他走了。（求收藏，求推荐票！）");
    AdPassOptions o;
    o.saveAD = true;
    o.workDir = dir.path();
    o.bookName = QStringLiteral("书");
    const AdPassReport report = RunAdPass(lines, RuleListDocument(), o);
    EXPECT_EQ(lines[0], "1、归途");
    EXPECT_EQ(lines[10], "6、归途");
    EXPECT_EQ(lines[1], "　　他推开门，看见院子里落满了雪。");
    EXPECT_EQ(lines[12], "　　他走了。");
    EXPECT_EQ(report.changed, 7);
    EXPECT_EQ(AdPassOneLine(report), "removed 7 lines of 2 sets: 网址（address） 6, 作者求票（author-notes） 1");
    QFile log(dir.filePath("书.adlog.txt"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // Skips the first three bytes of the log file before reading it as UTF-8; entries are tab-led,
    // tagged with the detector id and end in CRLF.
    const QString text = QString::fromUtf8(log.readAll().mid(3));
    EXPECT_TRUE(text.contains("==Del：\t[address](abcd.com)\r\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("==Del：\t[author-notes]（求收藏，求推荐票！）\r\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("JunkOff")) << text.toStdString();

    // Switched off, the detector changes nothing.
    QStringList again{lines};
    // Puts the uncleaned heading back so the second pass has an address to find.
    again[0] = QStringLiteral("1、归途(abcd.com)");
    o.junk.off = QStringList{"address"};
    o.saveAD = false;
    RunAdPass(again, RuleListDocument(), o);
    EXPECT_EQ(again[0], "1、归途(abcd.com)");
}

TEST(JunkWorkbench, TheSearchNamesTheDetectorAndTheSettingSwitchesItOff)
{
    const QStringList book{"第一章 雪", "他笑了。（www.abcd.com）", "　　雪下了一夜。", "前一頁回目錄"};
    // Without junk options the search uses rules only, and with no rules there are no hits.
    EXPECT_TRUE(SearchAdHits(book, {}).isEmpty());   // rules alone: none given, no hits
    JunkOptions shapes;
    const QList<ADPa> hits = SearchAdHits(book, {}, nullptr, &shapes);
    ASSERT_EQ(hits.size(), 2);
    EXPECT_EQ(hits[0].line, 1);
    EXPECT_EQ(hits[0].NewStr, "他笑了。");
    // A hit's ADStr starts with a tab and the bracketed detector id, followed by the removed text.
    EXPECT_EQ(hits[0].ADStr, "\t[address]（www.abcd.com）");
    EXPECT_EQ(hits[1].ADStr, "\t[page-marks]前一頁回目錄");

    SettingsFolder folder;
    ASSERT_TRUE(SetJunkDetectorOn("page-marks", false));
    ASSERT_TRUE(SetJunkDetectorOn("author-notes", false));
    JunkOptions saved = JunkOptionsFromSettings();
    EXPECT_FALSE(saved.IsOn("page-marks"));
    EXPECT_FALSE(saved.IsOn("author-notes"));
    // Switching author-notes off also makes the saved options keep author notes, and with
    // page-marks off as well only the address hit remains.
    EXPECT_TRUE(saved.keepAuthorNotes);
    EXPECT_EQ(SearchAdHits(book, {}, nullptr, &saved).size(), 1);
    // Both detectors are switched back on and read back, checking that the setting also turns them
    // on again.
    ASSERT_TRUE(SetJunkDetectorOn("page-marks", true));
    ASSERT_TRUE(SetJunkDetectorOn("author-notes", true));
    saved = JunkOptionsFromSettings();
    EXPECT_TRUE(saved.IsOn("page-marks") && saved.IsOn("author-notes"));
}
