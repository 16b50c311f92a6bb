#include "text/junk/repeated_lines.h"

#include "text/junk/junk_text.h"

#include <QSet>


namespace junk {

namespace {

struct Seen {
    int count = 0;
    bool sentence = false;   // holds 。！？， like a line of narration
    int afterHeading = 0;    // within two lines after a heading
    int beforeHeading = 0;   // within four lines before one
    qsizetype first = -1, last = -1;
};

QStringView keyView(QStringView line)
{
    qsizetype a = 0, b = line.size();
    while (a < b && (IsBlank(line[a].unicode()) || line[a] == QChar(0xE5E5)))
        ++a;
    while (b > a && IsBlank(line[b - 1].unicode()))
        --b;
    return line.mid(a, b - a);
}

// Something a story's own line never holds: a word of sites (下载, 小说网,
// 首发 …) or a site's name, Latin letters (an address or a site's name,
// SonicBBS), a look-alike or full-width letter, or a mark of a frame or a
// credit (□ │ ◇ /著). Digits, brackets and the plain words of a story (a
// place and a date opening each section, 查尔斯顿; 大家 and 时间, which
// sites use too) are not enough: a book repeats those on its own.
bool marked(QStringView key)
{
    int latin = 0;
    for (QChar c : key) {
        const char16_t u = c.unicode();
        if ((u | 0x20) >= u'a' && (u | 0x20) <= u'z') {
            if (++latin >= 3)
                return true;
            continue;
        }
        latin = 0;
        if ((u >= 0xFF21 && u <= 0xFF3A) || (u >= 0xFF41 && u <= 0xFF5A) || (u >= 0x0400 && u <= 0x04FF) ||
            (u >= 0x2500 && u <= 0x257F))
            return true;
        if (IsDecoration(u) && u != u'-' && u != u'·' && u != u'•' && u != u'~' && u != u'～' && u != u'—' &&
            u != u'_' && u != u'=' && u != u'+' && u != u'#')
            return true;
    }
    const QString f = Folded(key);
    for (qsizetype i = 0; i < f.size(); ++i) {
        WordWeight w = WordWeight::None;
        if (SiteWordAt(f, i, &w) > 0 && w == WordWeight::Strong)
            return true;
        if (const int len = SiteNameAt(f, i); len > 0 && SiteNameIsStrong(f, i, len))
            return true;
    }
    return false;
}

bool candidate(QStringView key, bool &sentence)
{
    if (key.size() < 4 || key.size() > 40)
        return false;
    int content = 0;
    for (QChar c : key) {
        const char16_t u = c.unicode();
        if (IsQuoteMark(u) || IsStoryPronoun(u))
            return false;
        sentence = sentence || IsSentenceEnd(u) || u == u'，';
        content += IsContent(u);
    }
    return content >= 3 && !LooksLikeHeading(key);
}

} // namespace

QString RepeatedLineKey(QStringView line)
{
    return keyView(line).toString();
}

QStringView RepeatedLineKeyView(QStringView line)
{
    return keyView(line);
}

QHash<QString, int> LearnRepeatedLines(const QStringList &lines)
{
    QHash<QString, Seen> seen;
    // Where each line stands from the next heading, in non-blank lines: a
    // note the site signs at every chapter's end comes just before it.
    QList<int> beforeHeading(lines.size(), 1000);
    QList<bool> heading(lines.size(), false);
    int headings = 0;
    int distance = 1000;
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        const QStringView line = lines[i];
        if (line.size() <= 60 && LooksLikeHeading(line)) {
            heading[i] = true;
            ++headings;
            distance = 0;
            continue;
        }
        bool blank = true;
        for (QChar c : line)
            if (!IsBlank(c.unicode())) {
                blank = false;
                break;
            }
        if (!blank)
            ++distance;
        beforeHeading[i] = distance;
    }
    // A line that reads like a sentence (it has 。！？，) is a slogan only
    // when it stands under the headings: such lines are first found there,
    // and only they are counted through the book. Most story lines are
    // sentences, and never hashed.
    QSet<QString> underHeading;
    QSet<size_t> underHeadingHashes;   // asked first, without making a string
    struct Candidate {
        qsizetype line;
        QStringView key;
        bool sentence, after;
    };
    QList<Candidate> candidates;
    qsizetype lastHeading = -100;
    qsizetype sinceHeading = 100;   // non-blank lines since the last heading
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (heading[i]) {
            lastHeading = i;
            sinceHeading = 0;
            continue;
        }
        const QStringView line = lines[i];
        if (line.size() > 60 || line.isEmpty())
            continue;
        const QStringView key = keyView(line);
        if (key.isEmpty())
            continue;
        ++sinceHeading;
        bool sentence = false;
        if (!candidate(key, sentence))
            continue;
        const bool after = sinceHeading <= 2 && i - lastHeading <= 6;
        if (sentence && after) {
            underHeading.insert(key.toString());
            underHeadingHashes.insert(qHash(key));
        }
        candidates.append({i, key, sentence, after});
    }
    for (const Candidate &c : candidates) {
        if (c.sentence && (!underHeadingHashes.contains(qHash(c.key)) || !underHeading.contains(c.key.toString())))
            continue;
        Seen &s = seen[c.key.toString()];
        s.sentence = c.sentence;
        ++s.count;
        if (c.after)
            ++s.afterHeading;
        else if (beforeHeading[c.line] <= 4)
            ++s.beforeHeading;
        if (s.first < 0)
            s.first = c.line;
        s.last = c.line;
    }
    QHash<QString, int> slogans;
    const qsizetype n = lines.size();
    for (auto it = seen.cbegin(); it != seen.cend(); ++it) {
        const Seen &s = it.value();
        if (s.count < 5 || !marked(it.key()))
            continue;
        // Spread through the book, not one passage's refrain.
        const bool spread = double(s.last - s.first) >= 0.3 * double(n);
        // Before the headings only a line that reads like no sentence: the
        // story's own closing formula (且听下回分解。) stands there too.
        const int near = s.afterHeading + (s.sentence ? 0 : s.beforeHeading);
        const bool underHeadings = near * 2 >= s.count && near >= 5;
        // Away from the headings only what reads like no sentence: a
        // chapter's closing formula (且听下回分解。) is the story's own.
        const bool everywhere = s.count >= std::max(10, headings / 3) && spread && !s.sentence;
        if ((underHeadings && spread) || everywhere)
            slogans.insert(it.key(), s.count);
    }
    return slogans;
}

} // namespace junk
