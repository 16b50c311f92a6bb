/*
 * Checks the maker's update document and runs the start-up sequence, which loads the rule list and
 * announces a newer release. StartupCheck shows the rule list label twice: once after the offline
 * shipped list is in place and once after the network load. It then calls CheckUpdate, which
 * answers true only for a JSON object whose kavor_pc string is newer than the running version.
 */
#include "net/update_check.h"

#include "jobs/jobs.h"
#include "model/settings.h"
#include "net/web_requests.h"
#include "net/rule_list_source.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

bool CheckUpdate(QString &version, QString &notes)
{
    const QString address = IniFile(SettingsPath()).ReadString(
        u"system", u"updata_Josn", MakerUrl(QStringLiteral("/webh/mysoft/softvar.php")));
    // Only an address that starts with lower-case http: is asked, which includes https ones;
    // anything else ends the check as no update.
    if (!address.startsWith(QLatin1String("http:")))
        return false;
    const QString answer = WebGetText(address);
    if (answer.trimmed().isEmpty())
        return false;
    const QJsonDocument doc = QJsonDocument::fromJson(answer.toUtf8());
    if (!doc.isObject())
        return false;
    const QJsonValue offered = doc.object().value(QStringLiteral("kavor_pc"));
    if (!offered.isString())
        return false;
    if (!IsNewVersion(offered.toString()))
        return false;
    version = offered.toString();
    notes.clear();
    // Notes come from the first info_pc entry whose var equals the offered version. When no entry
    // matches, notes stay empty and the check still answers true.
    for (const QJsonValue element : doc.object().value(QStringLiteral("info_pc")).toArray()) {
        const QJsonObject o = element.toObject();
        const QJsonValue var = o.value(QStringLiteral("var")), info = o.value(QStringLiteral("info"));
        if (!var.isString() || !info.isString())
            continue;
        if (var.toString() == version) {
            notes = info.toString().replace(QStringLiteral("/n"), QStringLiteral("\r\n"));
            break;
        }
    }
    return true;
}

void StartupCheck(StartupView &view)
{
    // The shipped list first, so that an import started while the service
    // is slow or away already has its rules and the status bar says so.
    const auto showStatus = [&view] {
        const QString text = RuleListLabel();
        RunOnUi([&] { view.ShowRuleListVersion(text); });
    };
    LoadShippedADListIfNone();
    showStatus();
    LoadADList();
    showStatus();
    QString version, notes;
    if (!CheckUpdate(version, notes))
        return;
    MainBox_Show(QStringLiteral("有新版发布:") + version + QStringLiteral(" 请到打赏页下载"));
    RunOnUi([&] { view.ShowNewVersion(QStringLiteral(" 最新版本:") + version); });
    MainBox_SetMemo(notes);
    MainBox_set(true, true);
}
