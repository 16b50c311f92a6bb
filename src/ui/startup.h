#pragma once

#include "net/update_check.h"

#include <functional>

class QLabel;

// Where the start-up job's findings land: the rule list's date in the menu
// bar, a newer release beside the window's title. The labels are looked up
// at each call, so a menu bar already freed is simply skipped.
class WindowStartupView final : public StartupView {
public:
    WindowStartupView(std::function<void(const QString &)> showRuleListVersion, QLabel *titleNote);
    void ShowRuleListVersion(const QString &text) override;
    void ShowNewVersion(const QString &titleNote) override;

private:
    std::function<void(const QString &)> showRuleListVersion_;
    QLabel *titleNote_;
};
