/*
 * Gathers the junk detectors into one cleaning pass over a book, along with the settings that
 * switch them on or off. JunkOptions comes from the settings and decides which detectors run. A
 * JunkCleaner is built from the book's lines first, and its constructor learns whole lines that
 * repeat across the book. Clean is then called once per line. It removes learned lines outright
 * and strips glued site names. Each remaining detector runs only if a single scan of the line
 * found its trigger words or character marks. Every removed piece is recorded as a JunkCut.
 */
#include "text/junk/junk_pass.h"

#include "model/settings.h"
#include "text/junk/addresses.h"
#include "text/junk/author_pleas.h"
#include "text/junk/page_marks.h"
#include "text/junk/repeated_lines.h"
#include "text/junk/site_words.h"

#include <QRegularExpression>

#include <array>

namespace {

// The ids are the values settings, the command line and JunkCut::detector use; they are also the
// keys IsOn and ParseJunkDetectorList compare.
const QString kAddress = QStringLiteral("address");
const QString kSiteWords = QStringLiteral("site-words");
const QString kPageMarks = QStringLiteral("page-marks");
const QString kAuthorNotes = QStringLiteral("author-notes");
const QString kRepeated = QStringLiteral("repeated-lines");

} // namespace

const QList<JunkDetectorInfo> &JunkDetectors()
{
    // The order here is the order ParseJunkDetectorList tries the detectors and the order any
    // listing of JunkDetectors shows them.
    static const QList<JunkDetectorInfo> list{
        {kAddress, QStringLiteral("网址")},
        {kSiteWords, QStringLiteral("网站用语")},
        {kPageMarks, QStringLiteral("翻页导航")},
        {kAuthorNotes, QStringLiteral("作者求票")},
        {kRepeated, QStringLiteral("重复口号")},
    };
    return list;
}

QString JunkDetectorLabel(const QString &id)
{
    // For example, "address" gives "网址（address）". An id that names no detector is returned
    // unchanged.
    for (const JunkDetectorInfo &d : JunkDetectors())
        if (d.id == id)
            return QStringLiteral("%1（%2）").arg(d.name, d.id);
    return id;
}

bool JunkOptions::IsOn(const QString &id) const
{
    // The master switch and the off list win over everything. author-notes is also off whenever
    // keepAuthorNotes is set, even if JunkOff does not list it.
    if (!enabled || off.contains(id))
        return false;
    return !(keepAuthorNotes && id == kAuthorNotes);
}

QStringList ParseJunkDetectorList(const QString &text, QStringList *unknown)
{
    QStringList ids;
    // A list may be split by ASCII comma, slash, bar or whitespace, and by the full-width comma or
    // the enumeration comma. Runs of separators count as one, and empty words are skipped.
    static const QRegularExpression separators(QStringLiteral("[,/|\\s，、]+"));
    for (const QString &word : text.split(separators, Qt::SkipEmptyParts)) {
        bool known = false;
        for (const JunkDetectorInfo &d : JunkDetectors())
            if (word.compare(d.id, Qt::CaseInsensitive) == 0 || word == d.name) {
                ids << d.id;
                known = true;
            }
        // Only words that matched no detector are reported, and only when the caller passed a
        // list.
        if (!known && unknown)
            *unknown << word;
    }
    return ids;
}

// Every detector is on unless the settings switch it off.
const QString kJunkOffByDefault;

JunkOptions JunkOptionsFromSettings()
{
    const IniFile ini(SettingsPath());
    JunkOptions o;
    // Both keys are read from the [system] section. Words in JunkOff that name no detector are
    // dropped silently.
    o.keepAuthorNotes = ini.ReadBool(u"system", u"KeepAuthorNotes", false);
    o.off = ParseJunkDetectorList(ini.ReadString(u"system", u"JunkOff", kJunkOffByDefault));
    return o;
}

