/*
 * Tests for the ad-removal rules and passes. ADRuleMatch is checked rule by rule in its plain, '*'
 * wildcard and bar forms, and ADLineMatch and AdRuleList apply a whole list to one line.
 * AutoKillAD runs over a book: it picks rule sets by their key word, cuts lines, writes a log and
 * reports a count. Further tests cover the rule-list parser and its file reader, and the search,
 * edit and apply steps of the workbench. Several tests set shared globals (CurParm, BookLines, the
 * loaded ADList, the settings folder) and reset them at their end so later tests start clean.
 */
#include "model/book_state.h"
#include "net/rule_list_source.h"
#include "test_support.h"
#include "text/ad_removal.h"
#include "text/ad_rules.h"
#include "text/ad_workbench.h"
#include "text/headings.h"
#include "text/rule_list.h"
#include "text/text_loading.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringDecoder>

namespace {

// One table row: a rule tried on a line. newStr and adStr are checked only when hit is true, so
// rows that miss leave them empty.
struct Case {
    const char *rule;
    const char *line;
    bool hit;
    const char *newStr;
    const char *adStr;
};

// Each row runs ADRuleMatch on its own. The failure message joins the table kind, rule and line so
// that a failing row can be found.
void runTable(const char *kind, std::initializer_list<Case> cases)
{
    for (const Case &c : cases) {
        const ADParm r = ADRuleMatch(QString::fromUtf8(c.rule), QString::fromUtf8(c.line));
        const std::string name = std::string(kind) + ": " + c.rule + " on " + c.line;
        EXPECT_EQ(r.OKEY, c.hit) << name;
        if (c.hit) {
            EXPECT_EQ(r.NewStr, QString::fromUtf8(c.newStr)) << name;
            EXPECT_EQ(r.ADstr, QString::fromUtf8(c.adStr)) << name;
        }
    }
}

} // namespace

TEST(AdRules, PlainRules)
{
    // Plain rules ignore ASCII case, and only the first occurrence is cut: "abc" takes "ABC" and
    // leaves "xxyyabc". Full-width letters are not folded to ASCII in either direction. A rule
    // longer than the line, or a blank line, misses.
    runTable("plain", {
        {"abc", "xxABCyyabc", true, "xxyyabc", "abc"},
        {"ＡＢ", "ab", false, "", ""},
        {"ab", "ＡＢ", false, "", ""},
        {"a|b", "xa|by", true, "xy", "a|b"},
        {"广告", "   ", false, "", ""},
        {"很长的规则比这一行还长", "短", false, "", ""},
    });
}

TEST(AdRules, WildcardRules)
{
    // A '*' spans any text from the first start to the nearest end after it, so "a*c" cuts only
    // the first "a1c". Spaces and repeated stars collapse ("a * * b" cuts "a2b"). A leading or
    // trailing '*' reaches the line's start or end, so "*广告*" takes the whole line. Rules made
    // only of stars never hit.
    runTable("wildcard", {
        {"书网*c", "前书网广告c后", true, "前后", "书网广告c"},
        {"a*c", "xa1cya1c", true, "xy", "a1c"},
        {"a*c", "c..a", false, "", ""},
        {"a*b*c", "a..c", false, "", ""},
        {"a * * b", "1a2b3", true, "13", "a2b"},
        {"*广告*", "这是广告行", true, "", "这是广告行"},
        {"*完", "第一章完。正文", true, "。正文", "第一章完"},
        {"看*", "正文看本书", true, "正文", "看本书"},
        {"*WWW*", "see www.x.com", true, "", "see www.x.com"},
        {"*", "anything", false, "", ""},
        {"**", "anything", false, "", ""},
        {"a*b|c", "a b|c", true, "", "a b|c"},
    });
}

