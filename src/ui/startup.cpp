/*
 * Hands the start-up job's findings on: the rule list's text goes to the stored callback, and a
 * newer release's note goes into the title label.
 */
#include "ui/startup.h"

#include <QLabel>

WindowStartupView::WindowStartupView(std::function<void(const QString &)> showRuleListVersion, QLabel *titleNote)
    : showRuleListVersion_(std::move(showRuleListVersion)), titleNote_(titleNote)
{
}

void WindowStartupView::ShowRuleListVersion(const QString &text)
{
    showRuleListVersion_(text);
}

void WindowStartupView::ShowNewVersion(const QString &titleNote)
{
    titleNote_->setText(titleNote);
}
