#include "text/ad_rules.h"

#include "text/headings.h"

#include <optional>

namespace {

using Rule = AdRuleList::Rule;

QString foldAscii(const QString &s)
{
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] >= u'a' && s[i] <= u'z') {
            QString out = s;
            char16_t *d = reinterpret_cast<char16_t *>(out.data());
            for (qsizetype k = i; k < out.size(); ++k)
                if (d[k] >= u'a' && d[k] <= u'z')
                    d[k] = char16_t(d[k] - 32);
            return out;
        }
    }
    return s;   // shares the data: nothing to fold
}

QStringList splitPieces(const QString &text, bool bar)
{
    QStringList pieces;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool cut = i == text.size() || text[i] == u'*' || (bar && (text[i] == u'|' || text[i] == u','));
        if (!cut)
            continue;
        const QString piece = TrimLow(text.mid(start, i - start));
        if (!piece.isEmpty())
            pieces << piece;
        start = i + 1;
    }
    return pieces;
}

Rule compile(const QString &raw)
{
    Rule r;
    r.text = TrimLow(raw);
    r.folded = foldAscii(r.text);
    if (r.text.startsWith(u'|') || r.text.endsWith(u'|')) {
        r.kind = Rule::Bar;
        r.lead = r.text.startsWith(u'|');
        r.tail = r.text.endsWith(u'|');
    } else if (r.text.contains(u'*')) {
        r.kind = Rule::Wildcard;
        r.lead = r.text.startsWith(u'*');
        r.tail = r.text.endsWith(u'*');
    }
    if (r.kind != Rule::Plain) {
        r.pieces = splitPieces(r.text, r.kind == Rule::Bar);
        for (const QString &p : r.pieces)
            r.foldedPieces << foldAscii(p);
    }
    return r;
}

// The code points of a piece, each as its own text (a surrogate pair stays
// whole).
QStringList characters(const QString &piece)
{
    QStringList chars;
    for (qsizetype i = 0; i < piece.size(); ++i) {
        if (piece[i].isHighSurrogate() && i + 1 < piece.size() && piece[i + 1].isLowSurrogate()) {
            chars << piece.mid(i, 2);
            ++i;
        } else {
            chars << piece.mid(i, 1);
        }
    }
    return chars;
}

ADParm removeEverywhere(const QString &line, qsizetype s, qsizetype e)
{
    ADParm r;
    r.ADstr = line.mid(s, e - s);
    r.NewStr = line;
    r.NewStr.replace(r.ADstr, QString(), Qt::CaseSensitive);
    r.OKEY = true;
    return r;
}

// Which UTF-16 code units a long line holds, so that a piece with a unit the
// line lacks is rejected without scanning the line.
class UnitSet {
public:
    explicit UnitSet(const QString &folded)
    {
        if (folded.size() < 512)
            return;
        bits_.resize(65536 / 64);
        for (QChar c : folded)
            bits_[c.unicode() >> 6] |= quint64(1) << (c.unicode() & 63);
    }
    bool mayContain(const QString &piece) const
    {
        if (bits_.isEmpty())
            return true;
        for (QChar c : piece)
            if (!(bits_[c.unicode() >> 6] & (quint64(1) << (c.unicode() & 63))))
                return false;
        return true;
    }

private:
    QList<quint64> bits_;
};

ADParm match(const Rule &rule, const QString &line, const QString &folded, const UnitSet &units)
{
    ADParm none;
    if (rule.text.isEmpty() || TrimLow(QStringView(line)).isEmpty())
        return none;

    switch (rule.kind) {
    case Rule::Plain: {
        if (!units.mayContain(rule.folded))
            return none;
        const qsizetype p = folded.indexOf(rule.folded);
        if (p < 0)
            return none;
        ADParm r;
        r.NewStr = line.left(p) + line.mid(p + rule.text.size());
        r.ADstr = rule.text;
        r.OKEY = true;
        return r;
    }
    case Rule::Wildcard: {
        const QStringList &pieces = rule.foldedPieces;
        if (pieces.isEmpty())
            return none;
        for (const QString &p : pieces)
            if (!units.mayContain(p) || !folded.contains(p))
                return none;
        ADParm r;
        r.OKEY = true;
        if (rule.lead && rule.tail) {
            r.ADstr = line;
            return r;
        }
        if (rule.lead) {
            const qsizetype e = folded.indexOf(pieces.last()) + pieces.last().size();
            r.ADstr = line.left(e);
            r.NewStr = line.mid(e);
            return r;
        }
        if (rule.tail) {
            const qsizetype s = folded.indexOf(pieces.first());
            r.NewStr = line.left(s);
            r.ADstr = line.mid(s);
            return r;
        }
        const qsizetype s = folded.indexOf(pieces.first());
        const qsizetype e = folded.indexOf(pieces.last()) + pieces.last().size();
        if (s >= e)
            return none;
        return removeEverywhere(line, s, e);
    }
    case Rule::Bar: {
        const QStringList &pieces = rule.foldedPieces;
        if (pieces.isEmpty())
            return none;
        const qsizetype firstRequired = rule.lead ? 1 : 0;
        const qsizetype endRequired = pieces.size() - (rule.tail ? 1 : 0);
        for (qsizetype k = firstRequired; k < endRequired; ++k)
            if (!units.mayContain(pieces[k]) || !folded.contains(pieces[k]))
                return none;

        qsizetype s = -1;
        if (rule.lead) {
            for (const QString &c : characters(pieces.first())) {
                const qsizetype at = folded.indexOf(c);
                if (at >= 0 && (s < 0 || at < s))
                    s = at;
            }
        } else {
            s = folded.indexOf(pieces.first());
        }
        if (s < 0)
            return none;

        qsizetype e = -1;
        if (rule.tail) {
            // The closing character belongs to the span.
            for (const QString &c : characters(pieces.last())) {
                const qsizetype at = folded.indexOf(c);
                if (at >= 0 && at + c.size() > e)
                    e = at + c.size();
            }
        } else {
            const qsizetype at = folded.indexOf(pieces.last());
            if (at >= 0)
                e = at + pieces.last().size();
        }
        if (e < 0 || s >= e)
            return none;
        return removeEverywhere(line, s, e);
    }
    }
    return none;
}

} // namespace

AdRuleList::AdRuleList(const QStringList &rules)
{
    for (const QString &raw : rules) {
        Rule r = compile(raw);
        if (!r.text.isEmpty())
            rules_ << r;
    }
}

ADParm AdRuleList::Match(const QString &line) const
{
    ADParm result;
    result.Oldstr = line;
    QString cur = line;
    QString folded = foldAscii(cur);
    std::optional<UnitSet> units(std::in_place, folded);
    for (const Rule &rule : rules_) {
        const ADParm r = match(rule, cur, folded, *units);
        if (!r.OKEY)
            continue;
        result.OKEY = true;
        result.ADstr += QLatin1Char('\t') + r.ADstr;
        cur = r.NewStr;
        folded = foldAscii(cur);
        units.emplace(folded);
    }
    if (result.OKEY)
        result.NewStr = cur;
    return result;
}

ADParm ADRuleMatch(const QString &rule, const QString &line)
{
    const Rule r = compile(rule);
    const QString folded = foldAscii(line);
    return match(r, line, folded, UnitSet(folded));
}

ADParm ADLineMatch(const QStringList &rules, const QString &line)
{
    return AdRuleList(rules).Match(line);
}