TEST(AdRules, BarRules)
{
    // "|【|】|" on "前【水印】后【水印】" removes both spans, though the removed text is recorded as "【水印】"
    // once. A start must come before its end, so "】x【" misses. Lone bars and "|,|" never hit. A
    // surrogate-pair emoji counts as one piece.
    runTable("bar", {
        {"|【[|广告", "正文【新广告】", true, "正文】", "【新广告"},
        {"|【|】|", "前【水印】后【水印】", true, "前后", "【水印】"},
        {"|【(|www.|】)|", "甲(WWW.site.com)乙", true, "甲乙", "(WWW.site.com)"},
        {"本站|", "本站地址，谢谢", true, "地址，谢谢", "本站"},   // one piece opens and closes
        {"本站|，", "本站|，谢谢", true, "谢谢", "本站|，"},     // a plain rule: the bar is a character
        {"|【|缺少", "【有】", false, "", ""},
        {"|【|】|", "】x【", false, "", ""},   // the start is not before the end
        {"|", "x", false, "", ""},
        {"||", "x", false, "", ""},
        {"|,|", "x,y", false, "", ""},
        {"|😀|", "a😀b", true, "ab", "😀"},
    });
}

TEST(AdRules, LineMatchIsCumulative)
{
    // Each non-blank rule runs on what the earlier ones left. "广告" first leaves "正文x尾巴y", then
    // "*尾巴" takes "正文x尾巴" and leaves "y". ADstr collects each cut, each preceded by a tab.
    const ADParm r = ADLineMatch({"", "  ", "广告", "*尾巴"}, QStringLiteral("正文广告x尾巴y"));
    EXPECT_TRUE(r.OKEY);
    EXPECT_EQ(r.Oldstr, "正文广告x尾巴y");
    EXPECT_EQ(r.NewStr, "y");
    EXPECT_EQ(r.ADstr, "\t广告\t正文x尾巴");
    // Once "*a*" has emptied the line, "b" finds nothing, so ADstr holds only the first cut. On a
    // total miss NewStr stays empty rather than copying the line.
    const ADParm blanked = ADLineMatch({"*a*", "b"}, QStringLiteral("ab"));
    EXPECT_EQ(blanked.NewStr, "");
    EXPECT_EQ(blanked.ADstr, "\tab");
    const ADParm none = ADLineMatch({"zz"}, QStringLiteral("ab"));
    EXPECT_FALSE(none.OKEY);
    EXPECT_EQ(none.NewStr, "");
}

TEST(AdRules, HostileRulesAndLines)
{
    // Ten thousand wildcard rules whose end never appears, plus degenerate rules, run against a
    // line of 5 Mi characters. The match must still finish and cut only "广告", leaving exactly 5 *
    // 1024 * 1024 characters.
    QStringList rules;
    for (int i = 0; i < 10000; ++i)
        rules << QStringLiteral("规则%1*没有").arg(i);
    rules << "*" << "|" << "," << "*|,*" << "||,,**";
    const QString longLine = QString(5 * 1024 * 1024, QChar(u'字')) + "广告";
    const ADParm r = ADLineMatch(QStringList{"广告"} + rules, longLine);
    EXPECT_TRUE(r.OKEY);
    EXPECT_EQ(r.NewStr.size(), 5 * 1024 * 1024);
    const ADParm many = ADLineMatch(rules, QStringLiteral("规则1中间没有"));
    EXPECT_TRUE(many.OKEY);
    EXPECT_EQ(many.NewStr, "");
    QStringList empty;
    // An empty book gives an empty summary even when a set would apply.
    EXPECT_TRUE(AutoKillAD(empty, ParseRuleList("{\"list\":[{\"keyID\":\"a\",\"list\":[\"a\"]}]}"), {}).isEmpty());
}

namespace {

RuleListDocument document(const char *json)
{
    // A document that fails to parse fails the test here, so later checks never run on a null
    // document.
    RuleListDocument d = ParseRuleList(QString::fromUtf8(json));
    EXPECT_TRUE(d) << json;
    return d;
}

QStringList book(int count)
{
    QStringList lines;
    // Every line holds "SITE.COM" and "水印", so both the key words and the rules hit each line.
    for (int i = 0; i < count; ++i)
        lines << QStringLiteral("第%1行 正文 SITE.COM 水印").arg(i);
    return lines;
}

} // namespace

