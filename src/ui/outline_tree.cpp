/*
 * Shows a book's outline as a one-column tree and turns drops, Delete presses and right presses on
 * it into signals. Build makes volume nodes only when the outline has two or more volumes;
 * otherwise the chapters sit at the top level. Each node keeps its kind, its index within its
 * volume, its JSON text and, for chapters, the number shown at its right, all in item data roles.
 * The delegate paints from these roles, and Tag, Json and MayDelete read them back.
 */
#include "ui/outline_tree.h"

#include "model/book_state.h"
#include "jobs/jobs.h"
#include "ui/ui_kit.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QMimeData>
#include <QPainter>
#include <QStyledItemDelegate>

#include <algorithm>

namespace {

// Chapter nodes: the title in white at the left, the heading's line number
// in yellow right-aligned in a 40-wide slot at the right end. Painted rather
// than built from child widgets, so a book of thousands of chapters builds
// at once.
class ChapterNodeDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Every row is 24 high whatever the font, the same as the item height in the style sheet and
    // the volume nodes' size hint.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(24);
        return size;
    }

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // Volume nodes, and nodes of any other kind, get the default painting; only ChapterTag
        // nodes get the two-part layout below.
        if (index.data(TOutlineTree::TagRole).toInt() != TOutlineTree::ChapterTag) {
            QStyledItemDelegate::paint(p, option, index);
            return;
        }
        // Selection and hover only. Straight to the style: the base class
        // would fill the text in again and paint it unclipped under ours.
        QStyleOptionViewItem background = option;
        initStyleOption(&background, index);
        background.text.clear();
        const QWidget *view = option.widget;
        QStyle *style = view ? view->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &background, p, view);

        // The line number keeps its room; a long title ends in "…" before
        // it instead of running under it.
        const QRect r = option.rect;
        const QString page = index.data(TOutlineTree::PageRole).toString();
        // The node's own font (chapters may be bold), for painting and measuring alike.
        const QFont font = background.font;
        const QFontMetrics metrics(font);
        // The slot is at least 40 wide and grows to the text plus 6. Example: a row from x 0 to
        // 199 and a number 38 wide give a slot of 44, so pageSlot spans 154 to 197 and titleBox
        // spans 2 to 149, which leaves 4 between them.
        const int slot = std::max(40, metrics.horizontalAdvance(page) + 6);
        const QRect pageSlot(r.right() - 2 - slot + 1, r.top(), slot, r.height());
        const QRect titleBox(r.left() + 2, r.top(), pageSlot.left() - r.left() - 6, r.height());
        // Save and restore hand the painter's font, pen and clip back unchanged for the next row;
        // clipping to each box in turn keeps either text out of the other's box.
        p->save();
        p->setFont(font);
        p->setPen(Argb(0xFFFFFFFF));
        p->setClipRect(titleBox);
        p->drawText(titleBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    metrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                  titleBox.width()));
        p->setPen(Argb(0xFFFFFF00));
        p->setClipRect(pageSlot);
        p->drawText(pageSlot, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, page);
        p->restore();
    }
};

} // namespace

TOutlineTree::TOutlineTree(QWidget *parent) : QTreeWidget(parent)
{
    setObjectName(QStringLiteral("tv1"));
    setHeaderHidden(true);
    setColumnCount(1);
    setAcceptDrops(true);
    // Drops are only received, never started here; the overrides below decide what a drop means.
    setDragDropMode(QAbstractItemView::DropOnly);
    setUniformRowHeights(false);
    // Volume nodes painted by the base delegate are not elided; chapter titles are elided by the
    // delegate itself.
    setTextElideMode(Qt::ElideNone);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setItemDelegate(new ChapterNodeDelegate(this));
    setFrameShape(QFrame::NoFrame);
    // The panel's colour shows through the tree.
    setStyleSheet(QStringLiteral(
        "QTreeWidget { background: transparent; color: white; border: none; outline: 0; }"
        "QTreeWidget::item { height: 24px; }"
        "QTreeWidget::item:selected { background: rgba(25,198,253,110); }"
        "QTreeWidget::item:hover:!selected { background: rgba(255,255,255,30); }"));
    // Together with the style sheet's transparent background, this keeps the viewport from
    // painting over the panel behind it.
    viewport()->setAutoFillBackground(false);
}

int TOutlineTree::Tag(const QTreeWidgetItem *node)
{
    // A null node gives 0, which matches neither tag.
    return node ? node->data(0, TagRole).toInt() : 0;
}

QString TOutlineTree::Json(const QTreeWidgetItem *node)
{
    return node ? node->data(0, JsonRole).toString() : QString();
}

bool TOutlineTree::MayDelete(const QTreeWidgetItem *node)
{
    if (!node)
        return false;
    // Example: in a three-volume book, the first chapter of the volume at top-level index 1 has
    // position 0 and a parent at index 1, so it may go; the same chapter in volume 0 may not.
    const QTreeWidgetItem *parent = node->parent();
    const int position = parent ? parent->indexOfChild(const_cast<QTreeWidgetItem *>(node))
                                : node->treeWidget()->indexOfTopLevelItem(const_cast<QTreeWidgetItem *>(node));
    // Any node that is not first among its siblings may go; only first nodes reach the checks
    // below.
    if (position != 0)
        return true;
    if (Tag(node) == VolumeTag)
        return false;   // the first volume
    if (!parent)
        return false;   // the first chapter of a single-volume book
    // The first chapter of the first volume; the first chapter of any later volume may go.
    return node->treeWidget()->indexOfTopLevelItem(const_cast<QTreeWidgetItem *>(parent)) != 0;
}

