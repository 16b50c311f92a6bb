#pragma once

#include "text/ad_workbench.h"

#include <QAbstractListModel>
#include <QFrame>
#include <QStringList>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QListView;
class QPlainTextEdit;
class QPushButton;
class PictureButton;

// The hits of a search as list rows, each showing its line index.
class AdHitModel final : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    void SetHits(QList<ADPa> hits);
    const QList<ADPa> &Hits() const { return hits_; }
    ADPa *Hit(int row) { return row >= 0 && row < hits_.size() ? &hits_[row] : nullptr; }
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool removeRows(int row, int count, const QModelIndex &parent = {}) override;

private:
    QList<ADPa> hits_;
};

// The "编辑" page (TWFrame1_killad): search the loaded book with the rules
// of the memo, review, correct or drop each hit, apply them, or give the
// book back as the page found it.
class TWFrame1_killad final : public QFrame {
    Q_OBJECT
public:
    explicit TWFrame1_killad(QWidget *parent);

    const AdHitModel &Hits() const { return *hits_; }
    // Rule sets are being fetched.
    bool Refreshing() const { return refreshing_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

Q_SIGNALS:
    // "3 完成": the workspace goes back to its main page and frees this one.
    void finished();

private:
    QPlainTextEdit *ruleMemo_ = nullptr;
    QComboBox *ruleSets_ = nullptr;
    QListView *hitList_ = nullptr;
    QAction *deleteAction_ = nullptr;
    QPlainTextEdit *oldMemo_ = nullptr;
    QPlainTextEdit *newMemo_ = nullptr;
    QPlainTextEdit *removedMemo_ = nullptr;
    QPushButton *manualEditButton_ = nullptr;
    QPushButton *searchButton_ = nullptr;
    QPushButton *applyButton_ = nullptr;
    QPushButton *doneButton_ = nullptr;
    QPushButton *restoreButton_ = nullptr;
    PictureButton *updateButton_ = nullptr;
    QLabel *versionLabel_ = nullptr;
    // The search also runs the junk detectors checked here; each box is
    // the detector's setting, written as it changes.
    QCheckBox *shapes_ = nullptr;
    QList<QCheckBox *> detectors_;

    void search();
    void apply();
    void restore();
    void showChosenRow();
    void storeManualEdit();
    void deleteChosenRow();
    void refreshRuleSets();
    void pickRuleSet(int index);
    int chosenRow() const;

    AdHitModel *hits_;
    QLabel *help_;
    class QScrollArea *helpArea_;
    // The book as the page found it. A copy of the line list shares every
    // line with the book until one changes, so keeping it costs nothing and
    // gives back exactly those lines.
    QStringList backup_;
    bool refreshing_ = false;
};
