/*
 * Builds the support page: a title, two payment-code cards rendered from the program's own SVG
 * pictures, a row of two download buttons at the bottom left and an account picture at the bottom
 * right. The constructor puts the title and the cards in a column layout. The two corner groups
 * are free children that resizeEvent places, and it then rescales the cards to the height left
 * between the title and those corners. Both download targets are read once, when the page is made,
 * and each button hands its target to openTarget. When the target is empty, or no browser takes
 * it, openTarget reports this through MainBox_Show and MainBox_set instead of opening anything.
 */
#include "ui/pages/support_page.h"

#include "jobs/jobs.h"

#include "model/settings.h"
#include "net/web_requests.h"
#include "ui/ui_kit.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QSvgRenderer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// The design size of one card. The row that holds both cards is 569 by 361 at design size, so the
// gap between the cards works out to 569 - 2 * 241 - 40 = 47 pixels, leaving 40 pixels to spare
// across the row.
constexpr int kCodeWidth = 241, kCodeHeight = 353;

// Our two placeholder payment codes, drawn from the pictures the program
// carries when the page is made.
QPixmap payCode(const QString &name, qreal scale)
{
    QSvgRenderer svg(UiPicture(name));
    // The image is the design size times the screen's pixel ratio; at a ratio of 2 it is 482 by
    // 706 pixels, so the SVG is drawn sharp rather than upscaled.
    QImage image(QSize(kCodeWidth, kCodeHeight) * scale, QImage::Format_ARGB32_Premultiplied);
    // The image starts transparent, so whatever the SVG leaves unpainted shows the page behind it.
    image.fill(Qt::transparent);
    QPainter p(&image);
    svg.render(&p);
    // Painting must be finished before the image is turned into a pixmap.
    p.end();
    QPixmap pixmap = QPixmap::fromImage(image);
    // With the ratio set, the 482 by 706 pixmap lays out as 241 by 353 logical pixels.
    pixmap.setDevicePixelRatio(scale);
    return pixmap;
}

QLabel *label(const QString &text, qreal size, quint32 argb, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setFont(UiFont(size));
    l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(CssColour(argb)));
    l->setAlignment(Qt::AlignCenter);
    return l;
}

// Returns the button and its caption stacked in a box of their own; the created button is handed
// back through the reference so the caller can keep its pointer.
QWidget *downloadButton(PictureButton *&button, const char *picture, const QString &caption, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    button = new PictureButton(QString::fromLatin1(picture), QString(), box);
    button->setFixedSize(44, 44);
    button->setToolTip(caption);
    button->setAccessibleName(caption);
    button->setCursor(Qt::PointingHandCursor);
    AddHoverGlow(button, Argb(0xFF3C9AFE));
    column->addWidget(button, 0, Qt::AlignHCenter);
    column->addWidget(label(caption, 13, 0xFFEFFE21, box));
    return box;
}

} // namespace

QString MacDownloadTarget()
{
    // The settings entry wins when present; otherwise the maker's zip path is used.
    return IniFile(SettingsPath()).ReadString(u"system", u"updata_mac",
                                              MakerUrl(QStringLiteral("/webh/mysoft/kavor_mac.zip")));
}

QString WindowsDownloadTarget()
{
    // Unlike the Mac target, this one has no settings entry and always comes from MakerUrl.
    return MakerUrl(QStringLiteral("/webh/mysoft/kavor.rar"));
}

