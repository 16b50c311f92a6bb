#pragma once

#include <QFrame>

class QCheckBox;

// The options popup under the title bar's options button: six check boxes.
// It closes on a second press of the button or a click anywhere outside it,
// and tells so through closed() (the window then stores the options).
class OptionsPopup final : public QFrame {
    Q_OBJECT
public:
    explicit OptionsPopup(QWidget *parent);

    QCheckBox *chk1 = nullptr;        // "网络获取封面"
    QCheckBox *chk2 = nullptr;        // "标题数字转换"
    QCheckBox *chk3 = nullptr;        // "保留EPUB格式"
    QCheckBox *CheckBox1 = nullptr;   // "第一章之前部分解析"
    QCheckBox *chk4 = nullptr;        // "自动去广告"
    QCheckBox *CheckBox2 = nullptr;   // "显示编辑按钮"

    void Open();
    void ClosePopup();
    // The button that opens it: a press on it is no click "outside".
    void SetOpener(QWidget *opener) { opener_ = opener; }

Q_SIGNALS:
    void closed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *opener_ = nullptr;
};
