#include "ui/parameter_panel.h"

#include "model/book_state.h"
#include "model/parameters.h"
#include "ui/ui_kit.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

NumericEdit::NumericEdit(const QString &text, QWidget *parent) : QLineEdit(text, parent), designText(text)
{
    setFixedWidth(41);
}

void NumericEdit::keyPressEvent(QKeyEvent *event)
{
    // Shortcuts (paste among them) and editing keys pass; of the typed
    // characters only digits do.
    const bool shortcut = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const QString typed = event->text();
    if (!shortcut && !typed.isEmpty() && typed.at(0).isPrint() &&
        !(typed.at(0) >= QLatin1Char('0') && typed.at(0) <= QLatin1Char('9')))
        return;
    QLineEdit::keyPressEvent(event);
}

namespace {

QLabel *label(const QString &text, QWidget *parent, bool red = false)
{
    auto *l = new QLabel(text, parent);
    l->setStyleSheet(red ? QStringLiteral("color: %1;").arg(CssColour(0xFFF92C2C))
                         : QStringLiteral("color: #9fd8ff;"));
    return l;
}

QLineEdit *field(const QString &text, int width, QWidget *parent)
{
    auto *e = new QLineEdit(text, parent);
    if (width > 0)
        e->setFixedWidth(width);
    return e;
}

} // namespace

TFBookPram::TFBookPram(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("BPram"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral(
        "QWidget#BPram { background: black; }"
        "QLineEdit { background: #1e1e1e; border: 1px solid #555; border-radius: 3px; color: %1; padding: 0 2px; }"
        "QLineEdit:disabled { color: #7a4a4a; border-color: #333; }"
        "QComboBox { background: #2b2b2b; color: #eeeeee; border: 1px solid #555; border-radius: 3px; padding: 0 4px; }"
        "QComboBox QAbstractItemView { background: #2b2b2b; color: #eeeeee; selection-background-color: #008cb9; }")
                      .arg(CssColour(0xFFF92C2C)));
    auto *rows = new QVBoxLayout(this);
    rows->setContentsMargins(6, 6, 6, 6);
    rows->setSpacing(8);

    auto *row1 = new QHBoxLayout;
    row1->setSpacing(6);
    ComboBox1 = new QComboBox(this);
    ComboBox1->addItems({QStringLiteral("正常分卷"), QStringLiteral("不分卷")});
    edt3 = field(QStringLiteral("第"), 33, this);
    edt2 = field(QStringLiteral("部/卷"), 73, this);
    edt1 = new NumericEdit(QStringLiteral("25"), this);
    Edit10 = new NumericEdit(QStringLiteral("50"), this);
    row1->addWidget(label(QStringLiteral("分卷方法"), this));
    row1->addWidget(ComboBox1);
    row1->addWidget(edt3);
    row1->addWidget(label(QStringLiteral("？？？"), this));
    row1->addWidget(edt2);
    row1->addWidget(label(QStringLiteral("长度"), this));
    row1->addWidget(edt1);
    row1->addWidget(label(QStringLiteral("强制分卷限制"), this));
    row1->addWidget(Edit10);
    row1->addStretch(1);
    rows->addLayout(row1);

    auto *row2 = new QHBoxLayout;
    row2->setSpacing(6);
    ComboBox2 = new QComboBox(this);
    // The first method weighs the text rule against the heading shapes unless
    // the settings key SmartHeadings is false.
    ComboBox2->addItems({QStringLiteral("自动判断"), QStringLiteral("数字开头"), QStringLiteral("最后一行相同"),
                         QStringLiteral("智能识别")});
    row2->addWidget(label(QStringLiteral("分章方法"), this));
    row2->addWidget(ComboBox2);
    ruleGroup_ = new QWidget(this);
    auto *rule = new QHBoxLayout(ruleGroup_);
    rule->setContentsMargins(0, 0, 0, 0);
    rule->setSpacing(6);
    Edit4 = field(QStringLiteral("第"), 33, ruleGroup_);
    Edit5 = field(QStringLiteral("章/回/节"), 73, ruleGroup_);
    Edit6 = new NumericEdit(QStringLiteral("25"), ruleGroup_);
    Edit8 = new NumericEdit(QStringLiteral("9"), ruleGroup_);
    Label10 = label(QStringLiteral("序号字数限制"), ruleGroup_);
    rule->addWidget(Edit4);
    rule->addWidget(label(QStringLiteral("？？？"), ruleGroup_));
    rule->addWidget(Edit5);
    rule->addWidget(label(QStringLiteral("长度"), ruleGroup_));
    rule->addWidget(Edit6);
    rule->addWidget(Label10);
    rule->addWidget(Edit8);
    lastLineGroup_ = new QWidget(this);
    auto *lastLine = new QHBoxLayout(lastLineGroup_);
    lastLine->setContentsMargins(0, 0, 0, 0);
    Edit7 = field(QStringLiteral("------------"), 0, lastLineGroup_);
    Edit7->setPlaceholderText(QStringLiteral("输入章节最后一行全部字符串"));
    lastLine->addWidget(Edit7);
    lastLineGroup_->setMinimumWidth(393);
    lastLineGroup_->hide();
    row2->addWidget(ruleGroup_);
    row2->addWidget(lastLineGroup_);
    row2->addStretch(1);
    rows->addLayout(row2);

    // Never shown: the words before the first chapter always keep their design text.
    row3_ = new QWidget(this);
    auto *row3 = new QHBoxLayout(row3_);
    row3->setContentsMargins(0, 0, 0, 0);
    Edit1 = field(QStringLiteral("简介/楔子/内容简介/序章/番外/番外篇"), 389, row3_);
    row3->addWidget(label(QStringLiteral("第一章之前"), row3_, true));
    row3->addWidget(Edit1);
    row3->addStretch(1);
    rows->addWidget(row3_);
    row3_->hide();
    rows->addStretch(1);

    for (QWidget *w : {static_cast<QWidget *>(ComboBox1), static_cast<QWidget *>(ComboBox2)})
        w->setFixedHeight(22);

    connect(ComboBox1, &QComboBox::currentIndexChanged, this, &TFBookPram::volumeMethodChanged);
    connect(ComboBox2, &QComboBox::currentIndexChanged, this, &TFBookPram::chapterMethodChanged);
}

