/*
 * Builds the options popup as a frame of check boxes, one per entry of kOptionSwitches, with a
 * separator line before the kShowEdit box; each toggle is re-emitted as switchToggled with its
 * index. Open shows the popup and installs an application-wide event filter, and ClosePopup
 * removes the filter, hides the popup and emits closed. While the popup is open, the filter closes
 * it on a mouse press outside both the popup and its opener, or on Esc within the same top-level
 * window.
 */
#include "ui/options_popup.h"

#include <QKeyEvent>

#include "ui/ui_kit.h"

#include <QApplication>
#include <QCheckBox>
#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QVBoxLayout>

OptionsPopup::OptionsPopup(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("Popup1"));
    // 169 plus two 24-pixel switches gives a total height of 217 pixels.
    setFixedSize(138, 169 + 2 * 24);   // 24: one switch and its spacing
    setStyleSheet(QStringLiteral("QFrame#Popup1 { background: azure; border-radius: 5px; }"
                                 "QCheckBox { color: #202020; spacing: 4px; }"
                                 "QFrame#Popup1Line { background: #b8b6b6; }"));
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(Argb(0xFFF2EFEF));
    shadow->setOffset(0, 0);
    shadow->setBlurRadius(12);
    setGraphicsEffect(shadow);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(5, 5, 2, 0);
    column->setSpacing(5);
    for (int i = 0; i < kOptionCount; ++i) {
        const OptionSwitch &option = kOptionSwitches[i];
        if (i == kShowEdit) {   // the window's own switch, below a line
            auto *line = new QFrame(this);
            line->setObjectName(QStringLiteral("Popup1Line"));
            line->setFixedHeight(1);
            column->addWidget(line);
        }
        auto *b = new QCheckBox(QString::fromUtf16(option.caption), this);
        b->setObjectName(QString::fromLatin1(option.objectName));
        b->setFont(UiFont(12));
        // Each box starts at its switch's fallback until the window sets stored values through
        // SetOn.
        b->setChecked(option.fallback);
        column->addWidget(b);
        // i is captured by value, so each box reports its own index.
        connect(b, &QCheckBox::toggled, this, [this, i](bool on) { Q_EMIT switchToggled(OptionIndex(i), on); });
        boxes_[i] = b;
    }
    column->addStretch(1);
    hide();
}

bool OptionsPopup::IsOn(OptionIndex option) const
{
    // There is no range check: option must be below kOptionCount.
    return boxes_[option]->isChecked();
}

void OptionsPopup::SetOn(OptionIndex option, bool on)
{
    boxes_[option]->setChecked(on);
}

void OptionsPopup::Open()
{
    // Open and ClosePopup return early when already in that state, so the filter is installed at
    // most once and closed fires once per close.
    if (isVisible())
        return;
    raise();
    show();
    qApp->installEventFilter(this);
}

void OptionsPopup::ClosePopup()
{
    if (!isVisible())
        return;
    qApp->removeEventFilter(this);
    hide();
    Q_EMIT closed();
}

bool OptionsPopup::eventFilter(QObject *watched, QEvent *event)
{
    // While open, the popup sees every object's events; the inside test uses widget ancestry, so
    // presses on its check boxes count as inside.
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
        auto *w = static_cast<QWidget *>(watched);
        const bool inside = w == this || isAncestorOf(w);
        const bool onOpener = opener_ && (w == opener_ || opener_->isAncestorOf(w));
        if (!inside && !onOpener)
            ClosePopup();
    }
    // Esc closes it, wherever the focus is, as any popup.
    // The key comes as a shortcut's override first: taken there, no other
    // use of Esc (the merge question's) sees it.
    const bool key = event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride;
    if (key && isVisible() && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape && watched->isWidgetType() &&
        static_cast<QWidget *>(watched)->window() == window()) {
        ClosePopup();
        event->accept();
        return true;
    }
    // Mouse presses are never consumed, so the press that closes the popup still reaches the
    // widget under the cursor.
    return false;
}
