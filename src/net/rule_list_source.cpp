#include "net/rule_list_source.h"

#include "model/book_state.h"
#include "model/settings.h"
#include "net/web_requests.h"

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
        QString problem;
        text = ReadRuleListFile(ExecutableFolder() + QStringLiteral("ADList.txt"), &exists, &problem);
        if (!exists || !problem.isEmpty())
            return;
    }
    SetADList(ParseRuleList(text));
}

RuleSetChoice RefreshRuleSets()
{
    LoadADList();
    return RuleSetChoiceOf(ADList());
}
