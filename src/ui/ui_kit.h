#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QString>

class QSvgRenderer;
class QWidget;

// Small shared pieces of the window's look: the fonts, our SVG pictures,
// the glow that buttons show under the mouse, and picture buttons.

// The window's font families: "Microsoft YaHei" where installed, else the
// CJK sans face Debian ships. Sizes are device-independent pixels, as every
// size in the layout is.
QFont UiFont(qreal pixelSize, const QStringList &preferredFirst = {});
void ApplyUiFont();

// ":/ui/NAME.svg"
QString UiPicture(const QString &name);

// A glow around the widget while the mouse is over it (a shadow without
// offset). The widget must carry no other graphics effect.
void AddHoverGlow(QWidget *widget, const QColor &colour, qreal softness = 0.4, qreal opacity = 0.9);

// "#AARRGGBB"-style colour from the 0xAARRGGBB values of the design.
QColor Argb(quint32 argb);
QString CssColour(quint32 argb);   // rgba(...) for style sheets

// A button that draws one of our SVG pictures, optionally with a caption
// under it (the menu buttons). Drawn as vectors, so it stays sharp at any
// scale factor.
class PictureButton : public QAbstractButton {
    Q_OBJECT
public:
    PictureButton(const QString &picture, const QString &caption, QWidget *parent = nullptr);
    void SetMargins(int margins) { margins_ = margins; update(); }
    void SetCaptionStyle(qreal pixelSize, quint32 argb);
    void SetRotation(int degrees) { rotation_ = degrees; update(); }
    int Rotation() const { return rotation_; }
    void SetRestingOpacity(qreal opacity) { opacity_ = opacity; update(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QSvgRenderer *renderer_;
    int margins_ = 0;
    int rotation_ = 0;
    qreal opacity_ = 1.0;
    qreal captionSize_ = 12;
    QColor captionColour_ = Qt::white;
};
