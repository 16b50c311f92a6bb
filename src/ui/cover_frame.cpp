/*
 * Builds the cover frame: a 5:8 cover box centred in its area, four buttons to its left, a busy
 * overlay over the box and a hidden thumbnail strip on the right. CoverImage keeps the cover in
 * colour but paints a grey copy, and reports double clicks and dropped local files, which
 * TFrameImage routes to the picture dialog and LoadCoverFile. A picture file, the clipboard, a
 * drawn title and a clicked thumbnail all change the cover through SetCover, which clears the
 * default-cover mark. The search side drives the frame through the CoverSearchView calls:
 * ShowBusy, ClearThumbnails, AddThumbnail, ShowStrip and ShowNothingFound.
 */
#include "ui/cover_frame.h"

#include "cover/cover.h"
#include "jobs/jobs.h"
#include "model/book_state.h"
#include "ui/ui_kit.h"

#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QScrollArea>
#include <QSvgRenderer>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Set by SetPictureDialogForTests; while it holds a function, importPicture takes its path from it
// instead of opening the file dialog.
std::function<QString()> g_pictureDialog;

// The busy overlay's spinning indicator.
class Spinner final : public QWidget {
public:
    explicit Spinner(QWidget *parent) : QWidget(parent)
    {
        setFixedSize(72, 72);
        // Each 60 ms tick turns the spokes by 30 degrees, one spoke's spacing, so a full turn
        // takes 12 ticks, 720 ms.
        timer_.setInterval(60);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            angle_ = (angle_ + 30) % 360;
            update();
        });
    }

protected:
    // The timer runs only while the spinner is visible, so a hidden overlay causes no repaints.
    void showEvent(QShowEvent *) override { timer_.start(); }
    void hideEvent(QHideEvent *) override { timer_.stop(); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(width() / 2.0, height() / 2.0);
        p.rotate(angle_);
        // Twelve spokes 30 degrees apart, their alpha rising from 40 for the first to 238 (40 + 11
        // * 18) for the last.
        for (int i = 0; i < 12; ++i) {
            QColor c(255, 255, 255, 40 + i * 18);
            p.setPen(QPen(c, 5, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(0, -20), QPointF(0, -32));
            p.rotate(30);
        }
    }

private:
    QTimer timer_;
    int angle_ = 0;
};

// A thumbnail of the search: 120 x 192, a click hands its index on.
class Thumbnail final : public QLabel {
public:
    Thumbnail(const QImage &picture, std::function<void()> clicked, QWidget *parent)
        : QLabel(parent), clicked_(std::move(clicked))
    {
        setFixedSize(120, 192);
        setCursor(Qt::PointingHandCursor);
        // The picture is scaled to twice the label's size, ignoring its proportions, and
        // setScaledContents shrinks it back to 120 x 192.
        setPixmap(QPixmap::fromImage(picture.scaled(120 * 2, 192 * 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
        setScaledContents(true);
    }

protected:
    // A press of any mouse button runs the callback; AddThumbnail binds it to ImgClick with this
    // thumbnail's index.
    void mousePressEvent(QMouseEvent *) override { clicked_(); }

private:
    std::function<void()> clicked_;
};

// The picture shown before any cover is set, drawn from our SVG.
QImage placeholderCover()
{
    // The SVG is rendered over black at full cover size, so whatever it leaves transparent shows
    // black.
    QImage image(kCoverWidth, kCoverHeight, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter p(&image);
    QSvgRenderer(UiPicture(QStringLiteral("placeholder"))).render(&p, QRectF(0, 0, kCoverWidth, kCoverHeight));
    return image;
}

QString firstDroppedFile(const QMimeData *data)
{
    // Only the first URL counts, and only when it is a local file; otherwise the empty path is
    // returned, which dropEvent ignores.
    if (!data->hasUrls() || data->urls().isEmpty() || !data->urls().first().isLocalFile())
        return {};
    return data->urls().first().toLocalFile();
}

} // namespace

CoverImage::CoverImage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("CoverImage"));
    // Without this the drag and drop handlers below are never called.
    setAcceptDrops(true);
}

void CoverImage::SetImage(const QImage &image)
{
    // image_ is what Image(), and so TFrameImage::Cover(), returns, so edits such as the drawn
    // title start from the colour picture.
    image_ = image;
    // Shown in grey; the picture itself is left as it is.
    shown_ = image.convertToFormat(QImage::Format_Grayscale8);
    update();
}

void CoverImage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // A cover of the user's picture keeps its proportions here as in the book.
    if (!shown_.isNull()) {
        // Example: a 500 x 800 picture in a 500 x 900 widget is drawn 500 x 800 with 50 pixels
        // above and below; a null picture draws nothing.
        QRect target(QPoint(), shown_.size().scaled(size(), Qt::KeepAspectRatio));
        target.moveCenter(rect().center());
        p.drawImage(target, shown_);
    }
}