TFrame_zfb::TFrame_zfb(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("TFrame_zfb"));
    setStyleSheet(QStringLiteral("QFrame#TFrame_zfb { background: %1; }").arg(CssColour(0xCD3A3535)));
    auto *column = new QVBoxLayout(this);
    // The bottom margin of 35 is the same value resizeEvent uses to find the bottom edge for the
    // corner widgets.
    column->setContentsMargins(0, 24, 0, 35);
    column->setSpacing(0);
    auto *title = label(QStringLiteral("软件的发展需要您的支持，谢谢打赏"), 20, 0xFFFDD94E, this);
    title->setObjectName(QStringLiteral("SupportTitle"));
    column->addWidget(title);

    auto *codes = new QWidget(this);
    codes->setObjectName(QStringLiteral("PayCodes"));
    // Sized to the room in resizeEvent; small to begin with, so the page asks
    // its window for no more height than it has.
    codes->setFixedSize(569 * 3 / 10, 361 * 3 / 10);
    auto *codeRow = new QHBoxLayout(codes);
    codeRow->setContentsMargins(0, 0, 0, 0);
    // This is the 47-pixel design gap; resizeEvent scales it along with the cards.
    codeRow->setSpacing(569 - 2 * kCodeWidth - 40);
    // The pixel ratio is read once here. Later resizes only scale the labels' contents and never
    // render the pictures again.
    const qreal scale = devicePixelRatioF();
    payCodeA_ = new QLabel(codes);
    payCodeA_->setObjectName(QStringLiteral("PayCodeA"));
    payCodeB_ = new QLabel(codes);
    payCodeB_->setObjectName(QStringLiteral("PayCodeB"));
    payCodeA_->setPixmap(payCode(QStringLiteral("pay_code_a"), scale));
    payCodeB_->setPixmap(payCode(QStringLiteral("pay_code_b"), scale));
    for (QLabel *code : {payCodeA_, payCodeB_}) {
        // The cards start at three tenths of their design size (72 by 105), matching the small row
        // above.
        code->setFixedSize(kCodeWidth * 3 / 10, kCodeHeight * 3 / 10);
        code->setScaledContents(true);   // smaller on a small window, never cut
        codeRow->addWidget(code, 0, Qt::AlignBottom);
    }
    column->addSpacing(30);
    column->addWidget(codes, 0, Qt::AlignHCenter);
    // The stretch takes up the spare height, which keeps the title and the cards at the top of the
    // page.
    column->addStretch(1);

    // Bottom left: the two downloads; bottom right: the account picture.
    downloads_ = new QWidget(this);
    auto *downloadRow = new QHBoxLayout(downloads_);
    downloadRow->setContentsMargins(0, 0, 0, 0);
    downloadRow->setSpacing(24);
    downloadRow->addWidget(downloadButton(macButton_, "download_mac", QStringLiteral("下载Mac版"), downloads_));
    downloadRow->addWidget(downloadButton(winButton_, "download_win", QStringLiteral("下载WIN版"), downloads_));
    macButton_->setObjectName(QStringLiteral("MacButton"));
    winButton_->setObjectName(QStringLiteral("WinButton"));
    // Neither corner group is in a layout, so each is sized here to its contents; resizeEvent
    // reads those heights to place them.
    downloads_->adjustSize();

    account_ = new QWidget(this);
    auto *accountColumn = new QVBoxLayout(account_);
    accountColumn->setContentsMargins(0, 0, 0, 0);
    accountColumn->setSpacing(3);
    auto *accountTitle = label(QStringLiteral("公众号"), 14, 0xFFFDD94E, account_);
    accountTitle->setFont(UiFont(14, {QStringLiteral("微软雅黑")}));
    accountColumn->addWidget(accountTitle);
    auto *picture = new PictureButton(QStringLiteral("help"), QString(), account_);
    picture->setFixedSize(81, 81);
    // The account picture only shows an image; mouse events pass through it to the page.
    picture->setAttribute(Qt::WA_TransparentForMouseEvents);
    accountColumn->addWidget(picture, 0, Qt::AlignHCenter);
    accountColumn->addWidget(label(QStringLiteral("使用帮助请在公众号中查看"), 12, 0xFFFCE626, account_));
    account_->adjustSize();

    // The targets are read once here, so a later settings change does not reach these buttons.
    macTarget_ = MacDownloadTarget();
    winTarget_ = WindowsDownloadTarget();
    connect(macButton_, &PictureButton::clicked, this, [this] { openTarget(macTarget_); });
    connect(winButton_, &PictureButton::clicked, this, [this] { openTarget(winTarget_); });
}

void TFrame_zfb::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    // This is the bottom edge inside the 35-pixel bottom margin; both corner groups sit 6 pixels
    // above it.
    const int bottom = height() - 35;
    downloads_->move(30, bottom - downloads_->height() - 6);
    account_->move(width() - account_->width() - 30, bottom - account_->height() - 6);
    // The two cards at their design size where it fits; else smaller, side
    // by side above the downloads and the account picture, never overlapping
    // them or each other.
    auto *codes = findChild<QWidget *>(QStringLiteral("PayCodes"));
    auto *title = findChild<QLabel *>(QStringLiteral("SupportTitle"));
    // The lookups fail before both children exist, and then only the corner groups are placed.
    if (!codes || !title)
        return;
    // The cards start 30 pixels below the title, matching the constructor's spacing.
    const int top = title->geometry().bottom() + 30;
    const int roomWidth = width() - 40;
    // Picks the smaller of the height ratio and the width ratio and keeps it between 0.3 and 1.
    // For example, a room height of 250 and a room width of 500 give min(0.69, 0.88) = 0.69.
    const auto fit = [&](int roomHeight) {
        return std::clamp(std::min(double(roomHeight) / 361, double(roomWidth) / 569), 0.3, 1.0);
    };
    // Down to the bottom margin where the cards clear the corners' widgets,
    // else above them.
    double scale = fit(bottom - top);
    // The first try lets the cards run down to the bottom margin, centred across the page.
    const QRect cards((width() - int(569 * scale)) / 2, top, int(569 * scale), int(361 * scale));
    // If that first rectangle meets either corner group, the room is measured instead to 8 pixels
    // above the higher of the two.
    if (cards.intersects(downloads_->geometry()) || cards.intersects(account_->geometry()))
        scale = fit(std::min(downloads_->y(), account_->y()) - 8 - top);
    // The gap is scaled with the cards and rounded; at a scale of 0.5 it is 24 pixels.
    const int gap = int(std::lround((569 - 2 * kCodeWidth - 40) * scale));
    codes->setFixedSize(int(569 * scale), int(361 * scale));
    // The cast holds because the constructor gave this widget a QHBoxLayout.
    static_cast<QHBoxLayout *>(codes->layout())->setSpacing(gap);
    for (QLabel *code : {payCodeA_, payCodeB_})
        code->setFixedSize(int(kCodeWidth * scale), int(kCodeHeight * scale));
}

void TFrame_zfb::openTarget(const QString &target)
{
    // Whitespace around the target is removed before testing it, so a target of blanks counts as
    // empty.
    const QString trimmed = target.trimmed();
    if (trimmed.isEmpty()) {
        MainBox_Show(QStringLiteral("还没有下载地址：更新信息未取得（无网络或服务无应答）"));
        MainBox_set(true, false);
        return;
    }
    // openUrl returns false when no handler takes the URL; the message then shows the target so
    // the user can copy it.
    if (!QDesktopServices::openUrl(QUrl(trimmed))) {
        MainBox_Show(QStringLiteral("无法打开浏览器：%1").arg(trimmed));
        MainBox_set(true, false);
    }
}