void TOutlineTree::Build(const TocDocument &toc)
{
    // Updates stay off until every node is in, so thousands of inserts cost a single repaint.
    setUpdatesEnabled(false);
    // clear deletes the old nodes, so item pointers taken before a rebuild must not be used after
    // it.
    clear();
    QList<QTreeWidgetItem *> roots;
    // running counts chapters across all volumes, so the progress text keeps rising: 3 chapters in
    // volume 0 and 2 in volume 1 report 1 to 5.
    int running = 0;
    // A one-volume outline gets no volume node: its chapters become top-level items, which
    // MayDelete's parentless case relies on.
    const bool volumes = toc.size() >= 2;
    for (qsizetype v = 0; v < toc.size(); ++v) {
        const TocVolume &volume = toc[v];
        QTreeWidgetItem *volumeNode = nullptr;
        if (volumes) {
            volumeNode = new QTreeWidgetItem;
            volumeNode->setText(0, DisplayName(volume.juanName));
            volumeNode->setData(0, TagRole, VolumeTag);
            volumeNode->setData(0, PositionRole, double(v));
            volumeNode->setData(0, JsonRole, VolumeNodeText(volume));
            volumeNode->setSizeHint(0, QSize(0, 24));
            roots << volumeNode;
        }
        QList<QTreeWidgetItem *> chapters;
        chapters.reserve(volume.list.size());
        for (qsizetype c = 0; c < volume.list.size(); ++c) {
            const TocChapter &chapter = volume.list[c];
            MainBox_Show(QStringLiteral("正在格式列表 ") + QString::number(++running));
            auto *node = new QTreeWidgetItem;
            node->setData(0, Qt::DisplayRole, DecodeName(chapter.item));
            node->setData(0, TagRole, ChapterTag);
            // c restarts at 0 in each volume, so PositionRole is the chapter's index within its
            // own volume, not within the book.
            node->setData(0, PositionRole, double(c));
            node->setData(0, JsonRole, ChapterNodeText(chapter));
            node->setData(0, PageRole, QString::number(chapter.Page));
            node->setToolTip(0, DecodeName(chapter.item));
            chapters << node;
        }
        // Chapters are added as a batch, and all top-level items go in together at the end.
        if (volumeNode)
            volumeNode->addChildren(chapters);
        else
            roots << chapters;
    }
    addTopLevelItems(roots);
    MainBox_Show(QStringLiteral("格式列表完成"));
    setUpdatesEnabled(true);
}

void ShowList(TOutlineTree *tree)
{
    // The lambda reads TocList when it runs, not when ShowList is called, and the tree must still
    // exist at that time.
    RunOnUi([tree] { tree->Build(TocList); });
}

QString DroppedTextFile(const QList<QUrl> &urls)
{
    // Only the first URL counts; a URL that is not a local file gives empty.
    if (urls.isEmpty() || !urls.first().isLocalFile())
        return {};
    const QString path = urls.first().toLocalFile();
    // The suffix is upper-cased and compared with a dot in front: "notes.txt" and "NOTES.Txt"
    // pass, while "notes" gives "." and "a.txt.bak" gives ".BAK", both rejected.
    if (QStringLiteral(".") + QFileInfo(path).suffix().toUpper() != QStringLiteral(".TXT"))
        return {};
    return path;
}

void TOutlineTree::dragEnterEvent(QDragEnterEvent *event)
{
    // Any drag that carries URLs is accepted, whatever the file type; the type is checked only on
    // drop, where a wrong one gets a message.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void TOutlineTree::dragMoveEvent(QDragMoveEvent *event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void TOutlineTree::dropEvent(QDropEvent *event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    // The drop is accepted whatever happens below.
    event->acceptProposedAction();
    // Several files or a folder go to the batch queue, not just the first.
    if (urls.size() > 1 || (urls.size() == 1 && urls.first().isLocalFile() && QFileInfo(urls.first().toLocalFile()).isDir())) {
        QStringList paths;
        for (const QUrl &url : urls)
            if (url.isLocalFile())
                paths << url.toLocalFile();
        if (!paths.isEmpty()) {
            Q_EMIT filesDropped(paths);
            return;
        }
    }
    const QString path = DroppedTextFile(urls);
    if (!path.isEmpty())
        Q_EMIT fileDropped(path);
    else if (!urls.isEmpty()) {
        // Anything else, such as a single file that is not .txt, gets the message; an empty URL
        // list gets nothing.
        MainBox_Show(QStringLiteral("只能导入TXT文本文件"));
        MainBox_set(true, false);
    }
}

void TOutlineTree::keyPressEvent(QKeyEvent *event)
{
    // Only a bare Delete with a current item is taken; Shift+Delete and every other key go to the
    // base class, so navigation keeps working.
    if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::NoModifier && currentItem()) {
        Q_EMIT deleteKeyPressed(currentItem());
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

void TOutlineTree::mousePressEvent(QMouseEvent *event)
{
    // Every right press is swallowed, even over empty space, so the base class never acts on it;
    // over a node, that node is made current first, so whoever handles the signal sees it
    // selected.
    if (event->button() == Qt::RightButton) {
        if (QTreeWidgetItem *node = itemAt(event->position().toPoint())) {
            setCurrentItem(node);
            Q_EMIT deletePopupRequested(node);
        }
        return;
    }
    QTreeWidget::mousePressEvent(event);
}
