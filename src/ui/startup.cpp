#include "ui/startup.h"

#include <QLabel>

WindowStartupView::WindowStartupView(std::function<QLabel *()> ruleListLabel, QLabel *titleNote)
    : ruleListLabel_(std::move(ruleListLabel)), titleNote_(titleNote)
{
}

void WindowStartupView::ShowRuleListVersion(const QString &text)
{
    if (QLabel *label = ruleListLabel_())
        label->setText(text);
}

void WindowStartupView::ShowNewVersion(const QString &titleNote)
{
    titleNote_->setText(titleNote);
}
