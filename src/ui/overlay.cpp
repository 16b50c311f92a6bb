#include "ui/overlay.h"

#include "ui/ui_kit.h"

#include <QDesktopServices>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollBar>
#include <QUrl>

#include <algorithm>

ProgressOverlay::ProgressOverlay(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("BoxMainInfo"));
    // Clicks stop here instead of reaching the workspace beneath.
    setAttribute(Qt::WA_NoMousePropagation);

    box_ = new QFrame(this);
    box_->setObjectName(QStringLiteral("MessageBox"));
    box_->setFixedSize(361, 131);
    box_->setStyleSheet(QStringLiteral("QFrame#MessageBox { background: %1; border: none; border-radius: 5px; }")
                            .arg(CssColour(0xFF19C6FD)));
    // The box's shadow is painted by the overlay itself (paintEvent): a
    // shadow effect inside the fading overlay's own effect cannot paint.

    text4_ = new QLabel(QStringLiteral("准备"), box_);
    text4_->setObjectName(QStringLiteral("Text4"));
    // Long messages wrap inside the box instead of being cut at both ends.
    text4_->setGeometry(12, 6, 337, 74);
    text4_->setAlignment(Qt::AlignCenter);
    text4_->setWordWrap(true);
    text4_->setFont(UiFont(18));
    text4_->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(CssColour(0xFF383535)));
    text4_->setAttribute(Qt::WA_TransparentForMouseEvents);

    // How far the step on show is, where it has a measure.
    bar_ = new QProgressBar(box_);
    bar_->setObjectName(QStringLiteral("ProgressBar"));
    bar_->setGeometry(60, 84, 241, 6);
    bar_->setTextVisible(false);
    bar_->setRange(0, 1000);
    bar_->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 3px; }"
                                       "QProgressBar::chunk { background: %2; border-radius: 3px; }")
                            .arg(CssColour(0x40FFFFFF), CssColour(0xFF008CB9)));
    bar_->hide();

    okButton_ = new QPushButton(QStringLiteral("确   定"), box_);
    okButton_->setObjectName(QStringLiteral("rctngl3"));
    okButton_->setGeometry(120, 97, 129, 26);
    okButton_->setFont(UiFont(18));
    okButton_->setCursor(Qt::PointingHandCursor);
    okButton_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; padding: 0; }"
                                            "QPushButton:hover { background: #0a9fd0; }")
                                 .arg(CssColour(0xFF008CB9)));
    okButton_->hide();
    connect(okButton_, &QPushButton::clicked, this, [] { MainBox_Close(); });

    folderButton_ = new QPushButton(QStringLiteral("打开文件夹"), box_);
    folderButton_->setObjectName(QStringLiteral("OpenFolderButton"));
    folderButton_->setGeometry(192, 97, 129, 26);
    folderButton_->setFont(UiFont(16));
    folderButton_->setCursor(Qt::PointingHandCursor);
    folderButton_->setStyleSheet(okButton_->styleSheet());
    folderButton_->hide();
    connect(folderButton_, &QPushButton::clicked, this, [this] {
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder_));
        MainBox_Close();
    });

    cancelButton_ = new QPushButton(QStringLiteral("取消"), box_);
    cancelButton_->setObjectName(QStringLiteral("CancelJobButton"));
    cancelButton_->setGeometry(120, 97, 129, 26);
    cancelButton_->setFont(UiFont(16));
    cancelButton_->setCursor(Qt::PointingHandCursor);
    cancelButton_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; padding: 0; }"
                                                "QPushButton:hover { background: #6a7275; }"
                                                "QPushButton:disabled { background: #5a6265; color: #c8c8c8; }")
                                     .arg(CssColour(0xFF4A5255)));
    cancelButton_->hide();
    connect(cancelButton_, &QPushButton::clicked, this, [this] {
        if (!cancel_)
            return;
        cancel_->store(true);
        cancelButton_->setEnabled(false);
        cancelButton_->setText(QStringLiteral("正在取消…"));
    });

    memo_ = new QPlainTextEdit(this);
    memo_->setObjectName(QStringLiteral("mmo1"));
    memo_->setReadOnly(true);
    memo_->setFrameShape(QFrame::NoFrame);
    memo_->setFont(UiFont(13));
    // The memo's own background is see-through: its text stands on the dimmed window.
    memo_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; color: %1; }")
                             .arg(CssColour(0xFFD4D2D2)));
    memo_->viewport()->setAutoFillBackground(false);
    memo_->hide();

    fade_ = new QGraphicsOpacityEffect(this);
    fade_->setOpacity(1.0);
    fade_->setEnabled(false);
    setGraphicsEffect(fade_);
    animation_ = new QPropertyAnimation(fade_, "opacity", this);
    animation_->setDuration(300);
    animation_->setEasingCurve(QEasingCurve::Linear);
    connect(animation_, &QPropertyAnimation::finished, this, [this] {
        // Drawn without the effect once fully in: crisper and cheaper.
        if (fade_->opacity() >= 1.0)
            fade_->setEnabled(false);
    });
    QWidget::hide();
}

