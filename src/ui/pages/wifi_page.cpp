/*
 * Shares one folder of books over HTTP through BookServer and shows what is shared: a status line,
 * the folder line with three folder buttons, column titles, and a list drawn by BookRowDelegate
 * from SharedBookModel. A QR code and an OPDS address float in the right margin. The folder
 * label's text is the state that decides what is shared. OpenWifi reads that text, restarts the
 * server on it and refreshes the address, the code and the list. The constructor calls OpenWifi
 * once at its end, and each folder button calls it through useFolder after changing the label. The
 * header and the delegate both take their column widths from columnWidths, so the titles sit over
 * the values.
 */
#include "ui/pages/wifi_page.h"

#include "model/book_state.h"
#include "model/settings.h"
#include "net/opds_catalog.h"
#include "ui/output_strip.h"
#include "ui/pages/qr_code.h"
#include "ui/ui_kit.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QResizeEvent>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// When zero, OpenWifi uses port 8080; SetPortForTests sets this value.
int g_testPort = 0;

// This is the widest the list's side margins get. It is also the width of the right-hand strip
// where the QR code and the OPDS line sit.
constexpr int kSideMargin = 100;
constexpr int kQrSide = 88;

// The columns at the right, as wide as their widest text in the fonts they
// are drawn in (the rows' 14, the titles' 16), so "EPUB" and "MOBI" are never
// cut whatever the fonts and the scale.
struct Columns {
    int date, size, format;
};
// The widths are measured again on each call, from a sample of the widest value and the column
// title, plus 16 pixels of padding. Both the header and every painted row call this.
Columns columnWidths()
{
    const QFontMetrics cell(UiFont(14)), title(UiFont(16));
    const auto widest = [&](const char *value, const char *heading) {
        return std::max(cell.horizontalAdvance(QString::fromUtf8(value)),
                        title.horizontalAdvance(QString::fromUtf8(heading))) + 16;
    };
    return {widest("2026-12-31", "创建时间"), widest("1023.9 MB", "文件大小"), widest("AZW3", "格式")};
}
// A row: the name's line and room around it, not a fixed tall band.
int rowHeight()
{
    // The row height depends only on the name's font, so every row is the same height.
    return QFontMetrics(UiFont(20)).height() + 18;
}

// One book per row: the name large at the left, date, size and format under
// their column titles at the right, a thin frame around.
class BookRowDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The index is ignored because all rows share one height; this is what setUniformItemSizes
    // relies on.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        return {option.rect.width(), rowHeight()};
    }

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        p->save();
        const QRect r = option.rect;
        p->setPen(Argb(0xFF666262));
        // Shrinking the rectangle by one pixel keeps the right and bottom edges of the frame
        // inside the row.
        p->drawRect(r.adjusted(0, 0, -1, -1));
        const Columns widths = columnWidths();
        // The columns are laid from the right edge leftward: first format, then size, then date.
        QRect format(r.right() - widths.format, r.top(), widths.format, r.height());
        QRect size(format.left() - widths.size, r.top(), widths.size, r.height());
        QRect date(size.left() - widths.date, r.top(), widths.date, r.height());
        p->setFont(UiFont(14));
        p->setPen(Argb(0xFFFFFF00));
        p->drawText(date, Qt::AlignRight | Qt::AlignVCenter, index.data(SharedBookModel::DateRole).toString());
        p->drawText(size, Qt::AlignCenter, index.data(SharedBookModel::SizeRole).toString());
        p->drawText(format, Qt::AlignCenter, index.data(SharedBookModel::FormatRole).toString());
        // The name gets what is left left of the date column, less 10 pixels, and is cut with an
        // ellipsis to fit.
        const QRect name(r.left() + 2, r.top(), date.left() - r.left() - 10, r.height());
        p->setFont(UiFont(20));
        p->setPen(Qt::white);
        const QString text = p->fontMetrics().elidedText(index.data().toString(), Qt::ElideRight, name.width());
        p->drawText(name, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
        p->restore();
    }
};

