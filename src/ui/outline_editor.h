#pragma once

#include "model/outline.h"

#include <QObject>

#include <deque>

class QLabel;
class QPushButton;
class QTreeWidgetItem;
class QWidget;
class TOutlineTree;

// The editing of the outline tree: a right click's delete popup beside its
// row, the confirm box over the host that merges the node into the one
// before it, and undo of the last merges. Its widgets are the host's
// children; it changes TocList and rebuilds the tree itself.
class OutlineEditor final : public QObject {
    Q_OBJECT
public:
    OutlineEditor(QWidget *host, TOutlineTree *tree);

    void OpenDeletePopup(QTreeWidgetItem *node);
    void HidePopup();
    // The confirm box for the current node.
    void AskDelete();
    bool Confirming() const;
    // Closes the popup and a confirm box as "取消" does.
    void Cancel();
    void Undo();
    // A new book: the merges of the last one cannot be undone.
    void ForgetUndo();
    // The host's size changed: the shade covers it, the box stays centred.
    void FitHost();

Q_SIGNALS:
    // The confirm box opened (the web view, a native window, would cover it)
    // or closed.
    void confirmShown();
    void confirmClosed();

private:
    void buildDeletePopup();
    void buildConfirmBox();
    void deleteConfirmed();

    QWidget *host_;
    TOutlineTree *tree_;
    QWidget *deletePopup_ = nullptr;
    QPushButton *deleteButton_ = nullptr;
    QWidget *confirmShade_ = nullptr;
    QLabel *confirmText_ = nullptr;
    QPushButton *confirmOk_ = nullptr;
    QPushButton *confirmCancel_ = nullptr;
    std::deque<TocDocument> undo_;   // the outline before each merge, newest last
};
