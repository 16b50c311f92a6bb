/*
 * Shows a BatchQueue as a table of books to convert, one row per queued file, with a summary line,
 * an overall progress bar and buttons to remove, convert or stop, and open the output folder. The
 * queue owns the rows, and its signals drive the page. rebuild handles added or removed rows,
 * showRow one row's change, and showTotals the counts and buttons. Each table row carries its
 * queue id in the title item, and tableRowOf_ maps ids back to rows. Title and author edits go to
 * the queue, dropped local files are added to it, and ConvertAll asks once about name clashes
 * before a run starts.
 */
#include "ui/pages/queue_page.h"

#include "epub/conversion_job.h"
#include "text/book_import.h"
#include "ui/batch_queue.h"
#include "ui/output_names.h"
#include "ui/ui_kit.h"

#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Table columns in display order; ColumnCount sizes the table.
enum Column { TitleColumn, AuthorColumn, EncodingColumn, ChaptersColumn, StatusColumn, ProgressColumn, ColumnCount };
// IdRole holds the queue id on each title item. ShareRole holds the progress share, 0 to 1, on the
// progress item, and is left invalid where no bar is drawn.
constexpr int IdRole = Qt::UserRole + 1;
constexpr int ShareRole = Qt::UserRole + 2;

// A thin bar in the cell, in the overlay's blue, with the percentage on it.
class ProgressDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // Paints the cell's background and selection from an empty index, so no item text is drawn
        // under the bar.
        QStyledItemDelegate::paint(p, option, QModelIndex());
        const QVariant value = index.data(ShareRole);
        // No share means the row's state shows no bar, and the cell stays empty.
        if (!value.isValid())
            return;
        const double share = std::clamp(value.toDouble(), 0.0, 1.0);
        // The track is inset 6 pixels at each side and is 14 pixels high, centred: in a 30-pixel
        // row it runs from 8 to 22 pixels down.
        const QRectF track = QRectF(option.rect).adjusted(6, option.rect.height() / 2.0 - 7, -6,
                                                          -(option.rect.height() / 2.0 - 7));
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        p->setPen(Qt::NoPen);
        p->setBrush(Argb(0xFF4A4545));
        p->drawRoundedRect(track, 3, 3);
        if (share > 0) {
            p->setBrush(Argb(0xFF19C6FD));
            // The fill is the track's width times the share; e.g. 0.25 on the 98-pixel track of a
            // 110-pixel column fills 24.5 pixels.
            p->drawRoundedRect(QRectF(track.topLeft(), QSizeF(track.width() * share, track.height())), 3, 3);
        }
        p->setPen(Qt::white);
        p->setFont(UiFont(11));
        p->drawText(track, Qt::AlignCenter, QStringLiteral("%1%").arg(std::lround(share * 100)));
        p->restore();
    }
};

QString sizeText(qint64 bytes)
{
    // Sizes from 1 MiB up show in megabytes with one decimal, e.g. 3670016 bytes as 3.5 MB.
    // Smaller sizes round up to whole kilobytes, so 1500 bytes show as 2 KB and 0 as 0 KB.
    return bytes >= 1024 * 1024 ? QString::number(double(bytes) / (1024 * 1024), 'f', 1) + QStringLiteral(" MB")
                                : QString::number((bytes + 1023) / 1024) + QStringLiteral(" KB");
}

QList<QString> localPaths(const QMimeData *mime)
{
    QStringList paths;
    for (const QUrl &url : mime->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    return paths;
}

} // namespace

