#include "text/rule_list.h"

#include "model/settings.h"
#include "net/web_requests.h"
#include "text/headings.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QStringDecoder>

namespace {

QMutex g_lock;
RuleListDocument g_document;

} // namespace

RuleListDocument ADList()
{
    QMutexLocker l(&g_lock);
    return g_document;
}

void SetADList(RuleListDocument document)
{
    QMutexLocker l(&g_lock);
    g_document = std::move(document);
}

RuleListDocument ParseRuleList(const QString &text)
{
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isObject())
        return nullptr;
    return std::make_shared<const QJsonObject>(doc.object());
}

QString ReadRuleListFile(const QString &path, bool *exists)
{
    QFile f(path);
    if (exists)
        *exists = f.exists();
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = f.readAll();
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    if (bytes.startsWith("\xFF\xFE"))
        return QStringDecoder(QStringConverter::Utf16LE).decode(bytes.mid(2));
    if (bytes.startsWith("\xFE\xFF"))
        return QStringDecoder(QStringConverter::Utf16BE).decode(bytes.mid(2));
    return QStringDecoder("GB18030").decode(bytes);
}

void LoadADList()
{
    const bool fromWeb = IniFile(SettingsPath()).ReadBool(u"Killad", u"net", true);
    QString text;
    if (fromWeb) {
        text = WebGetText(MakerUrl(QStringLiteral("/webh/mysoft/adlist.php")));
        if (text.isEmpty())
            return;
    } else {
        bool exists = false;
        text = ReadRuleListFile(ExecutableFolder() + QStringLiteral("ADList.txt"), &exists);
        if (!exists)
            return;
    }
    SetADList(ParseRuleList(text));
}

QList<RuleSet> RuleSetsOf(const RuleListDocument &document)
{
    QList<RuleSet> sets;
    if (!document)
        return sets;
    const QJsonValue list = document->value(QStringLiteral("list"));
    if (!list.isArray())
        return sets;
    for (const QJsonValue element : list.toArray()) {
        const QJsonObject o = element.toObject();
        RuleSet set;
        set.name = o.value(QStringLiteral("name")).toString();
        set.keyID = o.value(QStringLiteral("keyID")).toString();
        const QJsonValue rules = o.value(QStringLiteral("list"));
        if (rules.isArray())
            for (const QJsonValue rule : rules.toArray())
                if (rule.isString())
                    set.rules << TrimLow(rule.toString());
        sets << set;
    }
    return sets;
}

QString RuleListVersion(const RuleListDocument &document)
{
    return document ? document->value(QStringLiteral("uptime")).toString().trimmed() : QString();
}

RuleSetChoice RefreshRuleSets()
{
    RuleSetChoice choice;
    LoadADList();
    const RuleListDocument doc = ADList();
    if (!doc)
        return choice;
    choice.loaded = true;
    choice.versionLabel = QStringLiteral("在线版本:") + RuleListVersion(doc);
    for (const RuleSet &set : RuleSetsOf(doc))
        choice.names << set.name;
    if (choice.names.size() >= 2)
        choice.selected = 0;
    return choice;
}

QStringList PickRuleSet(int index)
{
    const QList<RuleSet> sets = RuleSetsOf(ADList());
    if (index < 0 || index >= sets.size())
        return {};
    return sets[index].rules;
}