bool SetJunkDetectorOn(const QString &id, bool on)
{
    const IniFile ini(SettingsPath());
    // Turning author-notes off sets only KeepAuthorNotes and leaves JunkOff untouched.
    if (id == kAuthorNotes && !on)
        return ini.WriteBool(u"system", u"KeepAuthorNotes", true);
    // The current list is rewritten with the id removed, and added back once if it is being turned
    // off. Turning a detector on or off twice therefore never leaves a duplicate.
    QStringList off = ParseJunkDetectorList(ini.ReadString(u"system", u"JunkOff", kJunkOffByDefault));
    off.removeAll(id);
    if (!on)
        off << id;
    bool ok = ini.WriteString(u"system", u"JunkOff", off.join(QLatin1Char(',')));
    // Turning author-notes on also clears KeepAuthorNotes, because IsOn treats that flag as off.
    // The write comes before "&& ok" so it happens even if the JunkOff write failed.
    if (id == kAuthorNotes && on)
        ok = ini.WriteBool(u"system", u"KeepAuthorNotes", false) && ok;
    return ok;
}

QString JunkCutsText(const QList<JunkCut> &cuts)
{
    QString text;
    for (const JunkCut &cut : cuts)
        text += QStringLiteral("\t[%1]%2").arg(cut.detector, cut.text);
    return text;
}

// Learning runs only for detectors that are on. With repeated-lines off, slogans_ stays empty and
// Clean never matches a slogan.
JunkCleaner::JunkCleaner(const QStringList &lines, const JunkOptions &options)
    : options_(options)
{
    if (options_.IsOn(kRepeated))
        slogans_ = junk::LearnRepeatedLines(lines);
    if (options_.IsOn(kSiteWords))
        gluedNames_ = junk::LearnGluedSiteNames(lines);
    if (options_.IsOn(kAuthorNotes))
        chapterEndNotes_ = junk::LearnChapterEndNotes(lines);
    // Continuation headers and framed banners share one set, and both are cut under page-marks.
    if (options_.IsOn(kPageMarks)) {
        pageHeaders_ = junk::LearnPageContinuations(lines);
        pageHeaders_.unite(junk::LearnFramedBanners(lines));
    }
    // Only the three whole-line tables go into learnedHashes_. Glued names are searched inside
    // lines, so they are not hashed.
    for (auto it = slogans_.cbegin(); it != slogans_.cend(); ++it)
        learnedHashes_.insert(qHash(it.key()));
    for (const QString &key : std::as_const(pageHeaders_))
        learnedHashes_.insert(qHash(key));
    for (const QString &key : std::as_const(chapterEndNotes_))
        learnedHashes_.insert(qHash(key));
}

