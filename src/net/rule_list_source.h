#pragma once

#include "text/rule_list.h"

// Where the ad rule list comes from: the maker's service (section [Killad]
// net=1, the default) or ADList.txt beside the program (net=0). The list that
// ships beside the program is the fallback: whenever the service gives no
// usable list (no network, no answer, an answer that is no rule list), the
// shipped one is used until a list fetched later replaces it. A failure never
// replaces a working list.
void LoadADList();

// Puts the shipped list in place when no list is loaded yet; fast and
// offline, so it runs before any request.
void LoadShippedADListIfNone();

// Which list is in use, with its date, for the status bar:
// "AD版本:2026-12-14（内置）", "AD版本:2026-12-14（在线）", or "" when none.
QString RuleListStatus();
// The same, and when no list is in use, why not: the window's label always
// says what it removes ads with.
QString RuleListLabel();

// Loads the list afresh and answers the workbench's chooser for it.
RuleSetChoice RefreshRuleSets();
