#include "text/junk/addresses.h"

#include <QSet>

namespace junk {

namespace {

// One unit of the line as an address reader sees it: a-z 0-9 - . : / and
// the query marks, or a break (c == 0) where an address cannot continue.
struct Unit {
    char16_t c = 0;
    qsizetype src = 0;
    bool gap = false;      // decoration or spacing was dropped just before it
    bool oddDot = false;   // a dot written as 。 点 · and the like
};

bool isOddDot(char16_t raw)
{
    switch (raw) {
    case u'。': case u'·': case u'•': case u'﹒': case u'∙': case u'丶': case u'点': case u'點': case u'、':
    case u'｡':
        return true;
    default:
        return false;
    }
}

bool alnumOrDot(char16_t f)
{
    return IsAsciiAlnum(f) || f == u'.';
}

bool spacer(char16_t raw)
{
    return IsDecoration(raw) || raw == u'_' || raw == u'`';
}

// A blank between two single letters or dots: w w w . a b c, and the same
// with decoration beside the blank (8 _0, Τ`` Ｘ).
bool letterSpacing(QStringView folded, qsizetype from, qsizetype to)
{
    while (from > 0 && spacer(folded[from - 1].unicode()) && folded[from - 1] != u'-')
        --from;
    while (to < folded.size() && (spacer(folded[to].unicode()) || IsBlank(folded[to].unicode())) && folded[to] != u'-')
        ++to;
    if (from == 0 || to >= folded.size())
        return false;
    const char16_t before = folded[from - 1].unicode(), after = folded[to].unicode();
    const bool b = alnumOrDot(before) || isOddDot(before);
    const bool a = alnumOrDot(after) || isOddDot(after);
    if (!b || !a)
        return false;
    const bool singleBefore = from < 2 || !IsAsciiAlnum(folded[from - 2].unicode()) || !IsAsciiAlnum(before);
    const bool singleAfter = to + 1 >= folded.size() || !IsAsciiAlnum(folded[to + 1].unicode()) || !IsAsciiAlnum(after);
    return singleBefore && singleAfter;
}

QList<Unit> unitsOf(QStringView line, QStringView folded)
{
    QList<Unit> units;
    units.reserve(line.size());
    bool gap = false;
    bool path = false;   // after a slash: "_" is part of a path (1_1094), not a mark between letters
    const qsizetype n = line.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t raw = line[i].unicode();
        const char16_t f = folded[i].unicode();
        if (IsAsciiAlnum(f) || f == u'-' || f == u':' || f == u'/' || f == u'?' || f == u'=' || f == u'&' ||
            f == u'%' || (f == u'_' && path)) {
            path = path || f == u'/';
            units.append({f, i, gap, false});
        } else if (f == u'.' || isOddDot(raw)) {
            units.append({u'.', i, gap, f != u'.'});
        } else if (IsBlank(raw)) {
            qsizetype j = i;
            while (j < n && IsBlank(line[j].unicode()))
                ++j;
            if (letterSpacing(folded, i, j)) {
                gap = true;
                i = j - 1;
                continue;
            }
            units.append({0, i, false, false});
            path = false;
            i = j - 1;
        } else if (IsDecoration(raw) || f == u'_' || f == u'\\' || f == u'|' || f == u'*' || f == u'~' ||
                   f == u'^' || f == u'#') {
            gap = true;
            continue;
        } else {
            units.append({0, i, false, false});
            path = false;
        }
        gap = false;
    }
    return units;
}

const QSet<QString> &commonDomains()
{
    static const QSet<QString> s{"com", "net", "org", "cn", "cc", "info", "xyz", "top", "vip", "club", "wang",
                                 "biz", "mobi", "la", "tw", "hk", "io", "ws", "asia", "pw", "cm", "site",
                                 "online", "shop", "ink", "icu", "fun", "live", "tk", "name"};
    return s;
}
// Top-level domains that are also words or abbreviations: only with more
// than a bare label in front.
const QSet<QString> &wordDomains()
{
    static const QSet<QString> s{"me", "so", "in", "us", "co", "tv", "de", "to", "am", "at", "ac"};
    return s;
}

bool isLabel(char16_t c)
{
    return IsAsciiAlnum(c) || c == u'-';
}

} // namespace