QueuePage::QueuePage(QWidget *parent) : QFrame(parent), queue_(new BatchQueue(this))
{
    setObjectName(QStringLiteral("QueuePage"));
    setAcceptDrops(true);
    setStyleSheet(QStringLiteral(
        "QFrame#QueuePage { background: %1; }"
        "QTableWidget { background: #262626; color: #eeeeee; border: 1px solid #555555; gridline-color: #3a3a3a;"
        " selection-background-color: #008cb9; selection-color: white; outline: 0; }"
        "QTableWidget::item:focus:!selected { background: transparent; }"
        "QTableWidget QLineEdit { background: #1e1e1e; color: white; border: 1px solid #19c6fd; }"
        "QHeaderView::section { background: %2; color: white; border: none; padding: 4px 6px; }"
        "QPushButton { background: #008cb9; color: white; border: none; border-radius: 3px; padding: 0 14px; }"
        "QPushButton:hover { background: #0aa0d0; }"
        "QPushButton:pressed { background: #006d90; }"
        "QPushButton:disabled { background: #4a5a60; color: #b0b0b0; }"
        "QProgressBar { background: #4a4545; border: none; border-radius: 3px; color: white; text-align: center; }"
        "QProgressBar::chunk { background: #19c6fd; border-radius: 3px; }")
                      .arg(CssColour(0xFF303030), CssColour(0xFF666262)));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 12, 10);
    column->setSpacing(8);

    auto *top = new QHBoxLayout;
    top->setSpacing(10);
    auto *heading = new QLabel(QStringLiteral("批量转换"), this);
    heading->setFont(UiFont(16));
    heading->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    top->addWidget(heading);
    summary_ = new QLabel(this);
    summary_->setObjectName(QStringLiteral("QueueSummary"));
    summary_->setFont(UiFont(13));
    summary_->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(CssColour(0xFFFCE626)));
    summary_->setMinimumWidth(40);
    // An ignored horizontal size policy lets a long summary be cut off rather than widen the
    // window; the tooltip carries the whole text.
    summary_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    top->addWidget(summary_, 1);
    const auto button = [this](const QString &text, const char *name) {
        auto *b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setFont(UiFont(14));
        b->setFixedHeight(30);
        b->setMinimumWidth(96);
        b->setCursor(Qt::PointingHandCursor);
        return b;
    };
    removeButton_ = button(QStringLiteral("移除"), "QueueRemoveButton");
    convertButton_ = button(QStringLiteral("全部转换"), "QueueConvertAllButton");
    folderButton_ = button(QStringLiteral("打开文件夹"), "QueueOpenFolderButton");
    // The folder button appears only when showTotals finds finished books and an output folder.
    folderButton_->hide();
    top->addWidget(folderButton_);
    top->addWidget(removeButton_);
    top->addWidget(convertButton_);
    column->addLayout(top);

    table_ = new QTableWidget(0, ColumnCount, this);
    table_->setObjectName(QStringLiteral("QueueTable"));
    table_->setFont(UiFont(13));
    table_->setHorizontalHeaderLabels({QStringLiteral("书名"), QStringLiteral("作者"), QStringLiteral("编码"),
                                       QStringLiteral("章节"), QStringLiteral("状态"), QStringLiteral("进度")});
    table_->horizontalHeader()->setFont(UiFont(13));
    table_->horizontalHeader()->setHighlightSections(false);
    table_->horizontalHeader()->setSectionResizeMode(TitleColumn, QHeaderView::Stretch);
    table_->horizontalHeader()->setSectionResizeMode(StatusColumn, QHeaderView::Stretch);
    table_->setColumnWidth(AuthorColumn, 90);
    table_->setColumnWidth(EncodingColumn, 70);
    table_->setColumnWidth(ChaptersColumn, 50);
    table_->setColumnWidth(ProgressColumn, 110);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(30);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setShowGrid(false);
    table_->setAlternatingRowColors(false);
    // A double click opens the book; a click on a selected title or author,
    // or F2, edits it.
    table_->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    table_->setItemDelegateForColumn(ProgressColumn, new ProgressDelegate(table_));
    table_->setAcceptDrops(false);
    column->addWidget(table_, 1);

    overall_ = new QProgressBar(this);
    overall_->setObjectName(QStringLiteral("QueueProgress"));
    overall_->setFixedHeight(18);
    overall_->setFont(UiFont(11));
    // The range is in tenths of a percent; showTotals sets the value and the count text.
    overall_->setRange(0, 1000);
    overall_->setValue(0);
    overall_->setFormat(QString());
    column->addWidget(overall_);

    connect(queue_, &BatchQueue::rowsChanged, this, &QueuePage::rebuild);
    connect(queue_, &BatchQueue::rowChanged, this, &QueuePage::showRow);
    connect(queue_, &BatchQueue::progressChanged, this, &QueuePage::showTotals);
    connect(queue_, &BatchQueue::runFinished, this, &QueuePage::showTotals);
    connect(table_, &QTableWidget::cellChanged, this, &QueuePage::cellEdited);
    // A double click asks for the book to be opened, passing its title and author only where the
    // user edited them and empty strings otherwise.
    connect(table_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        if (const QueueRow *r = queue_->Row(idAt(row)))
            Q_EMIT openBookRequested(r->source, r->titleEdited ? r->title : QString(),
                                     r->authorEdited ? r->author : QString());
    });
    connect(table_, &QTableWidget::itemSelectionChanged, this, &QueuePage::showTotals);
    connect(removeButton_, &QPushButton::clicked, this, &QueuePage::removeSelected);
    connect(folderButton_, &QPushButton::clicked, this,
            [this] { QDesktopServices::openUrl(QUrl::fromLocalFile(queue_->OutDir())); });
    connect(convertButton_, &QPushButton::clicked, this, [this] {
        // While books convert the button stops them.
        if (queue_->Converting())
            queue_->StopAll();
        else
            Q_EMIT convertAllRequested();
    });
    // Sets the summary, the buttons and the bar for the queue as it starts.
    showTotals();
}

