#pragma once

#include <QLineEdit>
#include <QWidget>

class QComboBox;
class QLabel;

// A field for whole numbers: typed characters other than 0-9 are dropped.
// Pasting is not filtered, so SetPram checks the text again.
class NumericEdit final : public QLineEdit {
    Q_OBJECT
public:
    NumericEdit(const QString &designText, QWidget *parent);
    const QString designText;

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

// The volume and chapter rules the user sets by hand (TFBookPram).
class TFBookPram final : public QWidget {
    Q_OBJECT
public:
    explicit TFBookPram(QWidget *parent);

    // Copies the fields into CurParm.TXTPram. False, with the notice for the
    // user, when a numeric field holds something that is no whole number;
    // CurParm is then left as it was.
    bool SetPram(QString *notice = nullptr);

    QComboBox *ComboBox1, *ComboBox2;
    QLineEdit *edt3, *edt2, *Edit4, *Edit5, *Edit7, *Edit1;
    NumericEdit *edt1, *Edit10, *Edit6, *Edit8;
    QLabel *Label10;

private:
    void volumeMethodChanged(int index);
    void chapterMethodChanged(int index);

    QWidget *ruleGroup_;
    QWidget *lastLineGroup_;
    QWidget *row3_;
};
