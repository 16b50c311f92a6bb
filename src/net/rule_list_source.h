#pragma once

#include "text/rule_list.h"

// Where the ad rule list comes from: the maker's service (section [Killad]
// net=1, the default) or ADList.txt beside the program (net=0). The loaded
// document replaces ADList; a failure keeps what was loaded.
void LoadADList();

// Loads the list afresh and answers the workbench's chooser for it.
RuleSetChoice RefreshRuleSets();