QueuePage::~QueuePage() = default;

void QueuePage::AddPaths(const QStringList &paths)
{
    // Paths join the queue with the import settings as they are when the paths are added.
    queue_->Add(paths, ImportRequestFromCurParm(LoadMode::Auto));
}

void QueuePage::ConvertAll(const QString &outDir)
{
    // Finished books of the same names are never replaced unasked: one
    // question for the run, naming them. Books whose titles are still
    // being read and turn out taken are handled as answered (kept both
    // when nothing was asked).
    ClashChoice choice = ClashChoice::KeepBoth;
    const std::vector<OutputClash> clashes = queue_->Clashes(outDir);
    if (!clashes.empty()) {
        const std::optional<ClashChoice> answer = askAboutClashes(clashes, outDir);
        // Cancel, or closing the question, returns without converting anything.
        if (!answer)
            return;
        choice = *answer;
    }
    // The run takes the current import and conversion settings, the output folder and the clash
    // answer.
    queue_->ConvertAll(ImportRequestFromCurParm(LoadMode::Auto), ConversionRequestFromCurParm(QImage()), outDir, choice);
}

std::optional<ClashChoice> QueuePage::askAboutClashes(const std::vector<OutputClash> &clashes, const QString &outDir)
{
    QStringList names;
    for (const OutputClash &c : clashes) {
        QStringList files;
        for (const QString &path : c.existing)
            files << QFileInfo(path).fileName();
        names << QStringLiteral("《%1》：%2").arg(c.title, files.join(QStringLiteral("、")));
    }
    // At most eight books are named; e.g. eleven clashes show eight lines and 另有3本 for the rest.
    constexpr int kShown = 8;
    if (names.size() > kShown) {
        const qsizetype more = names.size() - kShown;
        names = names.mid(0, kShown);
        names << QStringLiteral("……另有%1本").arg(more);
    }
    // The message uses the first clash's keep-both file name as the example of how new books are
    // named.
    QMessageBox box(QMessageBox::Question, QStringLiteral("输出文件夹中已有同名的书"),
                    QStringLiteral("输出文件夹中已有这%1本书：\n%2\n\n替换旧书，保留两者（新书名为“%3”），还是跳过这些书？")
                        .arg(clashes.size())
                        .arg(names.join(QLatin1Char('\n')))
                        .arg(KeepBothName(outDir, clashes.front().fileName, {})),
                    QMessageBox::NoButton, this);
    box.setObjectName(QStringLiteral("ClashQuestion"));
    QPushButton *replace = box.addButton(QStringLiteral("替换"), QMessageBox::DestructiveRole);
    QPushButton *keep = box.addButton(QStringLiteral("保留两者"), QMessageBox::AcceptRole);
    QPushButton *skip = box.addButton(QStringLiteral("跳过"), QMessageBox::RejectRole);
    QPushButton *cancel = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    replace->setObjectName(QStringLiteral("ClashReplace"));
    keep->setObjectName(QStringLiteral("ClashKeepBoth"));
    skip->setObjectName(QStringLiteral("ClashSkip"));
    cancel->setObjectName(QStringLiteral("ClashCancel"));
    // Keep both is the default for Enter and Escape presses cancel; any way of closing other than
    // the three choices returns no answer.
    box.setDefaultButton(keep);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == replace)
        return ClashChoice::Replace;
    if (box.clickedButton() == keep)
        return ClashChoice::KeepBoth;
    if (box.clickedButton() == skip)
        return ClashChoice::Skip;
    return std::nullopt;
}

bool QueuePage::PrepareClose()
{
    // closing_ is set only when books were converting at the call, and it is returned so the
    // caller knows the close must wait. showTotals then switches the summary to the closing
    // message and disables converting.
    closing_ = queue_->Converting();
    queue_->Stop();
    showTotals();
    return closing_;
}