void TFBookPram::volumeMethodChanged(int index)
{
    const bool normal = index == 0;
    for (QWidget *w : {static_cast<QWidget *>(edt1), static_cast<QWidget *>(edt2), static_cast<QWidget *>(edt3),
                       static_cast<QWidget *>(Edit10)})
        w->setEnabled(normal);
    CurParm.TXTPram.juan.Enadble = normal;
}

void TFBookPram::chapterMethodChanged(int index)
{
    if (index == 2) {
        ruleGroup_->hide();
        lastLineGroup_->show();
        CurParm.TXTPram.zhang.Types = ZMode::isLine;
        return;
    }
    ruleGroup_->show();
    lastLineGroup_->hide();
    const ZMode method = index == 1 ? ZMode::isNum : index == 3 ? ZMode::isSmart : ZMode::isStr;
    TZhang shown;
    ApplyChapterMethod(shown, method);
    Edit4->setText(shown.Zone);
    Edit4->setEnabled(method == ZMode::isStr);
    Edit5->setText(shown.Zend);
    Edit8->setVisible(method == ZMode::isStr);
    Label10->setVisible(method == ZMode::isStr);
    CurParm.TXTPram.zhang.Types = method;
}

bool TFBookPram::SetPram(QString *notice)
{
    const std::pair<NumericEdit *, QString> numbers[] = {
        {Edit10, QStringLiteral("强制分卷限制")},
        {edt1, QStringLiteral("分卷长度")},
        {Edit6, QStringLiteral("分章长度")},
        {Edit8, QStringLiteral("序号字数限制")},
    };
    for (const auto &[edit, name] : numbers) {
        if (edit->text().trimmed().isEmpty())
            edit->setText(edit->designText);
    }
    for (const auto &[edit, name] : numbers) {
        bool ok = false;
        edit->text().trimmed().toInt(&ok);
        if (!ok) {
            if (notice)
                *notice = QStringLiteral("参数“%1”必须是整数，请改正后再试").arg(name);
            return false;
        }
    }
    TJuan &juan = CurParm.TXTPram.juan;
    TZhang &zhang = CurParm.TXTPram.zhang;
    juan.Jone = edt3->text().trimmed();
    juan.Jend = edt2->text().trimmed();
    juan.Jlength = edt1->text().trimmed().toInt();
    juan.J50 = Edit10->text().trimmed().toInt();
    zhang.Zone = Edit4->text().trimmed();
    zhang.Zend = Edit5->text().trimmed();
    zhang.Zlength = Edit6->text().trimmed().toInt();
    zhang.Text = Edit7->text().trimmed();
    zhang.ItemLength = Edit8->text().trimmed().toInt();
    zhang.Types = ComboBox2->currentIndex() == 1   ? ZMode::isNum
                  : ComboBox2->currentIndex() == 2 ? ZMode::isLine
                  : ComboBox2->currentIndex() == 3 ? ZMode::isSmart
                                                   : ZMode::isStr;
    zhang.Topkeystr = Edit1->text().trimmed();
    juan.Enadble = ComboBox1->currentIndex() == 0;
    return true;
}