// A width of 0 leaves the title free to stretch, which the file-name column uses.
QLabel *headerTitle(const QString &text, int width, Qt::Alignment align, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setFont(UiFont(16));
    l->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    l->setAlignment(align | Qt::AlignVCenter);
    if (width > 0)
        l->setFixedWidth(width);
    return l;
}

PictureButton *folderButton(const char *picture, const QString &hint, QWidget *parent)
{
    auto *b = new PictureButton(QString::fromLatin1(picture), QString(), parent);
    b->setFixedSize(30, 25);
    b->setToolTip(hint);
    b->setAccessibleName(hint);
    AddHoverGlow(b, Argb(0xFF3C9AFE));
    return b;
}

} // namespace

void SharedBookModel::SetBooks(QList<SharedBook> books)
{
    // A full reset makes the view drop every old row before the new list is in place.
    beginResetModel();
    books_ = std::move(books);
    endResetModel();
}

int SharedBookModel::rowCount(const QModelIndex &parent) const
{
    // The model is flat, so a valid parent has no children.
    return parent.isValid() ? 0 : int(books_.size());
}

QVariant SharedBookModel::data(const QModelIndex &index, int role) const
{
    // Rows past the end, for example from an index kept across a reset, yield an empty value.
    if (!index.isValid() || index.row() >= books_.size())
        return {};
    const SharedBook &b = books_[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    // The tooltip carries the full name, which matters because the painted name may be cut short.
    case Qt::ToolTipRole:
        return b.name;
    case DateRole:
        return b.date;
    case SizeRole:
        return b.sizeText;
    case FormatRole:
        return b.format;
    default:
        return {};
    }
}

void TWFrame7::SetPortForTests(int port)
{
    // This only affects the next OpenWifi; a server that is already running keeps its port.
    g_testPort = port;
}

