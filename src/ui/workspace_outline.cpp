// The workspace's side of the outline tree: what selecting a node does, the
// delete popup beside it and the confirm box that merges a volume or chapter.
#include "ui/workspace_frame.h"

#include "model/book_state.h"
#include "text/outline_edits.h"
#include "ui/outline_tree.h"
#include "ui/preview_frame.h"
#include "ui/ui_kit.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace {

// Merges that undoMerge can undo. After each successful merge, the oldest snapshots are dropped
// until at most ten remain, so an eleventh merge forgets the first.
constexpr size_t kUndoDepth = 10;

// The node a merge of node goes into: the volume before a volume, the
// chapter before a chapter (across the volume boundary).
QTreeWidgetItem *mergeTarget(QTreeWidget *tree, QTreeWidgetItem *node)
{
    QTreeWidgetItem *parent = node->parent();
    if (!parent || TOutlineTree::Tag(node) == TOutlineTree::VolumeTag) {
        // A volume, or any top-level node, goes into the top-level item just before it. At index 0
        // there is none, and null comes back.
        const int at = tree->indexOfTopLevelItem(node);
        return at > 0 ? tree->topLevelItem(at - 1) : nullptr;
    }
    const int at = parent->indexOfChild(node);
    if (at > 0)
        return parent->child(at - 1);
    // For the first chapter of a volume, the search walks back through the earlier volumes and
    // takes the last chapter of the nearest one that has any. With volumes 0 to 3 and volume 2
    // empty, the first chapter of volume 3 goes into volume 1's last chapter. If every earlier
    // volume is empty, the result is null.
    const int volume = tree->indexOfTopLevelItem(parent);
    for (int v = volume - 1; v >= 0; --v) {
        QTreeWidgetItem *before = tree->topLevelItem(v);
        if (before->childCount() > 0)
            return before->child(before->childCount() - 1);
    }
    return nullptr;
}

QString mergeQuestion(QTreeWidget *tree, QTreeWidgetItem *node)
{
    const QTreeWidgetItem *target = mergeTarget(tree, node);
    const auto shortName = [](const QTreeWidgetItem *n) {
        QString name = n->text(0).simplified();
        // A name longer than 18 characters is cut to its first 17 plus "…", so a 30-character
        // title shows as 17 characters and the ellipsis.
        return name.size() > 18 ? name.left(17) + QStringLiteral("…") : name;
    };
    // With no target, the question cannot name one, so it falls back to a general question chosen
    // by the node's tag.
    if (!target)
        return TOutlineTree::Tag(node) == TOutlineTree::VolumeTag ? QStringLiteral("是否删除(合并)卷?")
                                                                  : QStringLiteral("是否删除(合并)章?");
    return QStringLiteral("将「%1」并入「%2」?").arg(shortName(node), shortName(target));
}

} // namespace

void TFBoxMain::buildDeletePopup()
{
    // The popup starts hidden, and only openDeletePopup places and shows it. A click runs
    // deleteAsked, which acts on tv1's current item rather than on the row the popup was placed
    // beside.
    TVPOP = new QWidget(this);
    TVPOP->setObjectName(QStringLiteral("TVPOP"));
    TVPOP->setFixedSize(89, 25);
    auto *layout = new QHBoxLayout(TVPOP);
    layout->setContentsMargins(0, 0, 0, 0);
    DeleteButton = new QPushButton(QStringLiteral("删  除"), TVPOP);
    DeleteButton->setObjectName(QStringLiteral("DeleteButton"));
    DeleteButton->setFont(UiFont(13));
    DeleteButton->setCursor(Qt::PointingHandCursor);
    DeleteButton->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none;"
                                               " border-radius: 3px; }"
                                               "QPushButton:hover { background: #06a5c6; }")
                                    .arg(CssColour(0xFF048DA9)));
    layout->addWidget(DeleteButton);
    TVPOP->hide();
    connect(DeleteButton, &QPushButton::clicked, this, &TFBoxMain::deleteAsked);
}