TEST(AdPass, SelectsSetsByKeyIdAndCounts)
{
    RecordingSink sink;
    const RuleListDocument doc = document(R"({"list": [
        {"name": "one", "keyID": "site.com", "list": [" 水印 "]},
        {"name": "two", "keyID": "site.com", "list": ["正文"]},
        {"name": "upper", "keyID": "SITE.COM", "list": ["第"]},
        {"name": "absent", "keyID": "nowhere", "list": ["行"]},
        {"name": "empty key", "keyID": "", "list": ["行"]}]})");
    QStringList lines = book(7);
    QTemporaryDir dir;
    AdPassOptions o;
    o.junk.enabled = false;   // the rules alone: SITE.COM would go by its shape
    o.saveAD = true;
    o.workDir = dir.path();
    o.bookName = "书";
    EXPECT_EQ(AutoKillAD(lines, doc, o), "已经处理广告行数量：7");
    EXPECT_EQ(lines[3], "第3行  SITE.COM ");
    // Progress goes to the sink, starting at 0% and reaching 86% on this seven-line book.
    EXPECT_EQ(sink.Texts().front(), "正在检索并处理AD0%  ");
    EXPECT_TRUE(sink.Texts().contains("正在检索并处理AD86%  "));

    QFile log(dir.filePath("书.adlog.txt"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray bytes = log.readAll();
    ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));   // UTF-8, marked for editors
    const QString text = QString::fromUtf8(bytes.mid(3));
    // Each log entry gives the line number counted from 1, the original line, then the cuts in set
    // order (水印 before 正文). Every log line ends with CR LF.
    EXPECT_TRUE(text.startsWith("==行号：1\r\n==原文：第0行 正文 SITE.COM 水印\r\n==Del：\t水印\t正文\r\n"));
    EXPECT_TRUE(text.endsWith("\r\n"));

    // Off, too short, no document, or no set applies: nothing happens.
    QStringList untouched = book(7);
    AdPassOptions off = o;
    off.autoDelAd = false;
    EXPECT_TRUE(AutoKillAD(untouched, doc, off).isEmpty());
    // A four-line book is refused while seven lines are processed. Neither book changes.
    QStringList four = book(4);
    EXPECT_TRUE(AutoKillAD(four, doc, o).isEmpty());
    EXPECT_TRUE(AutoKillAD(untouched, nullptr, o).isEmpty());
    EXPECT_EQ(untouched, book(7));
    EXPECT_EQ(four, book(4));

    // Applying rules that hit nothing: an empty log and no summary.
    QTemporaryDir other;
    AdPassOptions quiet = o;
    quiet.workDir = other.path();
    QStringList plain = book(7);
    EXPECT_TRUE(AutoKillAD(plain, document(R"({"list":[{"keyID":"site.com","list":["不存在"]}]})"), quiet).isEmpty());
    // With saveAD on, the log file is still created. It holds only the three-byte UTF-8 mark.
    EXPECT_EQ(QFileInfo(other.filePath("书.adlog.txt")).size(), 3);   // the byte-order mark alone
}