void CoverImage::dragEnterEvent(QDragEnterEvent *event)
{
    // Every drag is accepted whatever it carries; the check for a local file happens only on drop.
    event->acceptProposedAction();
}

void CoverImage::dragMoveEvent(QDragMoveEvent *event)
{
    event->acceptProposedAction();
}

void CoverImage::dropEvent(QDropEvent *event)
{
    event->acceptProposedAction();
    const QString path = firstDroppedFile(event->mimeData());
    if (!path.isEmpty())
        Q_EMIT fileDropped(path);
}

void CoverImage::mouseDoubleClickEvent(QMouseEvent *)
{
    Q_EMIT doubleClicked();
}

void TFrameImage::SetPictureDialogForTests(std::function<QString()> dialog)
{
    g_pictureDialog = std::move(dialog);
}

TFrameImage::TFrameImage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("imgbox"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#imgbox { background: %1; }").arg(CssColour(0xFF201E1E)));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto *column = new QVBoxLayout;
    column->setSpacing(0);
    auto *heading = new QLabel(QStringLiteral("选择设置封面图片方法（网络，粘贴， 导入，拖入）"), this);
    heading->setFixedHeight(33);
    heading->setAlignment(Qt::AlignCenter);
    heading->setFont(UiFont(16, {QStringLiteral("Microsoft Tai Le")}));
    heading->setStyleSheet(QStringLiteral("color: %1;").arg(CssColour(0xFFF6FC46)));
    column->addWidget(heading);
    coverArea_ = new QWidget(this);
    // coverBox_ and the buttons are placed by hand rather than by a layout, so the filter calls
    // placeCover on each resize of this area.
    coverArea_->installEventFilter(this);
    column->addWidget(coverArea_, 1);
    row->addLayout(column, 1);

    coverBox_ = new QWidget(coverArea_);
    coverBox_->setObjectName(QStringLiteral("CoverBox"));
    auto *boxLayout = new QVBoxLayout(coverBox_);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    image_ = new CoverImage(coverBox_);
    boxLayout->addWidget(image_);
    // The frame starts on the placeholder; showsDefault_ stays false until SetDefaultCover.
    image_->SetImage(placeholderCover());

    const char *pictures[4] = {"cover_search", "cover_paste", "cover_import", "cover_title"};
    const char *hints[4] = {"从网络上获取封面图片", "粘贴图片", "导入图片", "叠加书名"};
    for (int i = 0; i < 4; ++i) {
        buttons_[i] = new PictureButton(QString::fromLatin1(pictures[i]), QString(), coverArea_);
        buttons_[i]->setObjectName(QString::fromLatin1(pictures[i]));
        buttons_[i]->setFixedSize(30, 30);
        buttons_[i]->setToolTip(QString::fromUtf8(hints[i]));
        AddHoverGlow(buttons_[i], Argb(0xFF3C9AFE));
    }
    // Runs the network search with this frame as its view.
    connect(buttons_[0], &PictureButton::clicked, this, [this] { GetImageNet(*this, true); });
    connect(buttons_[1], &PictureButton::clicked, this, [this] {
        // Starts from the current cover; only when PasteCover reports success is the result set,
        // otherwise the overlay shows the reason as in LoadCoverFile.
        QImage cover = Cover();
        if (PasteCover(cover)) {
            SetCover(cover);
            return;
        }
        MainBox_Show(QStringLiteral("剪贴板里没有图片"));
        MainBox_set(true, false);
    });
    connect(buttons_[2], &PictureButton::clicked, this, &TFrameImage::importPicture);
    connect(buttons_[3], &PictureButton::clicked, this, [this] {
        // Draws the book name held in the shared CurParm state onto the current cover; SetCover
        // then marks it as no longer the default.
        SetCover(DrawTitle(Cover(), CurParm.BookPram.BookName));
    });
    connect(image_, &CoverImage::doubleClicked, this, &TFrameImage::importPicture);
    connect(image_, &CoverImage::fileDropped, this, &TFrameImage::LoadCoverFile);

    // A child of coverBox_, so it moves with the box; ShowBusy sizes it to cover the box.
    busy_ = new QWidget(coverBox_);
    busy_->setObjectName(QStringLiteral("CoverBusy"));
    busy_->setAttribute(Qt::WA_StyledBackground);
    busy_->setStyleSheet(QStringLiteral("QWidget#CoverBusy { background: %1; }").arg(CssColour(0xA0000000)));
    auto *busyColumn = new QVBoxLayout(busy_);
    busyColumn->addStretch(1);
    busyColumn->addWidget(new Spinner(busy_), 0, Qt::AlignHCenter);
    auto *busyText = new QLabel(QStringLiteral("获取封面图片中。。。"), busy_);
    busyText->setFont(UiFont(18));
    busyText->setWordWrap(true);
    busyText->setAlignment(Qt::AlignCenter);
    busyText->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    busyColumn->addWidget(busyText);
    busyColumn->addStretch(1);
    busy_->hide();

    strip_ = new QScrollArea(this);
    strip_->setObjectName(QStringLiteral("ThumbnailStrip"));
    strip_->setFixedWidth(168);
    strip_->setWidgetResizable(true);
    strip_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip_->setStyleSheet(QStringLiteral("QScrollArea { background: #151414; border: none; }"));
    // Hidden until ShowStrip; its fixed 168 width fits the 120 wide thumbnails.
    stripContent_ = new QWidget;
    stripContent_->setStyleSheet(QStringLiteral("background: #151414;"));
    stripColumn_ = new QVBoxLayout(stripContent_);
    stripColumn_->setContentsMargins(0, 5, 0, 0);   // thumbnails stack downwards, 5 apart
    stripColumn_->setSpacing(5);
    stripColumn_->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    strip_->setWidget(stripContent_);
    strip_->hide();
    row->addWidget(strip_);
}

