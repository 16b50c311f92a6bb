#include "text/junk/junk_pass.h"

#include "model/settings.h"
#include "text/junk/addresses.h"
#include "text/junk/author_pleas.h"
#include "text/junk/page_marks.h"
#include "text/junk/repeated_lines.h"
#include "text/junk/site_words.h"

#include <QRegularExpression>

namespace {

const QString kAddress = QStringLiteral("address");
const QString kSiteWords = QStringLiteral("site-words");
const QString kPageMarks = QStringLiteral("page-marks");
const QString kAuthorNotes = QStringLiteral("author-notes");
const QString kRepeated = QStringLiteral("repeated-lines");

} // namespace

const QList<JunkDetectorInfo> &JunkDetectors()
{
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
    for (const JunkDetectorInfo &d : JunkDetectors())
        if (d.id == id)
            return QStringLiteral("%1（%2）").arg(d.name, d.id);
    return id;
}

bool JunkOptions::IsOn(const QString &id) const
{
    if (!enabled || off.contains(id))
        return false;
    return !(keepAuthorNotes && id == kAuthorNotes);
}

QStringList ParseJunkDetectorList(const QString &text, QStringList *unknown)
{
    QStringList ids;
    static const QRegularExpression separators(QStringLiteral("[,/|\\s，、]+"));
    for (const QString &word : text.split(separators, Qt::SkipEmptyParts)) {
        bool known = false;
        for (const JunkDetectorInfo &d : JunkDetectors())
            if (word.compare(d.id, Qt::CaseInsensitive) == 0 || word == d.name) {
                ids << d.id;
                known = true;
            }
        if (!known && unknown)
            *unknown << word;
    }
    return ids;
}

JunkOptions JunkOptionsFromSettings()
{
    const IniFile ini(SettingsPath());
    JunkOptions o;
    o.keepAuthorNotes = ini.ReadBool(u"system", u"KeepAuthorNotes", false);
    o.off = ParseJunkDetectorList(ini.ReadString(u"system", u"JunkOff", QString()));
    return o;
}

JunkCleaner::JunkCleaner(const QStringList &lines, const JunkOptions &options)
    : options_(options)
{
    if (options_.IsOn(kRepeated))
        slogans_ = junk::LearnRepeatedLines(lines);
}

bool JunkCleaner::Clean(const QString &line, QString *out, QList<JunkCut> *cuts) const
{
    if (!options_.enabled)
        return false;
    if (!slogans_.isEmpty() && line.size() <= 60 && slogans_.contains(junk::RepeatedLineKey(line))) {
        cuts->append({kRepeated, junk::RepeatedLineKey(line)});
        out->clear();
        return true;
    }
    using Finder = QList<junk::Span> (*)(QStringView);
    static const std::pair<const QString *, Finder> detectors[] = {
        {&kPageMarks, &junk::FindPageMarks},
        {&kAddress, &junk::FindAddressJunk},
        {&kSiteWords, &junk::FindSiteWordJunk},
        {&kAuthorNotes, &junk::FindAuthorPleas},
    };
    QString cur = line;
    bool found = false;
    for (const auto &[id, find] : detectors) {
        if (!options_.IsOn(*id))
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