TEST(AdPass, TheLogHasItsOwnNameAndNeverGoesThroughALink)
{
    QTemporaryDir dir;
    const QString outside = dir.filePath("outside");
    QDir().mkpath(outside);
    QDir().mkpath(dir.filePath("out"));
    writeBytes(outside + "/target.txt", "not the log's to change");
    writeBytes(dir.filePath("out/书.txt"), "the book itself");
    const struct {
        const char *what;
        bool linkAtLogName;
    } cases[] = {{"the book's own name is left alone", false}, {"a link at the log's name", true}};
    for (const auto &c : cases) {
        // Each case starts with no log from the previous run.
        QFile::remove(dir.filePath("out/书.adlog.txt"));
        if (c.linkAtLogName)
            ASSERT_TRUE(QFile::link(outside + "/target.txt", dir.filePath("out/书.adlog.txt")));
        QStringList lines = book(7);
        AdPassOptions o;
        o.junk.enabled = false;
        o.saveAD = true;
        o.workDir = dir.filePath("out");
        o.bookName = "书";
        // The log goes to "<bookName>.adlog.txt" in workDir, beside the book, which stays
        // untouched. A symbolic link at that name is replaced by a plain file, and the link's
        // target keeps its bytes.
        o.sourcePath = dir.filePath("out/书.txt");
        EXPECT_EQ(AutoKillAD(lines, document(R"({"list":[{"keyID":"site.com","list":["水印"]}]})"), o),
                  "已经处理广告行数量：7") << c.what;
        EXPECT_EQ(fileBytes(dir.filePath("out/书.txt")), "the book itself") << c.what;
        EXPECT_EQ(fileBytes(outside + "/target.txt"), "not the log's to change") << c.what;
        const QFileInfo log(dir.filePath("out/书.adlog.txt"));
        EXPECT_FALSE(log.isSymLink()) << c.what;
        EXPECT_TRUE(fileBytes(log.filePath()).startsWith("\xEF\xBB\xBF==行号：1\r\n")) << c.what;
    }
}

TEST(RuleList, DocumentsOfEveryShape)
{
    // Text that is not JSON, and a JSON array, give no document.
    EXPECT_FALSE(ParseRuleList("not json"));
    EXPECT_FALSE(ParseRuleList("[1, 2]"));
    const RuleListDocument odd = document(R"({"uptime": " 2026-01-01 ", "list": [
        {"name": 5, "keyID": 7, "list": "x"},
        {"name": "ok", "keyID": "k", "list": [1, " a ", null, "b"]},
        "not an object"]})");
    const QList<RuleSet> sets = RuleSetsOf(odd);
    // Entries of the wrong type still count as sets but come out empty, so the non-object entry
    // makes three. Non-string rules are dropped, string rules are trimmed, and uptime is trimmed
    // into the version.
    ASSERT_EQ(sets.size(), 3);
    EXPECT_TRUE(sets[0].name.isEmpty() && sets[0].keyID.isEmpty() && sets[0].rules.isEmpty());
    EXPECT_EQ(sets[1].rules, (QStringList{"a", "b"}));
    EXPECT_EQ(RuleListVersion(odd), "2026-01-01");
    // A "list" that is not an array gives no sets, and so does a null document.
    EXPECT_TRUE(RuleSetsOf(document(R"({"list": {"a": 1}})")).isEmpty());
    EXPECT_TRUE(RuleSetsOf(nullptr).isEmpty());
}