bool QueuePage::Busy() const
{
    return queue_->Converting();
}

bool QueuePage::CanConvert() const
{
    // Once closing, no new run can start; otherwise any row that is Ready or Looking can be
    // converted.
    if (closing_)
        return false;
    for (const QueueRow &row : queue_->Rows())
        if (row.state == QueueState::Ready || row.state == QueueState::Looking)
            return true;
    return false;
}

int QueuePage::idAt(int row) const
{
    // 0 when the row has no title item.
    const QTableWidgetItem *item = table_->item(row, TitleColumn);
    return item ? item->data(IdRole).toInt() : 0;
}

void QueuePage::rebuild()
{
    // filling_ stops cellEdited from passing the table's own writes to the queue as if the user
    // had typed them.
    filling_ = true;
    // setRowCount keeps the items of rows that remain and drops rows past the new count. Every
    // missing item is then created, so showRowAt and idAt find an item in every cell.
    table_->setRowCount(int(queue_->Rows().size()));
    for (int r = 0; r < table_->rowCount(); ++r)
        for (int c = 0; c < ColumnCount; ++c)
            if (!table_->item(r, c))
                table_->setItem(r, c, new QTableWidgetItem);
    // A folder of thousands of files is thousands of rows: each is found
    // by its id once, not by a walk over the table.
    tableRowOf_.clear();
    // Rows follow the queue by position, so after a rebuild table row r shows queue row r.
    for (int r = 0; r < table_->rowCount(); ++r) {
        const int id = queue_->Rows()[size_t(r)].id;
        table_->item(r, TitleColumn)->setData(IdRole, id);
        tableRowOf_.insert(id, r);
    }
    filling_ = false;
    for (int r = 0; r < table_->rowCount(); ++r)
        showRowAt(r, queue_->Rows()[size_t(r)]);
    showTotals();
}

void QueuePage::showRow(int id)
{
    const QueueRow *row = queue_->Row(id);
    // The map can be stale between rebuilds, so the id stored in the title item must match before
    // the row is drawn; an unknown id does nothing.
    const int r = tableRowOf_.value(id, -1);
    if (row && r >= 0 && r < table_->rowCount() && idAt(r) == id)
        showRowAt(r, *row);
}

void QueuePage::showRowAt(int r, const QueueRow &row)
{
    filling_ = true;
    // Title and author can be edited only while a book is Ready or Looking; every other cell is
    // only enabled and selectable.
    const bool editable = row.state == QueueState::Ready || row.state == QueueState::Looking;
    const Qt::ItemFlags fixed = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const auto set = [&](int column, const QString &text, bool edits = false) {
        QTableWidgetItem *item = table_->item(r, column);
        // Text is set only where it differs, so refreshing a row rewrites only what changed.
        if (item->text() != text)
            item->setText(text);
        item->setFlags(edits ? fixed | Qt::ItemIsEditable : fixed);
    };
    set(TitleColumn, row.title, editable);
    table_->item(r, TitleColumn)->setToolTip(row.shown);
    set(AuthorColumn, row.author, editable);
    set(EncodingColumn, row.encoding);
    set(ChaptersColumn, row.chapters >= 0 ? QString::number(row.chapters) : QString());
    QString status = row.message;
    // A finished book with output adds its size to the status, e.g. message · 3.5 MB, and its
    // tooltip lists every output file, one per line.
    if (row.state == QueueState::Done && row.outputBytes > 0)
        status = QStringLiteral("%1 · %2").arg(row.message, sizeText(row.outputBytes));
    set(StatusColumn, status);
    QTableWidgetItem *statusItem = table_->item(r, StatusColumn);
    statusItem->setToolTip(row.state == QueueState::Done ? row.outputs.join(QLatin1Char('\n')) : row.message);
    statusItem->setForeground(row.state == QueueState::Failed ? Argb(0xFFFF8A80)
                              : row.state == QueueState::Done ? Argb(0xFF9CE59C)
                                                               : Argb(0xFFEEEEEE));
    QTableWidgetItem *bar = table_->item(r, ProgressColumn);
    bar->setFlags(fixed);
    // Only Converting, Done and Waiting rows carry a share; in any other state the invalid value
    // leaves the delegate's cell empty.
    const bool showsBar = row.state == QueueState::Converting || row.state == QueueState::Done ||
                          row.state == QueueState::Waiting;
    bar->setData(ShareRole, showsBar ? QVariant(row.progress) : QVariant());
    filling_ = false;
}

