#include "text/ad_removal.h"

#include "jobs/jobs.h"
#include "model/book_files.h"
#include "model/book_state.h"
#include "model/file_io.h"
#include "model/parameters.h"
#include "model/settings.h"
#include "text/ad_rules.h"
#include "text/analysis.h"
#include "text/text_loading.h"

#include <QStringEncoder>

namespace {

bool hasUpperAscii(const QString &s)
{
    for (QChar c : s)
        if (c >= u'A' && c <= u'Z')
            return true;
    return false;
}

// The log is written beside and renamed over BOOK.adlog.txt: a symbolic
// link standing at that name is replaced itself, never written through.
bool writeLog(const QString &path, const QStringList &log)
{
    // A file people read: UTF-8 with a byte-order mark, which every editor
    // opens in the right encoding.
    QString text;
    for (const QString &line : log)
        text += line + QStringLiteral("\r\n");
    return WriteFileReplacing(path, QByteArrayLiteral("\xEF\xBB\xBF") + text.toUtf8());
}

} // namespace

namespace {

// Whether the line, its ASCII letters lowered, holds the word (which has no
// upper-case ASCII letter).
bool containsLowered(QStringView line, QStringView word)
{
    const qsizetype m = word.size(), n = line.size();
    if (m > n)
        return false;
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
    const char16_t first = word[0].unicode();
    const bool letter = first >= u'a' && first <= u'z';
    for (qsizetype i = 0; i + m <= n; ++i) {
        if (!letter) {
            i = line.indexOf(QChar(first), i);
            if (i < 0 || i + m > n)
                return false;
        } else if (lower(line[i].unicode()) != first) {
            continue;
        }
        qsizetype k = 1;
        while (k < m && lower(line[i + k].unicode()) == word[k].unicode())
            ++k;
        if (k == m)
            return true;
    }
    return false;
}

} // namespace

QStringList CollectAdRules(const QStringList &lines, const RuleListDocument &document)
{
    QStringList rules;
    const QList<RuleSet> sets = RuleSetsOf(document);
    if (sets.isEmpty())
        return rules;
    // The book is searched as one text, its lines each followed by CR LF and
    // its ASCII letters lowered. A word without a line break lies within one
    // line, so the lines are searched one by one for those; the whole text
    // is put together only for a word that holds a break.
    QList<bool> found(sets.size(), false);
    QList<qsizetype> byLine;
    bool needText = false;
    for (qsizetype k = 0; k < sets.size(); ++k) {
        const QString &key = sets[k].keyID;
        if (key.isEmpty() || hasUpperAscii(key))
            continue;
        if (key.contains(u'\r') || key.contains(u'\n'))
            needText = true;
        else
            byLine << k;
    }
    for (qsizetype i = 0; i < lines.size() && !byLine.isEmpty(); ++i) {
        for (qsizetype j = 0; j < byLine.size();) {
            if (containsLowered(lines[i], sets[byLine[j]].keyID)) {
                found[byLine[j]] = true;
                byLine.removeAt(j);
            } else {
                ++j;
            }
        }
    }
    if (needText) {
        QString text;
        qsizetype size = 0;
        for (const QString &l : lines)
            size += l.size() + 2;
        text.reserve(size);
        for (const QString &l : lines) {
            text += l;
            text += QStringLiteral("\r\n");
        }
        char16_t *d = reinterpret_cast<char16_t *>(text.data());
        for (qsizetype i = 0; i < text.size(); ++i)
            if (d[i] >= u'A' && d[i] <= u'Z')
                d[i] = char16_t(d[i] + 32);
        for (qsizetype k = 0; k < sets.size(); ++k) {
            const QString &key = sets[k].keyID;
            if (!key.isEmpty() && !hasUpperAscii(key) && (key.contains(u'\r') || key.contains(u'\n')))
                found[k] = text.contains(key);
        }
    }
    for (qsizetype k = 0; k < sets.size(); ++k)
        if (found[k])
            rules += sets[k].rules;
    return rules;
}

QString AdLogPath(const AdPassOptions &options)
{
    QString folder = options.workDir;
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    // Its own name: BOOK.txt may be the book itself or another file of the
    // user's.
    return folder + SafeBookFileName(options.bookName) + QStringLiteral(".adlog.txt");
}

QString AutoKillAD(QStringList &lines, const RuleListDocument &document, const AdPassOptions &options)
{
    if (!options.autoDelAd || lines.size() < 5 || !document)
        return {};
    const AdRuleList rules(CollectAdRules(lines, document));
    if (rules.IsEmpty())
        return {};

    QStringList log;
    int changed = 0;
    int shown = -1;
    const int count = int(lines.size());
    for (int i = 0; i < count; ++i) {
        const int pct = PercentHalfEven(i, count);
        if (pct != shown) {
            shown = pct;
            MainBox_Show(QStringLiteral("正在检索并处理AD%1%  ").arg(pct));
        }
        const ADParm r = rules.Match(lines[i]);
        if (!r.OKEY)
            continue;
        if (options.saveAD)
            log << QStringLiteral("==行号：%1").arg(i + 1) << QStringLiteral("==原文：") + lines[i]
                << QStringLiteral("==Del：") + r.ADstr;
        lines[i] = r.NewStr;
        ++changed;
    }
    if (options.saveAD && !writeLog(AdLogPath(options), log))
        return QStringLiteral("广告记录无法写入：%1").arg(AdLogPath(options));
    return changed > 0 ? QStringLiteral("已经处理广告行数量：%1").arg(changed) : QString();
}

QString AutoKillAD(bool alwaysLog)
{
    AdPassOptions options;
    options.saveAD = alwaysLog || IniFile(SettingsPath()).ReadBool(u"system", u"saveAD", false);
    options.autoDelAd = CurParm.TXTPram.zhang.AutoDelAd;
    options.workDir = CurParm.BookPram.WorkDir;
    options.bookName = CurParm.BookPram.BookName;
    options.sourcePath = CurParm.BookPram.BookPath;
    return AutoKillAD(BookLines, ADList(), options);
}
