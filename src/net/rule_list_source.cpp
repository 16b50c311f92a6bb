/*
 * Picks the ad rule list, puts it in place and reports where it came from. place records each
 * document with its origin under the mutex, then hands it to SetADList. originOf compares the list
 * now in use with that record, so a list set by other code reads as a local file. LoadADList
 * prefers a fetched list and uses the shipped one as a fallback. The status text, the label and
 * RefreshRuleSets are built from ADList and that origin.
 */
#include "net/rule_list_source.h"

#include "model/book_state.h"
#include "model/settings.h"
#include "net/web_requests.h"

#include <QMutex>

namespace {

enum class Origin { Shipped, Service, File };

// The origin of the last document this file put in place; a document set
// elsewhere (a list given on the command line) reads as a file.
QMutex g_mutex;
RuleListDocument g_placed;
Origin g_origin = Origin::File;

void place(const RuleListDocument &document, Origin origin)
{
    {
        QMutexLocker lock(&g_mutex);
        g_placed = document;
        g_origin = origin;
    }
    SetADList(document);
}

Origin originOf(const RuleListDocument &document)
{
    QMutexLocker lock(&g_mutex);
    return document == g_placed ? g_origin : Origin::File;
}

QString originWord(Origin origin)
{
    switch (origin) {
    case Origin::Shipped:
        return QStringLiteral("内置");
    case Origin::Service:
        return QStringLiteral("在线");
    case Origin::File:
        break;
    }
    return QStringLiteral("本地");
}

} // namespace

void LoadShippedADListIfNone()
{
    if (ADList())
        return;
    if (const RuleListDocument shipped = ShippedRuleList())
        place(shipped, Origin::Shipped);
}

void LoadADList()
{
    const bool fromWeb = IniFile(SettingsPath()).ReadBool(u"Killad", u"net", true);
    if (fromWeb) {
        const RuleListDocument fetched =
            ParseRuleList(WebGetText(MakerUrl(QStringLiteral("/webh/mysoft/adlist.php"))));
        // A fetched document without rule sets never replaces a loaded list; the shipped list is
        // placed only when ADList is still empty.
        if (HasRuleSets(fetched))
            place(fetched, Origin::Service);
        else
            LoadShippedADListIfNone();
        return;
    }
    // With net off, the shipped list replaces whatever is loaded, even a list fetched earlier;
    // when there is no shipped list, the loaded list stays.
    const RuleListDocument local = ShippedRuleList();
    if (local)
        place(local, Origin::Shipped);
}

QString RuleListStatus()
{
    const RuleListDocument list = ADList();
    if (!list)
        return {};
    return QStringLiteral("AD版本:%1（%2）").arg(RuleListVersion(list), originWord(originOf(list)));
}

QString RuleListLabel()
{
    if (const QString status = RuleListStatus(); !status.isEmpty())
        return status;
    bool exists = false;
    QString problem;
    // The file is read again only to tell a missing ADList.txt from an unusable one for the label.
    ReadRuleListFile(ShippedRuleListPath(), &exists, &problem);
    if (!exists)
        return QStringLiteral("AD版本:无（找不到ADList.txt，不删广告）");
    return QStringLiteral("AD版本:无（ADList.txt无法使用，不删广告）");
}

RuleSetChoice RefreshRuleSets()
{
    LoadADList();
    RuleSetChoice choice = RuleSetChoiceOf(ADList());
    // The label says which list the chooser offers when it is not the
    // maker's latest.
    if (choice.loaded && originOf(ADList()) != Origin::Service)
        choice.versionLabel =
            QStringLiteral("规则版本:%1（%2）").arg(RuleListVersion(ADList()), originWord(originOf(ADList())));
    return choice;
}
