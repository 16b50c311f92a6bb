#include "text/opening_line.h"

#include "text/headings.h"

bool OpeningLineIsStory(QStringView line)
{
    const QStringView t = CleanLine(line);
    if (t.isEmpty())
        return false;
    // A title or author line names the book: 《书名》, 书名：, 作者：, 著.
    for (const char16_t *mark : {u"《", u"》", u"书名", u"作者", u"著"})
        if (t.contains(QStringView(mark)))
            return false;
    // Addresses belong to banners the rules did not know.
    if (t.contains(u"www.", Qt::CaseInsensitive) || t.contains(u"http", Qt::CaseInsensitive) ||
        t.contains(u".com", Qt::CaseInsensitive))
        return false;
    // A title is short and has no sentence in it; story text, even one short
    // line of speech, ends its sentences.
    static const QStringView kSentenceMarks = u"。，！？；…”」";
    for (QChar c : t)
        if (kSentenceMarks.contains(c))
            return true;
    return t.size() > 30;
}