namespace {

// One bit per trigger group. Scan ORs together the bits of the words it finds, so a line can raise
// several at once.
enum Trigger : quint32 { kPageWords = 1, kSiteTrigger = 2, kPleaWords = 4 };

// Words without one of which a detector finds nothing in a line: most
// lines of a book hold none, and are passed over after one scan.
const junk::TriggerWords &triggers()
{
    // A word can sit in more than one group, such as 书签 or 更新. Add then stores one entry per
    // group, each carrying its own bit.
    static const junk::TriggerWords words = [] {
        junk::TriggerWords t;
        for (const char16_t *w : {u"一页", u"一頁", u"目录", u"目　录", u"目錄", u"书签", u"書簽", u"一章", u"一节", u"一節", u"顶部",
                                  u"首页", u"尾页", u"书架", u"推荐本书", u"投推荐票", u"返回", u"分节", u"分節", u"->",
                                  u">>", u"»", u"→", u"＞＞", u"内容开始", u"内容结束", u"正文开始", u"正文结束", u"本章",
                                  u"未完待", u"内容加载", u"內容開始", u"<!--"})
            t.Add(w, kPageWords);
        for (const char16_t *w : {u"下载", u"下載", u"小说", u"小說", u"首发", u"好书", u"章节", u"手机", u"本站", u"网址",
                                  u"域名", u"弹窗", u"浏览器", u"门户", u"书屋", u"电子书", u"乱码", u"错字", u"手打",
                                  u"阅读", u"閱讀", u"文字版", u"网盘", u"客户端", u"书签", u"精校", u"首页", u"广告",
                                  u"最快", u"网页", u"中文网", u"文学网", u"书城", u"书库", u"书吧", u"记住", u"記住",
                                  u"全文字", u"纯文字", u"无错", u"地址", u"发布页", u"谷歌", u"全本", u"完本", u"书友",
                                  u"读者群", u"公众号", u"二维码", u"搜索", u"转码", u"访问", u"訪問", u"欢迎", u"歡迎",
                                  u"求书", u"书荒", u"签约", u"本书", u"本文由", u"收集", u"整理", u"仅供", u"版权",
                                  u"书香", u"天堂", u"防盗", u"盗版", u"正版", u"严禁", u"转载", u"授权", u"更新",
                                  u"网友", u"作品", u"互联网", u"看书", u"文库"})
            t.Add(w, kSiteTrigger);
        for (const char16_t *w : {u"求", u"票", u"订阅", u"打赏", u"收藏", u"推荐", u"推薦", u"更新", u"一更", u"二更",
                                  u"两更", u"三更", u"四更", u"五更", u"十更", u"已更", u"加更", u"断更", u"双更", u"存稿",
                                  u"请假", u"码字", u"上架", u"群", u"公众号", u"微信", u"微博", u"作者", u"章",
                                  u"ps", u"PS", u"Ps", u"ＰＳ", u"ｐｓ", u"单章",
                                  u"字数", u"章节", u"盟主", u"冲榜", u"保底", u"谢谢", u"感谢", u"多谢"})
            t.Add(w, kPleaWords);
        return t;
    }();
    return words;
}

// These flags are filled by scanLine, and Clean uses them alongside the trigger bits to decide
// which detectors are worth running.
struct LineMarks {
    bool letters = false;      // a Latin letter of any width (or a look-alike)
    bool brackets = false;
    bool decoration = false;
    bool box = false;          // box drawing
    bool code = false;         // opens with a character of a script
};

enum MarkBits : quint8 { kLetterMark = 1, kBracketMark = 2, kDecorationMark = 4, kBoxMark = 8 };

// What each unit tells of a line, in one table: the pass ORs the entries of
// a line's units.
const quint8 *markTable()
{
    // One entry for every UTF-16 unit, built once. Each non-ASCII range is tested before the
    // bracket and decoration tests, so a unit gets at most one mark.
    static const std::array<quint8, 65536> table = [] {
        std::array<quint8, 65536> t{};
        for (uint u = 0; u < 65536; ++u) {
            const char16_t c = char16_t(u);
            quint8 m = 0;
            if (c < 0x80) {
                // Setting bit 0x20 folds ASCII upper case onto lower case. For example, 'A' (0x41)
                // becomes 0x61, which is 'a'.
                if ((c | 0x20) >= u'a' && (c | 0x20) <= u'z')
                    m = kLetterMark;
                else if (c == u'(' || c == u'[' || c == u'<' || c == u'{')
                    m = kBracketMark;
                else if (junk::IsDecoration(c))
                    m = kDecorationMark;
            } else if ((c >= 0xFF21 && c <= 0xFF5A) || (c >= 0x0400 && c <= 0x04FF) || (c >= 0x0391 && c <= 0x03C9)) {
                // Full-width Latin, Cyrillic and Greek units count as letters, because look-alike
                // watermarks are built from them.
                m = kLetterMark;
            } else if (c >= 0x2500 && c <= 0x257F) {
                m = kBoxMark;
            } else if (junk::IsOpenBracket(c)) {
                m = kBracketMark;
            } else if (junk::IsDecoration(c)) {
                m = kDecorationMark;
            }
            t[u] = m;
        }
        return t;
    }();
    return table.data();
}

// The words and the marks of a line, in one pass.
quint32 scanLine(QStringView line, LineMarks *m)
{
    const char16_t *d = line.utf16();
    const qsizetype n = line.size();
    qsizetype i = 0;
    while (i < n && junk::IsBlank(d[i]))
        ++i;
    // A line that opens with an ASCII character other than a digit: code.
    m->code = i < n && d[i] < 0x80 && !(d[i] >= u'0' && d[i] <= u'9');
    quint8 bits = 0;
    // The trigger words and the per-unit marks come from the same single walk over the line.
    const quint32 words = triggers().Scan(line, markTable(), &bits);
    m->letters = bits & kLetterMark;
    m->brackets = bits & kBracketMark;
    m->decoration = bits & kDecorationMark;
    m->box = bits & kBoxMark;
    return words;
}

} // namespace