// The server exists before any widget, and OpenWifi runs last, so the page shares a folder as soon
// as it is made.
TWFrame7::TWFrame7(QWidget *parent) : QFrame(parent), server_(std::make_unique<BookServer>())
{
    setObjectName(QStringLiteral("TWFrame7"));
    setStyleSheet(QStringLiteral("QFrame#TWFrame7 { background: black; }"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 84);
    column->setSpacing(0);

    statusLine_ = new QLabel(QStringLiteral("服务未开启。。。。。"), this);
    statusLine_->setObjectName(QStringLiteral("StatusLine"));
    statusLine_->setFixedHeight(41);
    statusLine_->setAlignment(Qt::AlignCenter);
    statusLine_->setFont(UiFont(20));
    statusLine_->setStyleSheet(QStringLiteral("color: #f0ffff; background: transparent;"));   // azure
    statusLine_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(statusLine_);

    auto *folderLine = new QWidget(this);
    folderLine->setFixedHeight(50);
    auto *folderRow = new QHBoxLayout(folderLine);
    folderRow->setContentsMargins(kSideMargin, 0, kSideMargin, 0);
    folderRow->setSpacing(6);
    // The label starts at the work folder, and OpenWifi shares whatever this label holds.
    folderLabel_ = new QLabel(CurParm.BookPram.WorkDir.trimmed(), folderLine);
    folderLabel_->setObjectName(QStringLiteral("FolderLabel"));
    folderLabel_->setFont(UiFont(14));
    folderLabel_->setStyleSheet(QStringLiteral("color: %1; background: transparent; border-bottom: 1px solid %2;")
                                   .arg(CssColour(0xFFFDE99A), CssColour(0xFFFDFFD3)));
    // The low minimum width lets a long path shrink, so the three buttons stay on the line.
    folderLabel_->setMinimumWidth(10);
    folderRow->addWidget(folderLabel_, 1, Qt::AlignVCenter);
    customFolderButton_ = folderButton("wifi_custom", QStringLiteral("自定义Wifi文件夹"), folderLine);
    customFolderButton_->setObjectName(QStringLiteral("CustomFolderButton"));
    lastFolderButton_ = folderButton("wifi_last", QStringLiteral("使用上次的文件夹"), folderLine);
    lastFolderButton_->setObjectName(QStringLiteral("LastFolderButton"));
    workFolderButton_ = folderButton("wifi_work", QStringLiteral("使用当前工作文件夹"), folderLine);
    workFolderButton_->setObjectName(QStringLiteral("WorkFolderButton"));
    for (auto *b : {customFolderButton_, lastFolderButton_, workFolderButton_})
        folderRow->addWidget(b, 0, Qt::AlignVCenter);
    column->addWidget(folderLine);
    column->addSpacing(10);

    auto *headerBox = new QWidget(this);
    headerBox->setObjectName(QStringLiteral("BookHeaderBox"));
    auto *headerOuter = new QHBoxLayout(headerBox);
    headerOuter->setContentsMargins(kSideMargin, 0, kSideMargin, 0);
    auto *header = new QWidget(headerBox);
    header->setObjectName(QStringLiteral("BookHeader"));
    // A plain QWidget paints a stylesheet background only with this attribute set.
    header->setAttribute(Qt::WA_StyledBackground);
    header->setStyleSheet(QStringLiteral("QWidget#BookHeader { background: %1; }").arg(CssColour(0xFF666262)));
    header->setFixedHeight(36);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(15, 0, 0, 0);
    headerRow->setSpacing(0);
    headerRow->addWidget(headerTitle(QStringLiteral("文件名称"), 0, Qt::AlignLeft, header), 1);
    // These are the same widths the delegate uses, so each title sits over its column.
    const Columns widths = columnWidths();
    headerRow->addWidget(headerTitle(QStringLiteral("创建时间"), widths.date, Qt::AlignRight, header));
    headerRow->addWidget(headerTitle(QStringLiteral("文件大小"), widths.size, Qt::AlignHCenter, header));
    headerRow->addWidget(headerTitle(QStringLiteral("格式"), widths.format, Qt::AlignHCenter, header));
    headerOuter->addWidget(header);
    column->addWidget(headerBox);

    auto *listBox = new QWidget(this);
    listBox->setObjectName(QStringLiteral("BookListBox"));
    auto *listOuter = new QHBoxLayout(listBox);
    listOuter->setContentsMargins(kSideMargin, 0, kSideMargin, 0);
    books_ = new SharedBookModel(this);
    bookList_ = new QListView(listBox);
    bookList_->setObjectName(QStringLiteral("BookList"));
    bookList_->setModel(books_);
    bookList_->setItemDelegate(new BookRowDelegate(bookList_));
    bookList_->setUniformItemSizes(true);
    // The list only shows books: it has no selection, no focus and no editing.
    bookList_->setSelectionMode(QAbstractItemView::NoSelection);
    bookList_->setFocusPolicy(Qt::NoFocus);
    bookList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    bookList_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    bookList_->setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"));
    listOuter->addWidget(bookList_);
    column->addWidget(listBox, 1);

    // The code label is outside the layout; resizeEvent places it, and it stays hidden until
    // OpenWifi has an address to show.
    qrCode_ = new QLabel(this);
    qrCode_->setObjectName(QStringLiteral("QrCode"));
    qrCode_->setFixedSize(kQrSide, kQrSide);
    qrCode_->setScaledContents(true);
    qrCode_->hide();

    opdsLine_ = new QLabel(this);
    opdsLine_->setObjectName(QStringLiteral("OpdsLine"));
    opdsLine_->setFont(UiFont(9));
    // The line is as wide as the right-hand margin and wraps the address inside it.
    opdsLine_->setFixedWidth(kSideMargin);
    opdsLine_->setWordWrap(true);
    opdsLine_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    opdsLine_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    opdsLine_->setStyleSheet(QStringLiteral("color: #f0ffff; background: transparent;"));
    opdsLine_->hide();

    connect(customFolderButton_, &PictureButton::clicked, this, &TWFrame7::chooseFolder);
    connect(lastFolderButton_, &PictureButton::clicked, this, &TWFrame7::useLastFolder);
    connect(workFolderButton_, &PictureButton::clicked, this, &TWFrame7::useWorkFolder);

    // OpenWifi writes to the labels and the model, so it runs only after all of them exist.
    OpenWifi();
}

TWFrame7::~TWFrame7() = default;   // the server stops with the page

void TWFrame7::OpenWifi()
{
    // The folder comes from the label, trimmed; useFolder sets the label before calling this.
    const QString folder = folderLabel_->text().trimmed();
    // A test port above zero replaces the default 8080.
    const int port = g_testPort > 0 ? g_testPort : 8080;
    // When the port is taken the line carries the server's message and the
    // list still shows what would be shared.
    const BookServer::WifiStatus status = server_->OpenWifi(folder, port);
    statusLine_->setText(status.text);
    const QString &address = status.address;
    // Without a host part a phone cannot reach the address: no code then.
    qrText_ = address.startsWith(QLatin1Char(':')) || address.isEmpty() ? QString()
                                                                        : QStringLiteral("http://") + address;
    // The label scales the image to its fixed 88 by 88 pixels whatever size it comes in.
    const QImage qr = qrText_.isEmpty() ? QImage() : QrCodeImage(qrText_, 4);
    qrCode_->setPixmap(QPixmap::fromImage(qr));
    qrCode_->setToolTip(qrText_);
    // A null image, which happens when there is no usable address, hides the code.
    qrCode_->setVisible(!qr.isNull());
    // Reading apps (KOReader, 静读天下) take the catalogue's address.
    const QString opds = qrText_.isEmpty() ? QString() : OpdsAddress(address);
    // The OPDS address is shown only when the code has a usable address.
    opdsLine_->setText(opds.isEmpty() ? QString() : QStringLiteral("阅读软件（OPDS）：\n") + opds);
    opdsLine_->setToolTip(opds);
    opdsLine_->setVisible(!opds.isEmpty());
    opdsLine_->adjustSize();
    // The list is read again from the folder on each call, so it follows each change of folder.
    books_->SetBooks(ListSharedBooks(folder));
}

void TWFrame7::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    // The list's side margins give way on a narrow window before its columns do.
    const int side = std::clamp((width() - 600) / 2, 12, kSideMargin);
    // The side margins are (width - 600) / 2, kept between 12 and 100. For example, a width of 700
    // gives 50, a width of 1000 gives 100, and a width of 500 gives 12.
    for (const char *name : {"BookHeaderBox", "BookListBox"})
        if (auto *box = findChild<QWidget *>(QString::fromLatin1(name)))
            box->layout()->setContentsMargins(side, 0, side, 0);
    // In the right-hand margin, beside the status and folder lines.
    qrCode_->move(width() - kSideMargin + (kSideMargin - kQrSide) / 2, 2);
    // The code is centred in the right-hand strip, 6 pixels in from the strip's edge, and raised
    // above the laid-out widgets.
    qrCode_->raise();
    // The OPDS line sits just under the code, at y = 92.
    opdsLine_->move(width() - kSideMargin, 2 + kQrSide + 2);
    opdsLine_->raise();
}

