/*
 * Compiles one-line ad rules and applies them to lines of text. Each raw rule is trimmed and
 * classed as plain text, a star wildcard or a bar rule, then cut into pieces and folded by raising
 * ASCII a-z. Matching always searches a folded copy of the line and cuts the span at the same
 * positions in the original, since folding never changes a length. AdRuleList compiles a list once
 * and indexes, per rule, a trigger word or set of trigger characters by its first code unit. For
 * each line it first scans for triggers to pick candidate rules, then runs them in list order on
 * the line as each hit leaves it. AdRuleProblem flags rules that would match almost any text.
 */
#include "text/ad_rules.h"

#include "text/headings.h"

#include <optional>

namespace {

using Rule = AdRuleList::Rule;

// Copies only from the first lower-case ASCII letter on; a string without one is returned as it
// came. Upper-casing keeps every unit in place, so an index found in the folded text is valid in
// the original line.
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

// Cuts at every '*', and in a bar rule also at every '|' and ','. Pieces are trimmed and empty
// ones dropped, so leading, trailing or doubled separators leave no piece. Example: "|[(|site|)]|"
// with bar gives "[(", "site", ")]".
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

// A rule that begins or ends with '|' is a bar rule even when it also holds '*', whose stars then
// cut pieces too. Otherwise any '*' makes it a wildcard, and everything else is plain and gets no
// pieces. lead and tail record which ends carry the marker.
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

// Takes the span [s, e) of the line as the ad text and deletes every exact, case-sensitive
// occurrence of it, not only the one found; a repeat in other casing stays. Callers make sure e
// exceeds s.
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
        // Lines under 512 units keep no table, and mayContain then answers true for any piece;
        // only longer lines pay for building the 1024-word bit table.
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

// An empty rule or a blank line never hits. Every search finds the first occurrence in folded, and
// the cut is made in line at the same positions.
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
        // Cuts the rule's length at the first folded hit, but ADstr reports the rule text, so its
        // casing may differ from the line's.
        r.NewStr = line.left(p) + line.mid(p + rule.text.size());
        r.ADstr = rule.text;
        r.OKEY = true;
        return r;
    }
    case Rule::Wildcard: {
        const QStringList &pieces = rule.foldedPieces;
        if (pieces.isEmpty())
            return none;
        // Each piece must occur somewhere in the line; their order is not checked here.
        for (const QString &p : pieces)
            if (!units.mayContain(p) || !folded.contains(p))
                return none;
        ADParm r;
        r.OKEY = true;
        // Stars at both ends take the whole line, and NewStr stays empty.
        if (rule.lead && rule.tail) {
            r.ADstr = line;
            return r;
        }
        // With a leading star, everything up to the end of the first occurrence of the last piece
        // goes; with a trailing star, everything from the first occurrence of the first piece.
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
        // Example: "ab*cd" on "xxABqqCDyy" gives s 2 and e 8, so "ABqqCD" is removed everywhere
        // and "xxyy" remains. When the last piece first ends at or before the first piece's start,
        // nothing is removed.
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
        // With an opening set the first piece is a set of characters, and with a closing set the
        // last piece is. Only the pieces between must each occur as text, so "|[(|" has no
        // required piece at all.
        const qsizetype firstRequired = rule.lead ? 1 : 0;
        const qsizetype endRequired = pieces.size() - (rule.tail ? 1 : 0);
        for (qsizetype k = firstRequired; k < endRequired; ++k)
            if (!units.mayContain(pieces[k]) || !folded.contains(pieces[k]))
                return none;

        qsizetype s = -1;
        // The span starts at the earliest first occurrence of any opening character. Example: set
        // "[(" on "a(site)b" gives s 1 from '(', since '[' is absent.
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
        // Continuing the example, the set ")]" gives e 7 from ')', so "(site)" is removed
        // everywhere and "ab" remains. Each character is taken at its first occurrence only.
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
        // Nothing is cut when the closing piece is missing or the span would end at or before its
        // start.
        if (e < 0 || s >= e)
            return none;
        return removeEverywhere(line, s, e);
    }
    }
    return none;
}

} // namespace

// Rules that trim to nothing are dropped, so a rule's position in rules_ may differ from its index
// in the list passed. Triggers and marks use the position; hitRules gets the index.
AdRuleList::AdRuleList(const QStringList &rules) : firstUnits_(65536 / 64, 0)
{
    for (qsizetype i = 0; i < rules.size(); ++i) {
        Rule r = compile(rules[i]);
        r.index = i;
        if (!r.text.isEmpty())
            rules_ << r;
    }
    // The triggers of a rule are words that every hit needs: the text of a
    // plain rule; the longest piece of a wildcard rule (each piece must
    // occur); the longest required piece of a bar rule, else each character
    // of its opening set, else its opening piece. A rule without any can
    // never hit.
    for (qsizetype k = 0; k < rules_.size(); ++k) {
        const Rule &r = rules_[k];
        auto longest = [](const QStringList &pieces, qsizetype from, qsizetype to) {
            QString best;
            for (qsizetype i = from; i < to; ++i)
                if (pieces[i].size() > best.size())
                    best = pieces[i];
            return best;
        };
        switch (r.kind) {
        case Rule::Plain:
            addTrigger(r.folded, k);
            break;
        case Rule::Wildcard:
            if (!r.foldedPieces.isEmpty())
                addTrigger(longest(r.foldedPieces, 0, r.foldedPieces.size()), k);
            break;
        case Rule::Bar: {
            const QStringList &pieces = r.foldedPieces;
            if (pieces.isEmpty())
                break;
            // A bar rule is triggered by its longest required piece. Without one, each opening
            // character is a trigger of its own, so any one of them marks the rule. A rule with no
            // opening set is triggered by its first piece.
            const QString required = longest(pieces, r.lead ? 1 : 0, pieces.size() - (r.tail ? 1 : 0));
            if (!required.isEmpty())
                addTrigger(required, k);
            else if (r.lead)
                for (const QString &c : characters(pieces.first()))
                    addTrigger(c, k);
            else
                addTrigger(pieces.first(), k);
            break;
        }
        }
    }
}