QList<AddressHit> FindAddresses(QStringView line)
{
    QList<AddressHit> hits;
    // Without a letter of some width there is no address.
    bool letters = false;
    for (QChar ch : line) {
        const char16_t c = ch.unicode();
        if ((c | 0x20) >= u'a' && (c | 0x20) <= u'z') {
            letters = true;
            break;
        }
        if ((c >= 0xFF21 && c <= 0xFF5A) || (c >= 0x0400 && c <= 0x04FF) || (c >= 0x0391 && c <= 0x03C9)) {
            letters = true;
            break;
        }
    }
    if (!letters)
        return hits;
    const QString folded = Folded(line);
    const QList<Unit> u = unitsOf(line, folded);
    const qsizetype m = u.size();
    const auto word = [&](qsizetype from, qsizetype to) {
        QString w;
        for (qsizetype k = from; k < to; ++k)
            w += QChar(u[k].c);
        return w;
    };
    const auto letterAt = [&](qsizetype k) { return k >= 0 && k < m && u[k].c >= u'a' && u[k].c <= u'z'; };

    QList<std::pair<qsizetype, qsizetype>> found;   // unit ranges [first, last]
    qsizetype k = 0;
    while (k < m) {
        // A scheme: http:// https://
        if (u[k].c == u'h' && k + 6 < m && word(k, k + 4) == u"http") {
            qsizetype j = k + 4;
            if (u[j].c == u's')
                ++j;
            if (j + 2 < m && u[j].c == u':' && u[j + 1].c == u'/' && u[j + 2].c == u'/' && j + 3 < m &&
                u[j + 3].c != 0) {
                qsizetype e = j + 3;
                while (e + 1 < m && u[e + 1].c != 0)
                    ++e;
                found.append({k, e});
                k = e + 1;
                continue;
            }
        }
        if (u[k].c != u'.') {
            ++k;
            continue;
        }
        // A dot, then letters: a top-level domain when a known one stands
        // whole (not "company").
        qsizetype t = k + 1;
        while (letterAt(t))
            ++t;
        const QString tld = word(k + 1, t);
        const bool whole = t >= m || !IsAsciiAlnum(u[t].c);
        qsizetype l = k;
        while (l > 0 && isLabel(u[l - 1].c))
            --l;
        const qsizetype labelLength = k - l;
        // Earlier labels: www.book.abcd
        qsizetype first = l;
        int dots = 1;
        while (labelLength > 0 && first >= 2 && u[first - 1].c == u'.' && isLabel(u[first - 2].c)) {
            qsizetype p = first - 2;
            while (p > 0 && isLabel(u[p - 1].c))
                --p;
            first = p;
            ++dots;
        }
        const bool www = labelLength > 0 && word(first, first + 3) == u"www";
        bool hit = false;
        if (!tld.isEmpty() && whole && commonDomains().contains(tld)) {
            if (labelLength > 0) {
                const QString label = word(l, k);
                bool digit = false;
                for (QChar c : label)
                    digit = digit || c.isDigit();
                hit = label.size() >= 2 || digit || dots > 1;
            } else {
                // A bare ".com" after a site's name (某某文学。com) or between
                // marks (/cｏм\).
                const bool afterHan = u[k].src > 0 && IsHan(line[u[k].src - 1].unicode());
                bool odd = u[k].oddDot;
                for (qsizetype q = k + 1; q < t; ++q)
                    odd = odd || IsDisguisedForm(line[u[q].src].unicode());
                hit = (tld == u"com" || tld == u"net" || tld == u"org") && (afterHan || odd || u[k].gap);
            }
        } else if (!tld.isEmpty() && whole && wordDomains().contains(tld)) {
            hit = labelLength > 0 && (dots > 1 || www);
        } else if (labelLength > 0 && www && word(l, k) == u"www" && t > k + 1) {
            // www.abcd without a domain we know
            hit = t - k - 1 >= 2;
        }
        // A bare "com" between marks, no dot at all: /cｏм\ (only in disguise).
        if (!hit) {
            ++k;
            continue;
        }
        qsizetype last = t - 1;
        // com.cn, then a path: /1_1094/5403177.html
        if (last + 2 < m && u[last + 1].c == u'.' && letterAt(last + 2)) {
            qsizetype e = last + 2;
            while (letterAt(e + 1))
                ++e;
            const QString second = word(last + 2, e + 1);
            if (second.size() <= 3 && (e + 1 >= m || !IsAsciiAlnum(u[e + 1].c)))
                last = e;
        }
        if (last + 1 < m && (u[last + 1].c == u'/' || u[last + 1].c == u':')) {
            while (last + 1 < m && u[last + 1].c != 0)
                ++last;
        }
        found.append({labelLength > 0 ? first : k, last});
        k = last + 1;
    }
    // A dotless "com" between decoration, in look-alike letters: /cｏм\ .
    for (qsizetype a = 0; a + 2 < m; ++a) {
        if (word(a, a + 3) != u"com" || letterAt(a - 1) || letterAt(a + 3))
            continue;
        if (a > 0 && u[a - 1].c != 0 && u[a - 1].c != u'/')
            continue;
        bool odd = false;
        for (qsizetype q = a; q < a + 3; ++q)
            odd = odd || IsDisguisedForm(line[u[q].src].unicode());
        if (odd)
            found.append({a, a + 2});
    }
    // A token of letters and digits in mixed widths (9９liｂ): a site's
    // watermark, whatever follows it.
    for (qsizetype a = 0; a < m;) {
        if (!IsAsciiAlnum(u[a].c)) {
            ++a;
            continue;
        }
        qsizetype b = a;
        // Letters of both widths, or digits of both widths before a word
        // (9９lib): ４０kg and １８1cm are a number and its unit.
        bool wide = false, narrow = false, wideDigit = false, narrowDigit = false;
        int letters = 0;
        while (b < m && IsAsciiAlnum(u[b].c) && (b == a || !u[b].gap)) {
            const bool disguised = IsDisguisedForm(line[u[b].src].unicode());
            if (u[b].c >= u'a' && u[b].c <= u'z')
                (disguised ? wide : narrow) = true, ++letters;
            else
                (disguised ? wideDigit : narrowDigit) = true;
            ++b;
        }
        if (b - a >= 4 && ((wide && narrow) || (wideDigit && narrowDigit && letters >= 3)))
            found.append({a, b - 1});
        a = b;
    }
    std::sort(found.begin(), found.end());
    for (const auto &[first, last] : found) {
        AddressHit h;
        h.span = {u[first].src, u[last].src + 1};
        // The host tells a disguise; a path may hold anything.
        for (qsizetype q = first; q <= last; ++q) {
            if (u[q].c == u'/' && q > first && u[q - 1].c != u':' && u[q - 1].c != u'/')
                break;
            if ((q > first && u[q].gap) || u[q].oddDot || IsDisguisedForm(line[u[q].src].unicode()))
                h.disguised = true;
        }
        h.scheme = u[first].c == u'h' && word(first, std::min(m, first + 4)) == u"http";
        if (!hits.isEmpty() && h.span.from < hits.back().span.to) {
            AddressHit &b = hits.back();
            b.span.to = std::max(b.span.to, h.span.to);
            b.disguised = b.disguised || h.disguised;
            b.scheme = b.scheme || h.scheme;
        } else {
            hits.append(h);
        }
    }
    return hits;
}

} // namespace junk