bool TFrameImage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == coverArea_ && event->type() == QEvent::Resize)
        placeCover();
    // The event is passed on, never consumed, so the area still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

void TFrameImage::placeCover()
{
    // The cover box keeps the 5:8 shape of the picture.
    const int h = qMax(0, coverArea_->height() - 40);
    // Example: an 840 tall area gives h = 800 and w = 500, the 5:8 shape; the 40 pixels left over
    // are split above and below the box.
    const int w = qRound(0.625 * h);
    coverBox_->setGeometry((coverArea_->width() - w) / 2, (coverArea_->height() - h) / 2, w, h);
    busy_->setGeometry(image_->geometry().isValid() ? QRect(0, 0, w, h) : QRect());
    for (int i = 0; i < 4; ++i)
        buttons_[i]->move(coverBox_->x() - 30 - 12, coverBox_->y() + i * 42);
}

void TFrameImage::ShowNothingFound()
{
    MainBox_Show(QStringLiteral("没有找到封面图片：网络不通或封面服务没有应答"));
    MainBox_set(true, false);
}

void TFrameImage::SetDefaultCover(const QString &title)
{
    image_->SetImage(DefaultCoverImage(title));
    showsDefault_ = true;
}

bool TFrameImage::LoadCoverFile(const QString &path)
{
    // A regular picture file of a sane size only (a FIFO or a device must
    // not hang the window), huge photos read scaled down.
    QString error;
    // The leading :: calls the free loader rather than this member, which would call itself.
    const QImage picture = ::LoadCoverFile(path, &error);
    if (picture.isNull()) {
        // The cover stays as it was; the reason waits on the overlay for its OK.
        MainBox_Show(QStringLiteral("无法读取图片：%1（%2）").arg(QFileInfo(path).fileName(), error));
        MainBox_set(true, false);
        return false;
    }
    // The loaded picture goes through FitBookCover before SetCover, which clears the default-cover
    // mark.
    SetCover(FitBookCover(picture));
    return true;
}

void TFrameImage::importPicture()
{
    const QString path = g_pictureDialog
                             ? g_pictureDialog()
                             : QFileDialog::getOpenFileName(this, QString(), QString(),
                                                            QStringLiteral("图片格式 (*.bmp *.jpg *.jpeg *.gif *.png *.tga)"));
    // A cancelled dialog gives an empty path and leaves the cover unchanged.
    if (!path.isEmpty())
        LoadCoverFile(path);
}

void TFrameImage::ImgClick(int thumbnail)
{
    // Indices out of range are ignored; copy() gives the cover its own pixels, apart from the
    // strip's list.
    if (thumbnail >= 0 && thumbnail < thumbnails_.size())
        SetCover(thumbnails_[thumbnail].copy());
}

int TFrameImage::ThumbnailCount() const
{
    return int(thumbnails_.size());
}

void TFrameImage::ShowBusy(bool busy)
{
    // The box may have been resized since the last call, so the overlay is fitted again each time;
    // raise keeps it above the cover image.
    busy_->setGeometry(0, 0, coverBox_->width(), coverBox_->height());
    busy_->setVisible(busy);
    if (busy)
        busy_->raise();
}

void TFrameImage::ClearThumbnails()
{
    // Taking item 0 until none are left removes every item; deleting its widget destroys each
    // Thumbnail with its callback.
    while (QLayoutItem *item = stripColumn_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Emptying the list restarts indices at 0, matching the index AddThumbnail captures next.
    thumbnails_.clear();
}

void TFrameImage::AddThumbnail(const QImage &fitted)
{
    // The index is the list's size before appending, so a click on this thumbnail reaches the same
    // entry in thumbnails_.
    const int index = int(thumbnails_.size());
    thumbnails_ << fitted;
    stripColumn_->addWidget(new Thumbnail(fitted, [this, index] { ImgClick(index); }, stripContent_));
}

void TFrameImage::ShowStrip()
{
    // The strip stays hidden from construction until the first call here.
    strip_->show();
}