TEST(RuleList, LocalFileAndTheWorkbenchChoice)
{
    SettingsFolder folder;
    // net=0 keeps the list local, so LoadADList reads the file beside the program.
    writeBytes(SettingsPath(), "[Killad]\nnet=0\n");
    const QString list = ExecutableFolder() + "ADList.txt";   // the build's own starter list
    ASSERT_TRUE(QFile::exists(list));
    SetADList(nullptr);
    // LoadADList reads ADList.txt beside the program.
    LoadADList();
    ASSERT_TRUE(ADList());
    // RefreshRuleSets labels the built-in list and selects set 0. An index past the end picks
    // nothing.
    const RuleSetChoice choice = RefreshRuleSets();
    EXPECT_TRUE(choice.loaded);
    EXPECT_EQ(choice.versionLabel, "规则版本:" + RuleListVersion(ADList()) + "（内置）");
    EXPECT_GE(choice.names.size(), 2);
    EXPECT_EQ(choice.selected, 0);
    EXPECT_EQ(PickRuleSet(0), RuleSetsOf(ADList()).front().rules);
    EXPECT_TRUE(PickRuleSet(99).isEmpty());

    // The three encodings a rule list file may have.
    QTemporaryDir dir;
    const QString json = R"({"list":[{"name":"书网","keyID":"k","list":[" 书网*c "]}]})";
    // The same JSON is written in GB18030 without a mark, UTF-8 with and without a BOM, and
    // UTF-16LE with a BOM. All four must read alike, with " 书网*c " trimmed.
    QStringEncoder gbk("GB18030"), u16(QStringConverter::Utf16LE);
    writeBytes(dir.filePath("gbk.txt"), gbk.encode(json));
    writeBytes(dir.filePath("utf8.txt"), "\xEF\xBB\xBF" + json.toUtf8());
    writeBytes(dir.filePath("utf8-plain.txt"), json.toUtf8());   // JSON's own encoding, no mark
    writeBytes(dir.filePath("utf16.txt"), QByteArray("\xFF\xFE") + QByteArray(u16.encode(json)));
    for (const char *name : {"gbk.txt", "utf8.txt", "utf8-plain.txt", "utf16.txt"}) {
        const QList<RuleSet> sets = RuleSetsOf(ParseRuleList(ReadRuleListFile(dir.filePath(name))));
        ASSERT_EQ(sets.size(), 1) << name;
        EXPECT_EQ(sets[0].name, "书网") << name;
        EXPECT_EQ(sets[0].rules, QStringList{"书网*c"}) << name;
    }
    // The global list is cleared so that later tests load their own.
    SetADList(nullptr);
}

namespace {

// The site banner of 西游记 and the tag of 水浒传, on their own lines and
// glued to the last paragraph, go; the story stays.
void removeSiteBanners(QString (*path)(const char *))
{
    const RuleListDocument rules = document(R"({"list": [
        {"name": "xstt5", "keyID": "xstt5.com", "list": ["*xstt5.com*"]},
        {"name": "tianya", "keyID": "tianyabook.com", "list": ["天涯在线书库《www.tianyabook.com》"]}]})");
    // The same sets with capitals in their keys. Those keys match nothing, so no set applies.
    const RuleListDocument upper = document(R"({"list": [
        {"name": "xstt5", "keyID": "XSTT5.com", "list": ["*xstt5.com*"]},
        {"name": "tianya", "keyID": "TIANYABOOK.COM", "list": ["天涯在线书库《www.tianyabook.com》"]}]})");
    for (const char *file : {"xiyouji_utf8bom.txt", "shuihuzhuan_utf8_arabic_hui.txt"}) {
        CurParm.BookPram.BookPath = path(file);
        ASSERT_NE(LoadTxtAuto(), LoadMode::None) << file;
        const QStringList before = BookLines;
        QStringList lines = before;
        const QString summary = AutoKillAD(lines, rules, {});
        QStringList changed;
        QStringList decoded;   // lines whose only change is a character reference turned into its character
        for (int i = 0; i < lines.size(); ++i) {
            if (lines[i] == before[i])
                continue;
            // A line counts as decoded only when turning "&quot;" into a quotation mark is its
            // whole difference. Every other change is recorded as "index:new text" and compared
            // exactly.
            if (before[i].contains("&quot;") && !lines[i].contains("&quot;") &&
                QString(before[i]).replace("&quot;", "\"") == lines[i])
                decoded << QString::number(i);
            else
                changed << QString::number(i) + ":" + lines[i];
        }
        if (QByteArray(file).startsWith("xiyouji")) {
            // The banner lines go whole; the story is untouched.
            EXPECT_EQ(summary, "已经处理广告行数量：2") << file;
            EXPECT_EQ(changed, (QStringList{"1:", QString::number(before.size() - 1) + ":"})) << changed.join("\n").toStdString();
            EXPECT_TRUE(decoded.isEmpty());
        } else {
            // The book's own "&quot;" left over from a web page reads as the
            // quotation mark it stands for; nothing else of the story changes.
            EXPECT_EQ(summary, QStringLiteral("已经处理广告行数量：%1").arg(2 + decoded.size())) << file;
            EXPECT_EQ(changed, (QStringList{"0:", QString::number(before.size() - 1) + ":    千古蓼埋玉地，落花啼鸟总关愁。"}));
        }
        // Keys that match nothing apply no set: at most the references are
        // decoded (the detectors of junk by its shape are off here).
        QStringList same = before;
        AdPassOptions rulesOnly;
        rulesOnly.junk.enabled = false;
        AutoKillAD(same, upper, rulesOnly);
        for (int i = 0; i < same.size(); ++i)
            if (same[i] != before[i])
                EXPECT_EQ(same[i], QString(before[i]).replace("&quot;", "\"")) << file << " line " << i;
    }
    // The globals that the loader filled are reset for later tests.
    BookLines.clear();
    CurParm = MobiParm();
}

} // namespace