// Sets the first unit's bit and files the trigger under that unit. One rule may own several
// triggers, for instance one per opening character.
void AdRuleList::addTrigger(const QString &folded, qsizetype rule)
{
    if (folded.isEmpty())
        return;
    const char16_t first = folded[0].unicode();
    firstUnits_[first >> 6] |= quint64(1) << (first & 63);
    byFirstUnit_[first] << triggers_.size();
    triggers_ << Trigger{folded, rule};
}

// Folds each unit as it reads it instead of copying the line. A position is tried only when its
// unit's bit is set, which also ensures that its bucket exists. A trigger is skipped when it would
// run past the line's end or its rule is already marked.
bool AdRuleList::candidates(QStringView line, QVarLengthArray<quint64, 4> &marks) const
{
    const char16_t *d = line.utf16();
    const qsizetype n = line.size();
    const quint64 *firstUnits = firstUnits_.constData();
    auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
    bool any = false;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = fold(d[i]);
        if (!(firstUnits[c >> 6] & (quint64(1) << (c & 63))))
            continue;
        const auto bucket = byFirstUnit_.constFind(c);
        for (qsizetype t : *bucket) {
            const Trigger &trigger = triggers_[t];
            const qsizetype m = trigger.folded.size();
            if (m > n - i || (marks[trigger.rule >> 6] & (quint64(1) << (trigger.rule & 63))))
                continue;
            const char16_t *w = reinterpret_cast<const char16_t *>(trigger.folded.constData());
            qsizetype k = 1;
            while (k < m && fold(d[i + k]) == w[k])
                ++k;
            if (k == m) {
                marks[trigger.rule >> 6] |= quint64(1) << (trigger.rule & 63);
                any = true;
            }
        }
    }
    return any;
}

// When no trigger occurs, only Oldstr is set and OKEY stays false. Otherwise rules run in list
// order, each on the text the earlier hits left. After a hit, folded and the unit table are
// rebuilt, and a rule already passed is not tried again. ADstr collects each removed part led by a
// tab, e.g. "\tAD1\tAD2".
ADParm AdRuleList::Match(const QString &line, QList<qsizetype> *hitRules) const
{
    ADParm result;
    result.Oldstr = line;
    QVarLengthArray<quint64, 4> marks((rules_.size() + 63) / 64, 0);
    if (!candidates(line, marks))
        return result;
    QString cur = line;
    QString folded = foldAscii(cur);
    std::optional<UnitSet> units(std::in_place, folded);
    for (qsizetype k = 0; k < rules_.size(); ++k) {
        // Until a rule has changed the line, only the marked rules can hit;
        // after that, the changed line may join new words, so every later
        // rule is tried.
        if (!result.OKEY && !(marks[k >> 6] & (quint64(1) << (k & 63))))
            continue;
        const ADParm r = match(rules_[k], cur, folded, *units);
        if (!r.OKEY)
            continue;
        result.OKEY = true;
        result.ADstr += QLatin1Char('\t') + r.ADstr;
        if (hitRules)
            hitRules->append(rules_[k].index);
        cur = r.NewStr;
        folded = foldAscii(cur);
        units.emplace(folded);
    }
    if (result.OKEY)
        result.NewStr = cur;
    return result;
}

QString AdRuleProblem(const QString &raw)
{
    const Rule r = compile(raw);
    // An empty rule is never flagged; compiling it into a list drops it.
    if (r.text.isEmpty())
        return {};
    if (r.kind != Rule::Plain && r.pieces.isEmpty())
        return QStringLiteral("规则“%1”只有通配符，会删掉每一行").arg(r.text);
    // How many characters every hit needs; the opening and closing sets of a
    // bar rule count as the one character each of them stands for.
    qsizetype needed = r.kind == Rule::Plain ? r.text.size() : 0;
    const bool lead = r.kind == Rule::Bar && r.lead, tail = r.kind == Rule::Bar && r.tail;
    for (qsizetype k = 0; k < r.pieces.size(); ++k)
        needed += (lead && k == 0) || (tail && k + 1 == r.pieces.size()) ? 1 : r.pieces[k].size();
    if (needed < 2)
        return QStringLiteral("规则“%1”只靠一个字符定位，会删掉正文").arg(r.text);
    return {};
}

// Compiles the rule on every call and leaves Oldstr empty. It skips the trigger scan, and ADstr
// holds the one removed part with no leading tab.
ADParm ADRuleMatch(const QString &rule, const QString &line)
{
    const Rule r = compile(rule);
    const QString folded = foldAscii(line);
    return match(r, line, folded, UnitSet(folded));
}

// Compiles the whole list on every call and gives the trigger scan and the tab-led ADstr of
// AdRuleList::Match.
ADParm ADLineMatch(const QStringList &rules, const QString &line)
{
    return AdRuleList(rules).Match(line);
}