void QueuePage::showTotals()
{
    // Looking rows count as ready, as they do in CanConvert.
    int done = 0, failed = 0, ready = 0;
    for (const QueueRow &row : queue_->Rows()) {
        done += row.state == QueueState::Done;
        failed += row.state == QueueState::Failed;
        ready += row.state == QueueState::Ready || row.state == QueueState::Looking;
    }
    const bool running = queue_->Converting();
    // percent rounds the run's share, e.g. 0.4567 to 46, while the bar below uses thousandths and
    // gets 457.
    const int percent = int(std::lround(queue_->RunProgress() * 100));
    QString text;
    // The closing text comes before the running one, since a closing page waits only for the books
    // already converting.
    if (closing_)
        text = QStringLiteral("正在关闭：等待正在转换的%1本书完成，另有%2本书未转换")
                   .arg(queue_->RunningBooks())
                   .arg(ready);
    else if (running)
        text = QStringLiteral("正在转换：%1/%2本（%3%）").arg(queue_->RunFinished()).arg(queue_->RunTotal()).arg(percent);
    else
        text = QStringLiteral("共%1本：完成%2，失败%3，待转换%4")
                   .arg(queue_->Rows().size())
                   .arg(done)
                   .arg(failed)
                   .arg(ready);
    // Where the finished books are, once there are some.
    const bool finished = done > 0 && !running && !closing_ && !queue_->OutDir().isEmpty();
    if (finished)
        text += QStringLiteral("，已保存到 %1").arg(QDir::toNativeSeparators(queue_->OutDir()));
    folderButton_->setVisible(finished);
    summary_->setText(text);
    summary_->setToolTip(text);
    overall_->setValue(int(std::lround(queue_->RunProgress() * 1000)));
    overall_->setFormat(queue_->RunTotal() > 0 ? QStringLiteral("%1/%2").arg(queue_->RunFinished()).arg(queue_->RunTotal())
                                               : QString());
    convertButton_->setText(running && !closing_ ? QStringLiteral("停止") : QStringLiteral("全部转换"));
    convertButton_->setToolTip(running && !closing_ ? QStringLiteral("停止转换：未完成的书不留下任何文件") : QString());
    // While running, the button stays usable so it can stop the run; otherwise it needs at least
    // one ready book, and it is off once closing.
    convertButton_->setEnabled(!closing_ && (running || ready > 0));
    bool removable = false;
    // Remove is enabled when any selected row is not converting.
    for (const QTableWidgetItem *item : table_->selectedItems())
        if (const QueueRow *row = queue_->Row(idAt(item->row())))
            removable = removable || row->state != QueueState::Converting;
    removeButton_->setEnabled(removable);
    // The task-bar caption carries the run's progress while it lasts.
    if (QWidget *top = window(); top && top != this)
        top->setWindowTitle(running ? QStringLiteral("Kavor - %1/%2 (%3%)")
                                          .arg(queue_->RunFinished())
                                          .arg(queue_->RunTotal())
                                          .arg(percent)
                                    : QStringLiteral("Kavor"));
    Q_EMIT totalsShown();
}

void QueuePage::cellEdited(int row, int column)
{
    // Writes made while filling are not user edits.
    if (filling_)
        return;
    const int id = idAt(row);
    const QString text = table_->item(row, column)->text();
    if (column == TitleColumn)
        queue_->SetTitle(id, text);
    else if (column == AuthorColumn)
        queue_->SetAuthor(id, text);
    showRow(id);   // a refused edit shows what stays
}

void QueuePage::removeSelected()
{
    QList<int> ids;
    // selectedItems returns the items of every column, so only title items are taken, giving one
    // id per selected row; all ids are collected before any removal can change the table.
    for (const QTableWidgetItem *item : table_->selectedItems())
        if (item->column() == TitleColumn)
            ids << idAt(item->row());
    for (int id : ids)
        queue_->Remove(id);
}

void QueuePage::dragEnterEvent(QDragEnterEvent *event)
{
    // Any drag carrying URLs is accepted; the non-local ones are left out on drop.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void QueuePage::dropEvent(QDropEvent *event)
{
    const QStringList paths = localPaths(event->mimeData());
    // The drop is accepted even when no local file is among the URLs, and then nothing is added.
    event->acceptProposedAction();
    if (!paths.isEmpty())
        AddPaths(paths);
}