void TFBoxMain::buildConfirmBox()
{
    // A full-frame overlay holding the fixed-size dialog. deleteAsked sets its geometry to the
    // frame's rect before showing it. OK runs deleteConfirmed, while Cancel only hides the
    // overlay. Both paths end with WebBox->ShowWebBrowser(false).
    FShowBox = new QWidget(this);
    FShowBox->setObjectName(QStringLiteral("FShowBox"));
    FShowBox->setAttribute(Qt::WA_StyledBackground);
    FShowBox->setStyleSheet(QStringLiteral("QWidget#FShowBox { background: %1; }").arg(CssColour(0xD2000000)));
    auto *box = new QFrame(FShowBox);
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
    Text6 = new QLabel(box);
    Text6->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(CssColour(0xFF383535)));
    Text6->setObjectName(QStringLiteral("Text6"));
    Text6->setGeometry(12, 8, 337, 80);
    Text6->setAlignment(Qt::AlignCenter);
    Text6->setWordWrap(true);
    Text6->setFont(UiFont(16));
    ConfirmOk = new QPushButton(QStringLiteral("确   定"), box);
    ConfirmOk->setObjectName(QStringLiteral("ConfirmOk"));
    ConfirmOk->setGeometry(64, 97, 97, 26);
    ConfirmCancel = new QPushButton(QStringLiteral("取消"), box);
    ConfirmCancel->setObjectName(QStringLiteral("Rectangle7"));
    ConfirmCancel->setGeometry(196, 97, 97, 26);
    for (auto *b : {ConfirmOk, ConfirmCancel}) {
        b->setFont(UiFont(18));
        b->setCursor(Qt::PointingHandCursor);
    }
    FShowBox->hide();
    connect(ConfirmOk, &QPushButton::clicked, this, &TFBoxMain::deleteConfirmed);
    connect(ConfirmCancel, &QPushButton::clicked, this, [this] {
        FShowBox->hide();
        WebBox->ShowWebBrowser(false);
    });
}

void TFBoxMain::openDeletePopup(QTreeWidgetItem *node)
{
    // Nodes that MayDelete refuses get no popup, and hiding it here keeps an earlier popup from
    // staying beside another row.
    if (!TOutlineTree::MayDelete(node)) {
        TVPOP->hide();
        return;
    }
    const QRect r = tv1->visualItemRect(node);
    if (!r.isValid() || !tv1->viewport()->rect().contains(r.center())) {
        TVPOP->hide();   // the row scrolled out of sight
        return;
    }
    // The left edge sits two pixels right of the viewport's right edge, mapped into this frame's
    // coordinates. The top is centred on the row: a 20-pixel row and the 25-pixel popup give (20 -
    // 25) / 2 = -2, since the integer division truncates toward zero.
    const QPoint at = tv1->viewport()->mapTo(this, QPoint(tv1->viewport()->width() + 2, r.top()));
    TVPOP->move(at.x(), at.y() + (r.height() - TVPOP->height()) / 2);
    TVPOP->show();
    TVPOP->raise();
}

void TFBoxMain::treeSelectionChanged(QTreeWidgetItem *node)
{
    // A cleared selection (null node) changes nothing.
    if (!node)
        return;
    // The delete popup is the right button's; a plain selection shows none.
    TVPOP->hide();
    // With fewer than two entries in TocList, every node opens its chapter. Otherwise only
    // chapters do, and a volume just toggles its expansion. The preview box is shown first when
    // RectWeb is hidden.
    if (TocList.size() < 2 || TOutlineTree::Tag(node) == TOutlineTree::ChapterTag) {
        if (!RectWeb->isVisible())
            ShowBox(true);
        WebBox->ShowChapter(TOutlineTree::Json(node));
    } else {
        node->setExpanded(!node->isExpanded());
    }
}

void TFBoxMain::deleteAsked()
{
    TVPOP->hide();
    QTreeWidgetItem *node = tv1->currentItem();
    if (!node)
        return;
    // The question is worded from the current item before the overlay is stretched over the whole
    // frame and raised above the tree and the popup.
    Text6->setText(mergeQuestion(tv1, node));
    FShowBox->setGeometry(rect());
    FShowBox->raise();
    FShowBox->show();
    WebBox->ShowWebBrowser(false);
}

void TFBoxMain::deleteConfirmed()
{
    if (QTreeWidgetItem *node = tv1->currentItem()) {
        // TocList is copied before merging. The copy is kept only when the merge reports a change,
        // so a refused merge leaves the undo stack alone.
        const TocDocument before = TocList;
        bool changed = false;
        if (TOutlineTree::Tag(node) == TOutlineTree::VolumeTag)
            changed = MergeVolume(TOutlineTree::Json(node));
        else
            changed = MergeChapter(TOutlineTree::Json(node),
                                   node->parent() ? TOutlineTree::Json(node->parent()) : QString());
        if (changed) {
            mergeUndo_.push_back(before);
            while (mergeUndo_.size() > kUndoDepth)
                mergeUndo_.pop_front();
            TVPOP->hide();
            // The tree is cleared and rebuilt from TocList, because the merge changed the list its
            // items were built from. clear() deletes the old items, so no earlier item pointer
            // survives.
            tv1->clear();
            ShowList(tv1);
        }
    }
    // The overlay closes whether or not anything changed, including when no item is current.
    FShowBox->hide();
    WebBox->ShowWebBrowser(false);
}

void TFBoxMain::undoMerge()
{
    // Snapshots are restored last in, first out. With an empty stack nothing happens. The rebuild
    // afterwards mirrors the one in deleteConfirmed.
    if (mergeUndo_.empty())
        return;
    TocList = std::move(mergeUndo_.back());
    mergeUndo_.pop_back();
    TVPOP->hide();
    tv1->clear();
    ShowList(tv1);
}
