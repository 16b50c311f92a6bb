#pragma once

#include "model/parameters.h"

#include <QFrame>

class QCheckBox;

// The options popup under the title bar's options button: a check box for
// each option switch.
// It closes on a second press of the button or a click anywhere outside it,
// and tells so through closed() (the window then stores the options).
class OptionsPopup final : public QFrame {
    Q_OBJECT
public:
    explicit OptionsPopup(QWidget *parent);

    bool IsOn(OptionIndex option) const;
    void SetOn(OptionIndex option, bool on);

    void Open();
    void ClosePopup();
    // The button that opens it: a press on it is no click "outside".
    void SetOpener(QWidget *opener) { opener_ = opener; }

Q_SIGNALS:
    void closed();
    void switchToggled(OptionIndex option, bool on);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *opener_ = nullptr;
    QCheckBox *boxes_[kOptionCount] = {};
};
