#include "text/junk/author_pleas.h"

#include "text/junk/site_words.h"

namespace junk {

namespace {

// Words of pleas: strong ones are about the book's standing on its site
// (votes, subscriptions, extra chapters); the rest only fill a plea out.
const char16_t *const kStrong[] = {
    u"求收藏", u"求推荐", u"推荐票", u"月票", u"打赏", u"订阅", u"红票", u"粉红票", u"加更",
    u"盟主", u"票票", u"求票", u"首订", u"冲榜", u"新书期", u"保底", u"求订阅", u"求月票", u"求打赏",
    u"求点击", u"求支持", u"求鲜花", u"求包养", u"求评论", u"求书评", u"评价票", u"贵宾票", u"求粉红",
    u"推薦票", u"月票榜", u"新书榜", u"章推", u"求追读", u"追读", u"打榜", u"催更",
};
const char16_t *const kFill[] = {
    u"求", u"票", u"更", u"感谢", u"谢谢", u"多谢", u"书友", u"各位", u"大大", u"投", u"砸", u"支持",
    u"新书", u"上传", u"今天", u"今日", u"还有", u"晚上", u"稍后", u"补上", u"送上", u"奉上", u"章", u"继续",
    u"码字", u"拜求", u"跪求", u"恳求", u"兄弟们", u"朋友们", u"兄弟", u"朋友", u"大家", u"的", u"了", u"啊",
    u"哦", u"呀", u"吧", u"哈", u"么", u"嘛", u"啦", u"和", u"与", u"及", u"还", u"再", u"一下", u"一张", u"张",
    u"多多", u"可以", u"能", u"请", u"您", u"你们", u"手中", u"手里", u"每日", u"每天", u"准时", u"点击",
    u"鲜花", u"钻石", u"评论", u"书评", u"成绩", u"榜", u"新人", u"本书", u"此书", u"作者", u"第", u"一",
    u"二", u"三", u"四", u"五", u"六", u"七", u"八", u"九", u"十", u"爆发", u"万字", u"字", u"双倍", u"期间",
    u"订", u"赏", u"最后", u"一天", u"月底", u"月初", u"拜托", u"了", u"喜欢", u"记得", u"点个", u"个", u"赞",
    u"关注", u"收藏", u"推荐", u"投票", u"小弟", u"小女子", u"在下", u"谢", u"打赏的", u"童鞋", u"同学", u"亲们", u"亲", u"们",
};

int wordAt(QStringView text, qsizetype at, bool *strong)
{
    int best = 0;
    for (const char16_t *w : kStrong) {
        const QStringView t(w);
        if (t.size() > best && text.mid(at).startsWith(t)) {
            best = int(t.size());
            *strong = true;
        }
    }
    for (const char16_t *w : kFill) {
        const QStringView t(w);
        if (t.size() > best && text.mid(at).startsWith(t)) {
            best = int(t.size());
            *strong = false;
        }
    }
    return best;
}

struct Plea {
    int strong = 0, covered = 0, unknown = 0;
    bool story = false;
};

Plea score(QStringView text)
{
    Plea p;
    qsizetype i = 0;
    while (i < text.size()) {
        const char16_t c = text[i].unicode();
        if (IsStoryPronoun(c) || c == u'“' || c == u'”' || c == u'「' || c == u'」') {
            p.story = true;
            return p;
        }
        if (!IsContent(c)) {
            ++i;
            continue;
        }
        bool strong = false;
        if (const int len = wordAt(text, i, &strong)) {
            p.covered += len;
            p.strong += strong;
            i += len;
        } else if (IsAsciiAlnum(Fold(c))) {
            ++p.covered;
            ++i;
        } else {
            ++p.unknown;
            ++i;
        }
    }
    return p;
}

// 第三更, 第3更: an extra chapter announced.
bool numberedUpdate(QStringView text)
{
    for (qsizetype i = text.indexOf(u'第'); i >= 0; i = text.indexOf(u'第', i + 1)) {
        qsizetype j = i + 1;
        while (j < text.size() && j - i <= 3 &&
               (QStringView(u"一二三四五六七八九十两0123456789０１２３４５６７８９").contains(text[j])))
            ++j;
        if (j > i + 1 && j < text.size() && text[j] == u'更')
            return true;
    }
    return false;
}

bool hasQuote(QStringView text)
{
    for (QChar c : text)
        if (IsQuoteMark(c.unicode()))
            return true;
    return false;
}

bool hasPronoun(QStringView text)
{
    for (QChar c : text)
        if (IsStoryPronoun(c.unicode()))
            return true;
    return false;
}

int countOf(QStringView text, std::initializer_list<const char16_t *> words)
{
    int n = 0;
    for (const char16_t *w : words)
        for (qsizetype at = text.indexOf(QStringView(w)); at >= 0; at = text.indexOf(QStringView(w), at + 1))
            ++n;
    return n;
}

// Words of the book's standing on its site: votes, subscriptions, the
// launch of its paid chapters.
int standingWords(QStringView text)
{
    // 订阅, 打赏 and 保底 also stand in stories of streamers and shops: they
    // count only beside a word of votes.
    const int votes = countOf(text, {u"推荐票", u"月票", u"冲榜", u"首订", u"票票", u"求票", u"砸票", u"推薦票",
                                     u"新书期", u"钻石票", u"评价票", u"求订阅", u"求打赏", u"求收藏", u"求推荐"});
    return votes == 0 ? 0 : votes + countOf(text, {u"订阅", u"打赏", u"保底"});
}

// Words of the writing schedule: 两更, 已更新, 存稿, 请假 …
int scheduleWords(QStringView text)
{
    // Not 一更 二更 三更: the night watches of a story.
    return countOf(text, {u"两更", u"十更", u"已更", u"加更", u"断更", u"双更", u"存稿", u"请假", u"更新",
                          u"码字", u"上架", u"单章", u"字数", u"章节"});
}

int whenWords(QStringView text)
{
    return countOf(text, {u"今天", u"明天", u"今晚", u"晚上", u"下午", u"凌晨", u"稍后", u"这章", u"本章",
                          u"一章", u"两章", u"三章", u"下一章", u"抱歉", u"每日", u"每天", u"周一", u"月底"});
}

bool toReaders(QStringView text)
{
    return countOf(text, {u"大家", u"各位", u"兄弟们", u"兄弟姐妹", u"读者", u"书友", u"朋友们", u"求", u"抱歉", u"么么",
                          u"亲们", u"童鞋", u"同学们", u"老爷", u"拜托", u"谢谢", u"多谢", u"感谢"}) > 0;
}

// A line the author speaks to the readers: PS：…, 作者的话, a plea for
// votes, or a word on the schedule. Never dialogue or a heading.
bool authorLine(QStringView line)
{
    qsizetype a = 0;
    while (a < line.size() && IsBlank(line[a].unicode()))
        ++a;
    const QStringView t = line.mid(a);
    if (t.isEmpty())
        return false;
    const QString f = Folded(t.first(std::min<qsizetype>(t.size(), 6)));
    // PS：, ps1:, PS2：
    qsizetype after = 2;
    while (after < f.size() && f[after].isDigit())
        ++after;
    if ((f.startsWith(u"ps") && after < f.size() && (IsClauseMark(f[after].unicode()) || f[after] == u' ')) ||
        t.startsWith(u"作者的话") || t.startsWith(u"作者有话说"))
        return true;
    if (hasQuote(t) || hasPronoun(t) || LooksLikeHeading(t))
        return false;
    // The author speaks to the readers: 我, 大家, 各位 …
    // Long paragraphs are the author's essays, not a plea; the line must
    // speak to the readers.
    const int standing = standingWords(t);
    // 看的爽，请投推荐票！ : votes asked for, whoever is asked.
    if (standing >= 1 && t.size() <= 40 && t.contains(u'投'))
        return true;
    if (t.size() > 60 || !toReaders(t))
        return false;
    if (standing >= 2 || (standing >= 1 && t.size() <= 40))
        return true;
    return t.size() <= 40 && scheduleWords(t) >= 1 && whenWords(t) >= 1;
}

const char16_t *const kChannels[] = {
    u"微信公众号", u"公众号", u"微信号", u"微信", u"读者群", u"书友群", u"QQ群", u"qq群", u"ＱＱ群", u"群号",
    u"企鹅群", u"新浪微博", u"微博", u"粉丝群", u"VIP群", u"vip群", u"讨论群", u"交流群",
};
const char16_t *const kChannelLeads[] = {u"欢迎加入", u"欢迎关注", u"加入", u"关注", u"本书", u"作者", u"新建",
                                         u"新开", u"作者的", u"我的"};

// 公众号：…, 读者群：12345 from where it begins to the end of the line.
void findChannels(QStringView line, QList<Span> &out)
{
    qsizetype from = 0;
    while (from < line.size() && IsBlank(line[from].unicode()))
        ++from;
    // At the start of the line or of a sentence.
    for (qsizetype start = from; start < line.size();) {
        qsizetype p = start;
        for (const char16_t *lead : kChannelLeads)
            if (line.mid(p).startsWith(QStringView(lead))) {
                p += QStringView(lead).size();
                break;
            }
        for (const char16_t *ch : kChannels) {
            const QStringView c(ch);
            if (!line.mid(p).startsWith(c))
                continue;
            qsizetype v = p + c.size();
            while (v < line.size() && (IsBlank(line[v].unicode()) || line[v] == u'：' || line[v] == u':'))
                ++v;
            const QStringView value = line.mid(v, 24);
            bool marked = false;
            for (QChar x : value)
                marked = marked || IsAsciiAlnum(Fold(x.unicode())) || x == u'“' || x == u'「' || x == u'【' ||
                         x == u'《' || x == u'"';
            if (v > p + c.size() && marked)
                out.append({start, line.size()});
            break;
        }
        qsizetype next = start;
        while (next < line.size() && !IsSentenceEnd(line[next].unicode()))
            ++next;
        while (next < line.size() && (IsSentenceEnd(line[next].unicode()) || IsBlank(line[next].unicode())))
            ++next;
        start = next;
    }
}

void findBracketed(QStringView line, QList<Span> &out)
{
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char16_t c = line[i].unicode();
        if (c != u'（' && c != u'(' && c != u'【' && c != u'[' && c != u'〔' && c != u'［')
            continue;
        const qsizetype close = line.indexOf(QChar(ClosingOf(c)), i + 1);
        if (close < 0)
            continue;
        // A note as long as a paragraph only when it is the whole line.
        if (close - i > 80) {
            qsizetype a = 0, b = line.size();
            while (a < b && IsBlank(line[a].unicode()))
                ++a;
            while (b > a && IsBlank(line[b - 1].unicode()))
                --b;
            if (a != i || b != close + 1 || close - i > 400)
                continue;
        }
        const QStringView inside = line.mid(i + 1, close - i - 1);
        const Plea p = score(inside);
        const int strong = p.strong + (numberedUpdate(inside) ? 1 : 0);
        qsizetype after = close + 1;
        while (after < line.size() && IsBlank(line[after].unicode()))
            ++after;
        // A note that closes the paragraph: （今天就一章，明天三章。）
        const bool closing = after == line.size() && (i == 0 || !IsContent(line[i - 1].unicode()) ||
                                                     IsSentenceEnd(line[i - 1].unicode()));
        // A bracket that is the whole line: （还欠六章。） （今天就这一章，六千字。）
        const bool alone = closing && i == 0;
        const bool note = closing && !hasQuote(inside) &&
                          (standingWords(inside) >= 1 || (scheduleWords(inside) >= 1 && whenWords(inside) >= 1) ||
                           (whenWords(inside) >= 2 && (toReaders(inside) || alone)) ||
                           (alone && inside.size() <= 12 && (inside.contains(u"欠") || inside.contains(u"补")) &&
                            inside.contains(u'章'))) &&
                          (toReaders(inside) || !hasPronoun(inside));
        if (note || (!p.story && strong >= 1 && p.unknown < p.covered && (p.unknown <= 1 || p.covered >= 5)))
            out.append({i, close + 1});
        i = close;
    }
}

// A sentence of its own: 新书求收藏！求推荐！
void findSentences(QStringView line, QList<Span> &out)
{
    const qsizetype n = line.size();
    qsizetype from = 0;
    while (from < n) {
        while (from < n && IsBlank(line[from].unicode()))
            ++from;
        qsizetype to = from;
        while (to < n && !IsSentenceEnd(line[to].unicode()) && !IsBlank(line[to].unicode()))
            ++to;
        while (to < n && IsSentenceEnd(line[to].unicode()))
            ++to;
        if (to > from) {
            const QStringView s = line.mid(from, to - from);
            const Plea p = score(s);
            const int strong = p.strong + (numberedUpdate(s) ? 1 : 0);
            if (!p.story && !InsideQuotes(line, from, to) &&
                ((strong >= 2 && p.unknown <= 1) || (strong >= 1 && p.unknown == 0 && p.covered >= 3)))
                out.append(WithTrailingMarks(line, {from, to}));
        }
        from = to;
    }
}

} // namespace