TEST(AdPass, SiteBannersInExcerpts)
{
    removeSiteBanners(dataPath);
}

TEST(AdPassCorpus, SiteBannersAndWatermarks)
{
    // Without the corpus the test is skipped rather than failed.
    if (!haveCorpus())
        GTEST_SKIP() << kNoCorpus;
    removeSiteBanners(corpusPath);
}

TEST(StarterRuleList, TakesSiteMarksAndLeavesTheStory)
{
    bool exists = false;
    // exists reports whether the starter file was found, which is separate from whether it parsed.
    const RuleListDocument starter = ParseRuleList(ReadRuleListFile(ExecutableFolder() + "ADList.txt", &exists));
    ASSERT_TRUE(exists && starter);
    const struct {
        const char *line;
        const char *after;
    } cases[] = {
        // Brackets are taken only when they hold the address (the address
        // with its site words goes by its shape).
        {"【系统提示：获得宝物】他笑了。请访问www.example.com", "【系统提示：获得宝物】他笑了。"},
        {"他笑了。【www.example.com】", "他笑了。"},
        {"他笑了。（www.example.com）下一句", "他笑了。下一句"},
        {"[www奇qisuu书com网]他推开门。", "他推开门。"},
        {"他推开门。wＷw.QiＳuu.cＯm", "他推开门。"},
        {"更多精彩，更多好书，尽在www.517z.com", ""},
        {"最后一段。请记住本书首发域名：biqukan.com。笔趣阁手机版阅读网址：m.biqukan.com", "最后一段。"},
        {"他想起了www这个词。", "他想起了www这个词。"},
    };
    for (const auto &c : cases) {
        QStringList lines;
        for (int k = 0; k < 12; ++k)
            lines << QStringLiteral("第%1章 正文的一行。").arg(k);
        lines[5] = QString::fromUtf8(c.line);
        AdPassOptions o;
        AutoKillAD(lines, starter, o);
        EXPECT_EQ(lines[5], QString::fromUtf8(c.after)) << c.line;
        EXPECT_EQ(lines[4], "第4章 正文的一行。");
    }
}

TEST(AdWorkbench, SearchEditDropApply)
{
    RecordingSink sink;
    QStringList book;
    for (int i = 0; i < 8; ++i)
        book << QStringLiteral("第%1行的正文。").arg(i);
    book[0] += "书网广告c";
    book[5] += "书网又一个c";

    // Blank rules are ignored. Each hit carries its line index, the line's new text and the
    // removed text preceded by a tab.
    const QList<ADPa> hits = SearchAdHits(book, {"书网*c", "  ", ""});
    ASSERT_EQ(hits.size(), 2);
    EXPECT_EQ(hits[0].line, 0);
    EXPECT_EQ(hits[1].line, 5);
    EXPECT_EQ(hits[1].NewStr, "第5行的正文。");
    EXPECT_EQ(hits[1].ADStr, "\t书网又一个c");
    EXPECT_EQ(book[5], "第5行的正文。书网又一个c");   // the search only reads
    EXPECT_EQ(sink.Texts().front(), "正在检索0% / 0");
    EXPECT_EQ(sink.Texts().last(), "共查询到 2 条信息，正在格式显示");

    // A hand edit is trimmed; a dropped hit leaves its line alone.
    QList<ADPa> rows = hits;
    // ManualEditText trims the hand edit. Dropping hit 0 leaves book[0] as it was, and a second
    // apply writes the same NewStr again.
    rows[1].NewStr = ManualEditText("  abc  ");
    QList<ADPa> dropped = rows;
    dropped.removeAt(0);
    ApplyAdHits(book, dropped);
    EXPECT_EQ(book[5], "abc");
    EXPECT_EQ(book[0], "第0行的正文。书网广告c");
    ApplyAdHits(book, dropped);   // applying again writes the same text
    EXPECT_EQ(book[5], "abc");
    EXPECT_EQ(sink.Texts().last(), "正在处理0%");

    // An empty book has no hits.
    EXPECT_TRUE(SearchAdHits({}, {"x"}).isEmpty());
}

