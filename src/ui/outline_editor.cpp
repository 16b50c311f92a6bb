// The outline tree's editing: the delete popup beside a row, the confirm box
// that merges a volume or chapter into the one before, and their undo.
#include "ui/outline_editor.h"

#include "model/book_state.h"
#include "text/outline_edits.h"
#include "ui/outline_tree.h"
#include "ui/ui_kit.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>

namespace {

// Beyond ten merges, the oldest snapshots are dropped from the front of undo_.
constexpr size_t kUndoDepth = 10;

// The node a merge of node goes into: the volume before a volume, the
// chapter before a chapter (across the volume boundary).
QTreeWidgetItem *mergeTarget(QTreeWidget *tree, QTreeWidgetItem *node)
{
    // A top-level node or a volume-tagged node merges into the previous top-level item; the first
    // such item has no target.
    QTreeWidgetItem *parent = node->parent();
    if (!parent || TOutlineTree::Tag(node) == TOutlineTree::VolumeTag) {
        const int at = tree->indexOfTopLevelItem(node);
        return at > 0 ? tree->topLevelItem(at - 1) : nullptr;
    }
    // A chapter takes its previous sibling. The first chapter of a volume searches earlier volumes
    // backward for the last chapter of the nearest non-empty one: the first chapter of the third
    // volume, with the second empty, goes into the last chapter of the first volume.
    const int at = parent->indexOfChild(node);
    if (at > 0)
        return parent->child(at - 1);
    const int volume = tree->indexOfTopLevelItem(parent);
    for (int v = volume - 1; v >= 0; --v) {
        QTreeWidgetItem *before = tree->topLevelItem(v);
        if (before->childCount() > 0)
            return before->child(before->childCount() - 1);
    }
    // No earlier volume has any chapters.
    return nullptr;
}

QString mergeQuestion(QTreeWidget *tree, QTreeWidgetItem *node)
{
    const QTreeWidgetItem *target = mergeTarget(tree, node);
    // Whitespace runs are collapsed; a name over 18 characters keeps 17 plus an ellipsis, so a
    // 25-character title shows as 18.
    const auto shortName = [](const QTreeWidgetItem *n) {
        QString name = n->text(0).simplified();
        return name.size() > 18 ? name.left(17) + QStringLiteral("…") : name;
    };
    // Without a target, the question is a fixed one chosen by whether the node is a volume.
    if (!target)
        return TOutlineTree::Tag(node) == TOutlineTree::VolumeTag ? QStringLiteral("是否删除(合并)卷?")
                                                                  : QStringLiteral("是否删除(合并)章?");
    return QStringLiteral("将「%1」并入「%2」?").arg(shortName(node), shortName(target));
}

} // namespace

// The widgets are built before the tree's signal is connected, since OpenDeletePopup uses
// deletePopup_.
OutlineEditor::OutlineEditor(QWidget *host, TOutlineTree *tree) : QObject(host), host_(host), tree_(tree)
{
    buildDeletePopup();
    buildConfirmBox();
    connect(tree_, &TOutlineTree::deletePopupRequested, this, &OutlineEditor::OpenDeletePopup);
    // The popup stays beside its row while the tree scrolls.
    connect(tree_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        // Only a visible popup is moved, and it follows the tree's current item.
        if (deletePopup_->isVisible() && tree_->currentItem())
            OpenDeletePopup(tree_->currentItem());
    });
}

void OutlineEditor::buildDeletePopup()
{
    // The popup is a child of host_, not of the tree, so it can sit to the right of the tree's
    // viewport.
    deletePopup_ = new QWidget(host_);
    deletePopup_->setObjectName(QStringLiteral("TVPOP"));
    deletePopup_->setFixedSize(89, 25);
    auto *layout = new QHBoxLayout(deletePopup_);
    layout->setContentsMargins(0, 0, 0, 0);
    deleteButton_ = new QPushButton(QStringLiteral("删  除"), deletePopup_);
    deleteButton_->setObjectName(QStringLiteral("DeleteButton"));
    deleteButton_->setFont(UiFont(13));
    deleteButton_->setCursor(Qt::PointingHandCursor);
    deleteButton_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none;"
                                               " border-radius: 3px; }"
                                               "QPushButton:hover { background: #06a5c6; }")
                                    .arg(CssColour(0xFF048DA9)));
    layout->addWidget(deleteButton_);
    deletePopup_->hide();
    connect(deleteButton_, &QPushButton::clicked, this, &OutlineEditor::AskDelete);
}