QList<Span> FindAuthorPleas(QStringView line)
{
    QList<Span> out;
    bool maybe = false;
    for (QChar ch : line) {
        switch (ch.unicode()) {
        case u'求': case u'票': case u'藏': case u'赏': case u'订': case u'更': case u'群': case u'号': case u'博':
        case u'盟': case u'推': case u'榜': case u'读': case u's': case u'S': case u'ｓ': case u'Ｓ': case u'作':
        case u'存': case u'假': case u'架': case u'章': case u'谢':
            maybe = true;
            break;
        default:
            break;
        }
        if (maybe)
            break;
    }
    if (!maybe)
        return out;
    if (authorLine(line)) {
        out.append({0, line.size()});
        return out;
    }
    findBracketed(line, out);
    findChannels(line, out);
    if (!LooksLikeHeading(line))
        findSentences(line, out);
    return Merged(out);
}

namespace {

// Words of the author at work and of the day: a bracketed line under the
// last paragraph of a chapter holding them is the author's note.
bool chapterEndNote(QStringView inside)
{
    if (inside.isEmpty() || hasQuote(inside.first(1)))
        return false;
    // （第一卷恰同学少年终）, （全书完）: the end of a part, the story's own.
    if (inside.endsWith(u'终') || inside.endsWith(u'完') || inside.endsWith(u"完结"))
        return false;
    if (hasPronoun(inside) && !toReaders(inside))
        return false;
    const int work = countOf(inside, {u"更新", u"存稿", u"书评", u"读者", u"票", u"上架", u"订阅", u"请假", u"码字",
                                      u"两更", u"断更", u"加更", u"下一章", u"下章", u"这章", u"本章", u"上章", u"一章",
                                      u"两章", u"三章", u"字数", u"万字", u"千字", u"就到这里", u"明天见", u"后天见"});
    const int day = countOf(inside, {u"今天", u"明天", u"昨天", u"今晚", u"今日", u"晚上", u"大家", u"诸君", u"同学",
                                     u"朋友们", u"兄弟们", u"各位"});
    if (work >= 1)
        return day >= 1 || inside.size() <= 20;
    // Without a word of the work: the author's day told to the readers
    // (今天……大家明天见), in the first person.
    return day >= 2 && (inside.contains(u'我') || inside.contains(u'俺')) && toReaders(inside);
}

bool wholeBracket(QStringView line, QStringView *inside)
{
    qsizetype a = 0, b = line.size();
    while (a < b && IsBlank(line[a].unicode()))
        ++a;
    while (b > a && IsBlank(line[b - 1].unicode()))
        --b;
    // A short mark of the page after it: （明天见。）r1148
    qsizetype tail = b;
    while (tail > a && b - tail < 8 && IsAsciiAlnum(Fold(line[tail - 1].unicode())))
        --tail;
    if (tail < b && tail > a && b - tail < 8 && (line[tail - 1] == u'）' || line[tail - 1] == u')'))
        b = tail;
    if (b - a < 3)
        return false;
    const char16_t open = line[a].unicode();
    if ((open != u'（' && open != u'(') || line[b - 1].unicode() != ClosingOf(open))
        return false;
    *inside = line.mid(a + 1, b - a - 2);
    return !inside->contains(QChar(open));
}

} // namespace

QSet<QString> LearnChapterEndNotes(const QStringList &lines)
{
    QSet<QString> notes;
    const qsizetype n = lines.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QStringView line = lines[i];
        // Most lines are cleared by their first character.
        qsizetype a = 0;
        while (a < line.size() && IsBlank(line[a].unicode()))
            ++a;
        if (a == line.size() || (line[a] != u'（' && line[a] != u'(') || line.size() > 402)
            continue;
        QStringView inside;
        if (!wholeBracket(line, &inside) || !chapterEndNote(inside))
            continue;
        // A heading follows as the next or the one after the next line
        // with something in it.
        int further = 0;
        bool beforeHeading = false;
        for (qsizetype k = i + 1; k < n && further < 2; ++k) {
            if (!HasContent(lines[k]))
                continue;
            ++further;
            if (lines[k].size() <= 60 && LooksLikeHeading(lines[k])) {
                beforeHeading = true;
                break;
            }
        }
        if (beforeHeading) {
            qsizetype b = line.size();
            while (b > a && IsBlank(line[b - 1].unicode()))
                --b;
            notes.insert(line.mid(a, b - a).toString());
        }
    }
    return notes;
}

} // namespace junk
