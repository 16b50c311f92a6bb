/*
 * Shared look helpers: fonts with Chinese fallbacks, colours from 0xAARRGGBB numbers, SVG resource
 * paths, a hover glow and a button that draws an SVG picture with an optional caption below it.
 * The glow is an event filter parented to its widget, so it lives and dies with that widget.
 */
#include "ui/ui_kit.h"

#include <QApplication>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QSvgRenderer>

QFont UiFont(qreal pixelSize, const QStringList &preferredFirst)
{
    QFont font;
    // Families are tried in order: the caller's choices first, then the fallback families.
    font.setFamilies(preferredFirst + QStringList{QStringLiteral("Microsoft YaHei"), QStringLiteral("微软雅黑"),
                                                  QStringLiteral("Noto Sans CJK SC")});
    // Rounded to whole pixels, at least 1: 12.6 gives 13, and 0.2 gives 1.
    font.setPixelSize(qMax(1, qRound(pixelSize)));
    return font;
}

void ApplyUiFont()
{
    QApplication::setFont(UiFont(13));
}

QString UiPicture(const QString &name)
{
    // For example, "preview_close" becomes ":/ui/preview_close.svg".
    return QStringLiteral(":/ui/") + name + QStringLiteral(".svg");
}

QColor Argb(quint32 argb)
{
    return QColor::fromRgba(argb);
}

QString CssColour(quint32 argb)
{
    const QColor c = Argb(argb);
    // Alpha stays on the 0-255 scale: 0x73FDECB4 gives rgba(253,236,180,115).
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

namespace {

class HoverGlow final : public QObject {
public:
    HoverGlow(QWidget *target, const QColor &colour, qreal softness, qreal opacity)
        : QObject(target), target_(target), colour_(colour), softness_(softness)
    {
        // Opacity scales the colour's own alpha: an opaque colour with opacity 0.5 gets alpha 0.5.
        colour_.setAlphaF(colour_.alphaF() * opacity);
        target->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != target_)
            return false;
        // A disabled widget gets no glow on enter, but leaving still clears any glow.
        if (event->type() == QEvent::Enter && target_->isEnabled()) {
            auto *glow = new QGraphicsDropShadowEffect(target_);
            glow->setOffset(0, 0);
            // Softness widens the blur: 0 gives 8 pixels, 1 gives 38.
            glow->setBlurRadius(8 + 30 * softness_);
            glow->setColor(colour_);
            target_->setGraphicsEffect(glow);   // the widget owns and frees it
        } else if (event->type() == QEvent::Leave || event->type() == QEvent::Hide) {
            // Setting null makes the widget delete its current effect.
            target_->setGraphicsEffect(nullptr);
        }
        // Returning false lets the widget still handle every event itself.
        return false;
    }

private:
    QWidget *target_;
    QColor colour_;
    qreal softness_;
};

} // namespace

void AddHoverGlow(QWidget *widget, const QColor &colour, qreal softness, qreal opacity)
{
    // No pointer is kept: the glow is the widget's child.
    new HoverGlow(widget, colour, softness, opacity);
}

PictureButton::PictureButton(const QString &picture, const QString &caption, QWidget *parent)
    : QAbstractButton(parent), renderer_(new QSvgRenderer(UiPicture(picture), this))
{
    setText(caption);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

void PictureButton::SetCaptionStyle(qreal pixelSize, quint32 argb)
{
    captionSize_ = pixelSize;
    captionColour_ = Argb(argb);
    update();
}

QSize PictureButton::sizeHint() const
{
    // A caption needs extra height for its 17-pixel strip.
    return text().isEmpty() ? QSize(26, 26) : QSize(32, 52);
}

void PictureButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    qreal opacity = opacity_;
    // Disabled dims to 35%; pressed brightens by 0.2, capped at 1.
    if (!isEnabled())
        opacity *= 0.35;
    else if (isDown())
        opacity = qMin<qreal>(1.0, opacity + 0.2);
    p.setOpacity(opacity);

    QRectF area = QRectF(rect()).adjusted(margins_, margins_, -margins_, -margins_);
    QRectF captionBox;
    if (!text().isEmpty()) {
        captionBox = QRectF(0, height() - 17, width(), 17);
        // With a caption, the picture fills the space above the strip, less 2 pixels at top and
        // bottom.
        area = QRectF(0, 2, width(), height() - 17 - 4);
    }
    // Keep the picture's own proportions inside its box.
    QSizeF picture = renderer_->defaultSize();
    // A picture without its own size is treated as 24 by 24 before scaling.
    if (picture.isEmpty())
        picture = QSizeF(24, 24);
    picture.scale(area.size(), Qt::KeepAspectRatio);
    QRectF target(QPointF(0, 0), picture);
    target.moveCenter(area.center());
    if (rotation_ != 0) {
        // Rotates about the picture's centre.
        p.translate(target.center());
        p.rotate(rotation_);
        p.translate(-target.center());
    }
    renderer_->render(&p, target);
    // Reset so that the caption is drawn unrotated.
    p.resetTransform();
    if (!captionBox.isEmpty()) {
        p.setFont(UiFont(captionSize_));
        p.setPen(captionColour_);
        p.drawText(captionBox, Qt::AlignCenter, text());
    }
}