void TWFrame7::useFolder(const QString &folder)
{
    // The label has to change first, because OpenWifi reads the folder from it.
    folderLabel_->setText(folder);
    OpenWifi();
}

void TWFrame7::chooseFolder()
{
    const FolderChoice choice = BrowseFolder(QStringLiteral("选择文件夹"));
    if (!choice.chosen)
        return;
    useFolder(choice.folder);
    // Only a folder chosen in the dialog is stored as wifiDir, and only after sharing on it has
    // started.
    IniFile(SettingsPath()).WriteString(u"system", u"wifiDir", choice.folder);
}

void TWFrame7::useLastFolder()
{
    // When no wifiDir has been stored yet, the work folder is used instead.
    const QString last = IniFile(SettingsPath()).ReadString(u"system", u"wifiDir", CurParm.BookPram.WorkDir);
    // An empty path, a folder that no longer exists, or the folder already shown leaves the server
    // as it is.
    if (!last.isEmpty() && QDir(last).exists() && last != folderLabel_->text())
        useFolder(last);
}

void TWFrame7::useWorkFolder()
{
    const QString work = CurParm.BookPram.WorkDir;
    // The same checks apply as for the last folder, so an unchanged folder does not restart
    // sharing.
    if (!work.isEmpty() && QDir(work).exists() && work != folderLabel_->text())
        useFolder(work);
}