// Returns true and fills out only when something was cut. On false, out is left untouched, and
// cuts may still have been appended to only when true is returned.
bool JunkCleaner::Clean(const QString &line, QString *out, QList<JunkCut> *cuts) const
{
    if (!options_.enabled)
        return false;
    // The hash check avoids building a string for most lines. A hash hit is then confirmed against
    // the real sets, so a collision falls through to the ordinary detectors.
    if (!learnedHashes_.isEmpty()) {
        const QStringView key = junk::RepeatedLineKeyView(line);
        if (learnedHashes_.contains(qHash(key))) {
            const QString k = key.toString();
            // If a line is in more than one set, the first matching set in this order names the
            // cut.
            const QString *id = slogans_.contains(k) ? &kRepeated
                                : pageHeaders_.contains(k) ? &kPageMarks
                                : chapterEndNotes_.contains(k) ? &kAuthorNotes
                                : nullptr;
            if (id) {
                cuts->append({*id, k});
                out->clear();
                return true;
            }
        }
    }
    using Finder = QList<junk::Span> (*)(QStringView);
    // Each detector works on the text the earlier ones left behind. An entry's position must match
    // its position in worth[] below, because both arrays are walked with the same index k.
    static const std::pair<const QString *, Finder> detectors[] = {
        {&kPageMarks, &junk::FindPageMarks},
        {&kAddress, &junk::FindAddressJunk},
        {&kSiteWords, &junk::FindSiteWordJunk},
        {&kAuthorNotes, &junk::FindAuthorPleas},
    };
    QString cur = line;
    bool found = false;
    // Glued site names are removed first and are always tried when any were learned, with no
    // trigger test.
    if (!gluedNames_.isEmpty()) {
        const QList<junk::Span> spans = junk::FindGluedSiteNames(cur, gluedNames_);
        if (!spans.isEmpty()) {
            for (const junk::Span &s : spans)
                cuts->append({kSiteWords, cur.mid(s.from, s.to - s.from)});
            cur = junk::WithoutSpans(cur, spans);
            found = true;
        }
    }
    LineMarks marks;
    // The scan reads the original line, not what glued-name removal left.
    const quint32 words = scanLine(line, &marks);
    // A detector that cannot match without a trigger is skipped. For example, a line with no Latin
    // letter never runs the address finder.
    const bool worth[] = {
        (words & kPageWords) || marks.box || marks.code,
        marks.letters,
        (words & kSiteTrigger) || marks.brackets || marks.decoration || marks.letters,
        (words & kPleaWords) != 0,
    };
    int k = -1;
    for (const auto &[id, find] : detectors) {
        ++k;
        if (!worth[k] || !options_.IsOn(*id))
            continue;
        const QList<junk::Span> spans = find(cur);
        if (spans.isEmpty())
            continue;
        for (const junk::Span &s : spans)
            cuts->append({*id, cur.mid(s.from, s.to - s.from)});
        cur = junk::WithoutSpans(cur, spans);
        found = true;
    }
    if (!found)
        return false;
    // A line left with only blanks and punctuation becomes empty. Otherwise only trailing blanks
    // are trimmed, so leading indentation is kept.
    if (!junk::HasContent(cur)) {
        cur.clear();
    } else {
        qsizetype e = cur.size();
        while (e > 0 && junk::IsBlank(cur[e - 1].unicode()))
            --e;
        cur.truncate(e);
    }
    *out = cur;
    return true;
}