namespace {

// Every rule of the list tried in turn on what the earlier ones left: the
// meaning of a rule list, with no search picking the rules first.
ADParm oneRuleAtATime(const QStringList &rules, const QString &line)
{
    ADParm result;
    result.Oldstr = line;
    QString cur = line;
    for (const QString &rule : rules) {
        // Blank rules, after TrimLow, are skipped as ADLineMatch skips them.
        if (TrimLow(rule).isEmpty())
            continue;
        const ADParm r = ADRuleMatch(rule, cur);
        if (!r.OKEY)
            continue;
        result.OKEY = true;
        result.ADstr += QLatin1Char('\t') + r.ADstr;
        cur = r.NewStr;
    }
    // NewStr is set only on a hit, matching the empty NewStr that a miss gives.
    if (result.OKEY)
        result.NewStr = cur;
    return result;
}

// Answers how many lines the rules hit.
int expectSameAsOneRuleAtATime(const QStringList &rules, const QStringList &lines)
{
    int hits = 0;
    // The list is built once and reused for every line. Each field must equal the reference's, and
    // Oldstr must be the input line.
    const AdRuleList list(rules);
    for (const QString &line : lines) {
        const ADParm want = oneRuleAtATime(rules, line);
        const ADParm got = list.Match(line);
        EXPECT_EQ(got.OKEY, want.OKEY) << line.toStdString();
        EXPECT_EQ(got.NewStr, want.NewStr) << line.toStdString();
        EXPECT_EQ(got.ADstr, want.ADstr) << line.toStdString();
        EXPECT_EQ(got.Oldstr, line);
        hits += want.OKEY;
    }
    return hits;
}

} // namespace

// The rule list picks the rules worth trying with one scan of the line; the
// results are those of trying every rule.
TEST(AdRuleList, PicksTheSameHitsAsTryingEveryRule)
{
    // Every rule form appears, including supplementary characters such as 𠀀 and rules whose words
    // overlap ("广告x", "告x尾", "ab", "bcd").
    const QStringList rules{
        "abc", "ＡＢ", "广告", " 书网*c ", "a*c", "a*b*c", "*广告*", "*完", "看*", "*", "**", "|", "||", "|,|",
        "|【[|广告", "|【|】|", "|（(|第|个|", "第|章", "x|y", "|xy", "|z, w|", "d*", "ab", "bcd", "b*d",
        "𠀀*𠀁", "|𠀀𠀁|尾|", "CD", "广告x", "告x尾"};
    const QStringList lines{
        "xxABCyyabc", "ab", "前书网广告c后", "xa1cya1c", "c..a", "a..c", "正文广告x尾巴y", "第一章完。正文",
        "正文看本书", "正文【新广告】", "（第3个）", "(第三个", "第一章 标题", "   ", "", "a", "AbCd", "xyz",
        "z w", "w", "前𠀀中𠀁后", "𠀁尾𠀀尾", "abcd", "广告xX尾", "ab广告cd", "a广告bcd"};
    // At least 15 lines hit, so the comparison does not pass on misses alone.
    EXPECT_GE(expectSameAsOneRuleAtATime(rules, lines), 15);
    // One rule at a time, so that each rule's own picking is seen too.
    for (const QString &rule : rules)
        expectSameAsOneRuleAtATime({rule}, lines);
    // A hit that joins the words of a later rule.
    expectSameAsOneRuleAtATime({"广告", "ab", "bc"}, {"a广告bc", "a广告b"});
}