void ProgressOverlay::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Argb(0xD2000000));
    p.setPen(QColor(0, 0, 0, 90));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    // A soft black shadow 3 units away at 45 degrees behind the message box.
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QRectF shadow = QRectF(box_->geometry()).translated(2.1, 2.1);
    for (int i = 6; i >= 1; --i) {
        p.setBrush(QColor(0, 0, 0, 26));
        p.drawRoundedRect(shadow.adjusted(-i, -i, i, i), 5 + i, 5 + i);
    }
}

void ProgressOverlay::resizeEvent(QResizeEvent *)
{
    placeChildren();
}

void ProgressOverlay::placeChildren()
{
    box_->move((width() - box_->width()) / 2, (height() - box_->height()) / 2);
    // Hangs 7 below the box and reaches 50 beyond it on either side.
    memo_->setGeometry(box_->x() - 50, box_->geometry().bottom() + 1 + 7, box_->width() + 100, 143);
}

void ProgressOverlay::fadeTo(qreal opacity)
{
    animation_->stop();
    fade_->setEnabled(true);
    animation_->setStartValue(fade_->opacity());
    animation_->setEndValue(opacity);
    animation_->start();
}

void ProgressOverlay::SetButtons(bool okButton, bool memo)
{
    okButton_->setVisible(okButton);
    if (okButton) {
        bar_->hide();
        cancel_.reset();   // the job has ended
    } else {
        folder_.clear();   // a new job: the last result's folder is gone
    }
    placeButtons();
    memo_->setVisible(memo);
    if (closing_) {
        // A job shows while the last one's overlay fades out: the overlay
        // stays, or the new job would run with the workspace uncovered.
        closing_ = false;
        keepAfterClose_ = true;
        fadeTo(1.0);
        return;
    }
    if (isVisible())
        return;
    fade_->setEnabled(true);
    fade_->setOpacity(0.0);
    placeChildren();
    raise();
    QWidget::show();
    shown_ = true;
    fadeTo(1.0);
    if (okButton)
        okButton_->setFocus();
}

void ProgressOverlay::SetText(const QString &text)
{
    if (skipReadyText_) {
        // The cancelled close's last step would blank the new job's text.
        skipReadyText_ = false;
        if (text == ReadyText())
            return;
    }
    text4_->setText(text);
    fitBox();
}

void ProgressOverlay::fitBox()
{
    // The box grows with a message that needs more lines, never below its
    // design size; the bar and the buttons keep their place under the text.
    const int textHeight = std::max(74, text4_->heightForWidth(text4_->width()));
    text4_->setFixedHeight(textHeight);
    box_->setFixedSize(361, 131 - 74 + textHeight);
    bar_->move(60, 6 + textHeight + 4);
    placeButtons();
    placeChildren();
}

void ProgressOverlay::AppendMemo(const QString &line)
{
    QString text = line;
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    memo_->appendPlainText(text);
    memo_->verticalScrollBar()->setValue(memo_->verticalScrollBar()->maximum());
}

void ProgressOverlay::SetProgress(qint64 done, qint64 total)
{
    // The OK button sits where the bar would: a finished job shows no bar.
    bar_->setVisible(total > 0 && !okButton_->isVisible());
    if (total > 0)
        bar_->setValue(int(done * 1000 / total));
}

void ProgressOverlay::OfferFolder(const QString &folder)
{
    folder_ = folder;
    placeButtons();
}

void ProgressOverlay::OfferCancel(const CancelFlag &flag)
{
    cancel_ = flag;
    cancelButton_->setEnabled(true);
    cancelButton_->setText(QStringLiteral("取消"));
    placeButtons();
}

void ProgressOverlay::placeButtons()
{
    cancelButton_->setVisible(cancel_ && !okButton_->isVisible());
    const bool offer = !folder_.isEmpty() && okButton_->isVisible();
    folderButton_->setVisible(offer);
    const int buttonsTop = box_->height() - 34;
    okButton_->move(offer ? 40 : 120, buttonsTop);
    cancelButton_->move(116, buttonsTop);
    folderButton_->move(192, buttonsTop);
}

void ProgressOverlay::SetMemoText(const QString &text)
{
    memo_->setPlainText(text);
}

void ProgressOverlay::BeginClose()
{
    closing_ = true;
    keepAfterClose_ = false;
    fadeTo(0.0);
}

void ProgressOverlay::Hide()
{
    if (keepAfterClose_) {
        keepAfterClose_ = false;
        skipReadyText_ = true;
        return;
    }
    closing_ = false;
    animation_->stop();
    QWidget::hide();
    shown_ = false;
    bar_->hide();
    folder_.clear();
    cancel_.reset();
    placeButtons();
    // What a hidden overlay holds for the next job, also when the text
    // already came through a cancelled close.
    text4_->setText(ReadyText());
}
