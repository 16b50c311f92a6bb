#include "ui/options_popup.h"

#include "ui/ui_kit.h"

#include <QApplication>
#include <QCheckBox>
#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QVBoxLayout>

OptionsPopup::OptionsPopup(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("Popup1"));
    setFixedSize(138, 169);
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
    auto box = [&](const char *name, const QString &caption) {
        auto *b = new QCheckBox(caption, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setFont(UiFont(12));
        b->setChecked(true);
        column->addWidget(b);
        return b;
    };
    chk1 = box("chk1", QStringLiteral("网络获取封面"));
    chk2 = box("chk2", QStringLiteral("标题数字转换"));
    chk3 = box("chk3", QStringLiteral("保留EPUB格式"));
    CheckBox1 = box("CheckBox1", QStringLiteral("第一章之前部分解析"));
    chk4 = box("chk4", QStringLiteral("自动去广告"));
    chk4->setChecked(false);
    auto *line = new QFrame(this);
    line->setObjectName(QStringLiteral("Popup1Line"));
    line->setFixedHeight(1);
    column->addWidget(line);
    CheckBox2 = box("CheckBox2", QStringLiteral("显示编辑按钮"));
    CheckBox2->setChecked(false);
    column->addStretch(1);
    hide();
}

void OptionsPopup::Open()
{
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
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
        auto *w = static_cast<QWidget *>(watched);
        const bool inside = w == this || isAncestorOf(w);
        const bool onOpener = opener_ && (w == opener_ || opener_->isAncestorOf(w));
        if (!inside && !onOpener)
            ClosePopup();
    }
    return false;
}
