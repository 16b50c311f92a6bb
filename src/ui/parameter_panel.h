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

Q_SIGNALS:
    // The user chose another conversion between the scripts (already stored).
    void chineseConversionChanged();

private:
    QComboBox *volumeMethodBox_ = nullptr;
    QComboBox *chapterMethodBox_ = nullptr;
    QLineEdit *volumePrefixEdit_ = nullptr;
    QLineEdit *volumeWordsEdit_ = nullptr;
    NumericEdit *volumeLengthEdit_ = nullptr;
    NumericEdit *volumeLimitEdit_ = nullptr;
    QLineEdit *chapterPrefixEdit_ = nullptr;
    QLineEdit *chapterWordsEdit_ = nullptr;
    NumericEdit *chapterLengthEdit_ = nullptr;
    NumericEdit *numberLengthEdit_ = nullptr;
    QLabel *numberLengthLabel_ = nullptr;
    QLineEdit *lastLineEdit_ = nullptr;
    QLineEdit *frontMatterEdit_ = nullptr;
    QComboBox *conversionBox_ = nullptr;

    void volumeMethodChanged(int index);
    void chapterMethodChanged(int index);

    QWidget *ruleGroup_;
    QWidget *lastLineGroup_;
    QWidget *row3_;
};