#include "text/junk/site_words.h"

namespace junk {

namespace {

// What is left of a line around a disguised address, when it is only
// characters one or two at a time between marks (八_零_电_子_书 _w_w_w…),
// is the same watermark shredded: no story is written so.
bool shreddedAround(QStringView line, const QList<AddressHit> &hits)
{
    qsizetype run = 0, content = 0;
    qsizetype h = 0;
    for (qsizetype i = 0; i < line.size(); ++i) {
        while (h < hits.size() && hits[h].span.to <= i)
            ++h;
        if (h < hits.size() && i >= hits[h].span.from) {
            run = 0;
            continue;
        }
        const char16_t c = line[i].unicode();
        if (IsContent(c)) {
            if (++run > 2 || ++content > 16)
                return false;
        } else if (IsBlank(c) || IsDecoration(c) || c == u'`' || c == u'.' || c == u'。' || c == u'○') {
            run = 0;
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

QList<Span> FindAddressJunk(QStringView line)
{
    QList<Span> out;
    const QList<AddressHit> hits = FindAddresses(line);
    for (const AddressHit &hit : hits) {
        if (hit.disguised && shreddedAround(line, hits))
            return {Span{0, line.size()}};
    }
    for (const AddressHit &hit : hits) {
        const Widened w = WidenOverSiteWords(line, hit.span);
        bool cut = hit.disguised;
        Span span = w.span;
        // Question marks a converter left for the characters it could not
        // read stand around a disguised mark: ?9９liｂ?
        if (hit.disguised) {
            while (span.from > 0 && (line[span.from - 1] == u'?' || line[span.from - 1] == u'？'))
                --span.from;
            while (span.to < line.size() && (line[span.to] == u'?' || line[span.to] == u'？'))
                ++span.to;
        }
        if (!cut && !InsideQuotes(line, hit.span.from, hit.span.to))
            cut = w.bracketed || hit.scheme || (BoundaryBefore(line, w.span.from) && BoundaryAfter(line, w.span.to));
        if (cut)
            out.append(WithTrailingMarks(line, WithSloganBeside(line, span)));
    }
    return Merged(out);
}

} // namespace junk
