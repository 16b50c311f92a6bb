#include "text/junk/repeated_lines.h"

#include "text/junk/junk_text.h"

namespace junk {

QString RepeatedLineKey(QStringView line)
{
    qsizetype a = 0, b = line.size();
    while (a < b && (IsBlank(line[a].unicode()) || line[a] == QChar(0xE5E5)))
        ++a;
    while (b > a && IsBlank(line[b - 1].unicode()))
        --b;
    return line.mid(a, b - a).toString();
}

namespace {

struct Seen {
    int count = 0;
    bool sentence = false;   // holds 。！？， like a line of narration
    int afterHeading = 0;   // within two lines after a heading
    qsizetype first = -1, last = -1;
};

bool candidate(const QString &key)
{
    if (key.size() < 4 || key.size() > 40 || LooksLikeHeading(key))
        return false;
    int content = 0;
    for (QChar c : key) {
        const char16_t u = c.unicode();
        if (IsQuoteMark(u) || IsStoryPronoun(u))
            return false;
        content += IsContent(u);
    }
    return content >= 3;
}

} // namespace

QHash<QString, int> LearnRepeatedLines(const QStringList &lines)
{
    QHash<QString, Seen> seen;
    int headings = 0;
    qsizetype lastHeading = -100;
    qsizetype sinceHeading = 100;   // non-blank lines since the last heading
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString &line = lines[i];
        if (line.size() > 60 || line.isEmpty())
            continue;
        const QString key = RepeatedLineKey(line);
        if (key.isEmpty())
            continue;
        if (LooksLikeHeading(key)) {
            ++headings;
            lastHeading = i;
            sinceHeading = 0;
            continue;
        }
        ++sinceHeading;
        if (!candidate(key))
            continue;
        Seen &s = seen[key];
        if (s.count == 0)
            for (QChar c : key)
                s.sentence = s.sentence || IsSentenceEnd(c.unicode()) || c == u'，';
        ++s.count;
        if (sinceHeading <= 2 && i - lastHeading <= 6)
            ++s.afterHeading;
        if (s.first < 0)
            s.first = i;
        s.last = i;
    }
    QHash<QString, int> slogans;
    const qsizetype n = lines.size();
    for (auto it = seen.cbegin(); it != seen.cend(); ++it) {
        const Seen &s = it.value();
        if (s.count < 5)
            continue;
        // Spread through the book, not one passage's refrain.
        const bool spread = double(s.last - s.first) >= 0.3 * double(n);
        const bool underHeadings = s.afterHeading * 2 >= s.count && s.afterHeading >= 5;
        // Away from the headings only what reads like no sentence: a
        // chapter's closing formula (且听下回分解。) is the story's own.
        const bool everywhere = s.count >= std::max(10, headings / 3) && spread && !s.sentence;
        if ((underHeadings && spread) || everywhere)
            slogans.insert(it.key(), s.count);
    }
    return slogans;
}

} // namespace junk