void OutlineEditor::buildConfirmBox()
{
    // While confirming, the shade covers the whole host; AskDelete and FitHost size it to
    // host_->rect().
    confirmShade_ = new QWidget(host_);
    confirmShade_->setObjectName(QStringLiteral("FShowBox"));
    confirmShade_->setAttribute(Qt::WA_StyledBackground);
    confirmShade_->setStyleSheet(QStringLiteral("QWidget#FShowBox { background: %1; }").arg(CssColour(0xD2000000)));
    auto *box = new QFrame(confirmShade_);
    box->setObjectName(QStringLiteral("ConfirmBox"));
    box->setFixedSize(361, 131);
    box->setStyleSheet(QStringLiteral("QFrame#ConfirmBox { background: %1; border-radius: 5px; }"
                                      "QPushButton { background: %2; color: white; border: none; }"
                                      "QPushButton:hover { background: #0a9fd0; }")
                           .arg(CssColour(0xFF19C6FD), CssColour(0xFF008CB9)));
    auto *shadow = new QGraphicsDropShadowEffect(box);
    shadow->setColor(QColor(0, 0, 0, 153));
    shadow->setOffset(2.1, 2.1);
    shadow->setBlurRadius(10);
    box->setGraphicsEffect(shadow);
    confirmText_ = new QLabel(box);
    confirmText_->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(CssColour(0xFF383535)));
    confirmText_->setObjectName(QStringLiteral("Text6"));
    confirmText_->setGeometry(12, 8, 337, 80);
    confirmText_->setAlignment(Qt::AlignCenter);
    confirmText_->setWordWrap(true);
    confirmText_->setFont(UiFont(16));
    confirmOk_ = new QPushButton(QStringLiteral("确   定"), box);
    confirmOk_->setObjectName(QStringLiteral("ConfirmOk"));
    confirmOk_->setGeometry(64, 97, 97, 26);
    confirmCancel_ = new QPushButton(QStringLiteral("取消"), box);
    confirmCancel_->setObjectName(QStringLiteral("Rectangle7"));
    confirmCancel_->setGeometry(196, 97, 97, 26);
    for (auto *b : {confirmOk_, confirmCancel_}) {
        b->setFont(UiFont(18));
        b->setCursor(Qt::PointingHandCursor);
    }
    confirmShade_->hide();
    connect(confirmOk_, &QPushButton::clicked, this, &OutlineEditor::deleteConfirmed);
    // Cancel hides the shade without touching TocList and emits confirmClosed as the OK path does.
    connect(confirmCancel_, &QPushButton::clicked, this, [this] {
        confirmShade_->hide();
        Q_EMIT confirmClosed();
    });
}

void OutlineEditor::OpenDeletePopup(QTreeWidgetItem *node)
{
    // For a node that MayDelete refuses, any open popup is hidden rather than moved.
    if (!TOutlineTree::MayDelete(node)) {
        deletePopup_->hide();
        return;
    }
    const QRect r = tree_->visualItemRect(node);
    if (!r.isValid() || !tree_->viewport()->rect().contains(r.center())) {
        deletePopup_->hide();   // the row scrolled out of sight
        return;
    }
    // x is 2 pixels right of the viewport, and y centres the 25-pixel popup on the row: a 21-pixel
    // row at top 40 gives 40 + (21 - 25) / 2 = 38.
    const QPoint at = tree_->viewport()->mapTo(host_, QPoint(tree_->viewport()->width() + 2, r.top()));
    deletePopup_->move(at.x(), at.y() + (r.height() - deletePopup_->height()) / 2);
    deletePopup_->show();
    deletePopup_->raise();
}

void OutlineEditor::HidePopup()
{
    deletePopup_->hide();
}

bool OutlineEditor::Confirming() const
{
    return confirmShade_->isVisible();
}

void OutlineEditor::Cancel()
{
    deletePopup_->hide();
    // Cancelling goes through the cancel button's click, so confirmClosed is emitted the same way.
    if (confirmShade_->isVisible())
        confirmCancel_->click();
}

void OutlineEditor::FitHost()
{
    confirmShade_->setGeometry(host_->rect());
    // The box is found by its object name and centred: an 800x600 host puts it at (219, 234).
    if (auto *box = confirmShade_->findChild<QFrame *>(QStringLiteral("ConfirmBox")))
        box->move((host_->width() - box->width()) / 2, (host_->height() - box->height()) / 2);
}

void OutlineEditor::ForgetUndo()
{
    undo_.clear();
}

void OutlineEditor::AskDelete()
{
    deletePopup_->hide();
    // Acts on the tree's current item, which is also the row the popup follows; with no current
    // item, nothing opens.
    QTreeWidgetItem *node = tree_->currentItem();
    if (!node)
        return;
    confirmText_->setText(mergeQuestion(tree_, node));
    // The shade is sized and raised each time, since the host may have resized or gained children
    // meanwhile.
    confirmShade_->setGeometry(host_->rect());
    confirmShade_->raise();
    confirmShade_->show();
    Q_EMIT confirmShown();
}

void OutlineEditor::deleteConfirmed()
{
    if (QTreeWidgetItem *node = tree_->currentItem()) {
        // A copy of the whole outline is taken before the merge; it enters undo_ only if
        // MergeVolume or MergeChapter reports a change.
        const TocDocument before = TocList;
        bool changed = false;
        if (TOutlineTree::Tag(node) == TOutlineTree::VolumeTag)
            changed = MergeVolume(TOutlineTree::Json(node));
        else
            changed = MergeChapter(TOutlineTree::Json(node),
                                   node->parent() ? TOutlineTree::Json(node->parent()) : QString());
        if (changed) {
            undo_.push_back(before);
            while (undo_.size() > kUndoDepth)
                undo_.pop_front();
            deletePopup_->hide();
            // The tree is cleared and rebuilt from TocList, so item pointers taken before this
            // point no longer exist.
            tree_->clear();
            ShowList(tree_);
        }
    }
    // The box closes and confirmClosed fires whether or not a merge happened or a node was
    // current.
    confirmShade_->hide();
    Q_EMIT confirmClosed();
}

void OutlineEditor::Undo()
{
    if (undo_.empty())
        return;
    // The newest snapshot is moved back into TocList, then pop_back discards the emptied entry.
    TocList = std::move(undo_.back());
    undo_.pop_back();
    deletePopup_->hide();
    tree_->clear();
    ShowList(tree_);
}
