#pragma once

#include "model/outline.h"

#include <QTreeWidget>

// The outline tree (tv1): volume nodes holding chapter nodes, each node
// carrying its kind (tag), its position and its JSON text. A .txt file
// dropped on it is handed on through fileDropped.
class TOutlineTree final : public QTreeWidget {
    Q_OBJECT
public:
    enum Role { TagRole = Qt::UserRole, PositionRole, JsonRole, PageRole };
    static constexpr int VolumeTag = 1;
    static constexpr int ChapterTag = 2;

    explicit TOutlineTree(QWidget *parent);

    // Rebuilds every node from the outline in one step; progress texts go
    // to the overlay. Runs on the UI thread.
    void Build(const TocDocument &toc);

    static int Tag(const QTreeWidgetItem *node);
    static QString Json(const QTreeWidgetItem *node);
    // Whether the node offers "删  除": all but the first volume and the
    // book's first chapter.
    static bool MayDelete(const QTreeWidgetItem *node);

Q_SIGNALS:
    void fileDropped(const QString &path);
    // Several files, or a folder: the books for the batch queue.
    void filesDropped(const QStringList &paths);
    // A right press over a node, after that node was selected.
    void deletePopupRequested(QTreeWidgetItem *node);
    // Del pressed on the tree with a node selected.
    void deleteKeyPressed(QTreeWidgetItem *node);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
};

// ShowList: the tree rebuilt from TocList on the UI thread, from any thread.
void ShowList(TOutlineTree *tree);

// The first dropped item when it is a file whose extension, in any case, is
// ".txt"; empty otherwise (no file, another extension).
QString DroppedTextFile(const QList<QUrl> &urls);