TEST(AdRuleList, PicksTheSameHitsOnTheExcerpts)
{
    const QStringList rules{"*xstt5.com*", "天涯在线书库《www.tianyabook.com》", "行者", "|【（|道|了|",
                            "却说*道", "|。|", "宋江*", "*曰", "|“|说|”|", "西游", "a*b"};
    for (const char *file : {"xiyouji_utf8bom.txt", "shuihuzhuan_utf8_arabic_hui.txt", "hongloumeng_utf8_crlf.txt",
                             "sanguoyanyi_utf8_zhengwen_prefix.txt"}) {
        CurParm.BookPram.BookPath = dataPath(file);
        ASSERT_NE(LoadTxtAuto(), LoadMode::None) << file;
        // Each excerpt must give at least 20 hits, so real text exercises the list.
        EXPECT_GE(expectSameAsOneRuleAtATime(rules, BookLines), 20) << file;
    }
    // The globals that the loader filled are reset for later tests.
    BookLines.clear();
    CurParm = MobiParm();
}

namespace {

// The sets whose key word the whole book holds, searched as one text with
// CR LF after each line and its ASCII letters lowered.
QStringList keysFoundInWholeText(const QStringList &lines, const QList<RuleSet> &sets)
{
    QString text;
    // CR LF follows every line, including the last, so keys may span line ends.
    for (const QString &l : lines)
        text += l + "\r\n";
    // Only ASCII A to Z are lowered. Full-width letters keep their case.
    for (QChar &c : text)
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + 32);
    QStringList rules;
    for (const RuleSet &set : sets) {
        bool upper = false;
        for (QChar c : set.keyID)
            upper = upper || (c >= u'A' && c <= u'Z');
        // A set applies only when its key is non-empty, has no capital, and occurs in the lowered
        // text.
        if (!set.keyID.isEmpty() && !upper && text.contains(set.keyID))
            rules += set.rules;
    }
    return rules;
}

} // namespace

TEST(AdPass, KeyWordsFoundLineByLineAsInTheWholeText)
{
    const QStringList lines{"第一行 Www.Site.COM 水印", "ab", "cd", "", "xa", "aBc", "尾"};
    // The keys cross line ends ("b\r\nc" spans "ab" and "cd"), include a blank line ("\r\n\r\n"),
    // or are a lone "\n", or have mixed case ("Site", which never applies). "zz" occurs nowhere,
    // and the empty key never applies.
    const char *keys[] = {"www.site.com", "site.com 水", "Site", "b\r\nc", "\r\n\r\n", "a\r\nab", "尾\r\n", "abc",
                          "ab\r\ncd\r\n\r\nx", "zz", "c", "水印\r\nab", "e.co", "ba", "\n", ""};
    QJsonArray list;
    for (const char *key : keys)
        list.append(QJsonObject{{"keyID", QString::fromUtf8(key)},
                                {"list", QJsonArray{QStringLiteral("规则") + QString::fromUtf8(key)}}});
    // The document is built straight from a JSON object, bypassing the parser, so the keys keep
    // their exact characters.
    const RuleListDocument doc = std::make_shared<const QJsonObject>(QJsonObject{{"list", list}});
    const QStringList want = keysFoundInWholeText(lines, RuleSetsOf(doc));
    // CollectAdRules works line by line but must give the same rules, in the same order, as the
    // whole-text search.
    EXPECT_EQ(CollectAdRules(lines, doc), want);
    EXPECT_GE(want.size(), 8);   // most of the table applies
    EXPECT_FALSE(want.contains("规则zz"));
}
