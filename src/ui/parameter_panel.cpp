/*
 * Builds the panel of book settings: a volume-splitting row, a chapter-splitting row whose two
 * alternative groups swap with the method, a script-conversion row, and a hidden row for the words
 * before the first chapter. The settings reach the global CurParm in two ways. The combo boxes
 * store their choice at once from their change handlers. The text fields reach CurParm only when
 * SetPram runs, which first checks that every numeric field holds an integer. NumericEdit keeps
 * typing to digits and remembers the text it was made with, so SetPram can restore a field that
 * was left empty.
 */
#include "ui/parameter_panel.h"

#include "model/book_state.h"
#include "model/parameters.h"
#include "ui/ui_kit.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

// The starting text is kept as designText, which SetPram puts back when the field is emptied.
NumericEdit::NumericEdit(const QString &text, QWidget *parent) : QLineEdit(text, parent), designText(text)
{
    setFixedWidth(41);
}

void NumericEdit::keyPressEvent(QKeyEvent *event)
{
    // Shortcuts (paste among them) and editing keys pass; of the typed
    // characters only digits do.
    const bool shortcut = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    // For example, typing "a" is dropped. Backspace passes because its text is not printable, and
    // Ctrl+V passes, so pasted text can still contain non-digits; SetPram rejects those.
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

// A width of 0 leaves the field free to stretch, which the last-line field uses.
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
    // Disabled fields are dimmed, which shows when the volume fields are switched off by "不分卷".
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
    // Index 0 means splitting into volumes and index 1 means no volumes; volumeMethodChanged and
    // SetPram both rely on this order.
    volumeMethodBox_ = new QComboBox(this);
    volumeMethodBox_->setObjectName(QStringLiteral("ComboBox1"));
    volumeMethodBox_->addItems({QStringLiteral("正常分卷"), QStringLiteral("不分卷")});
    volumePrefixEdit_ = field(QStringLiteral("第"), 33, this);
    volumePrefixEdit_->setObjectName(QStringLiteral("edt3"));
    volumeWordsEdit_ = field(QStringLiteral("部/卷"), 73, this);
    volumeWordsEdit_->setObjectName(QStringLiteral("edt2"));
    volumeLengthEdit_ = new NumericEdit(QStringLiteral("25"), this);
    volumeLengthEdit_->setObjectName(QStringLiteral("edt1"));
    volumeLimitEdit_ = new NumericEdit(QStringLiteral("50"), this);
    volumeLimitEdit_->setObjectName(QStringLiteral("Edit10"));
    row1->addWidget(label(QStringLiteral("分卷方法"), this));
    row1->addWidget(volumeMethodBox_);
    row1->addWidget(volumePrefixEdit_);
    row1->addWidget(label(QStringLiteral("？？？"), this));
    row1->addWidget(volumeWordsEdit_);
    row1->addWidget(label(QStringLiteral("长度"), this));
    row1->addWidget(volumeLengthEdit_);
    row1->addWidget(label(QStringLiteral("强制分卷限制"), this));
    row1->addWidget(volumeLimitEdit_);
    row1->addStretch(1);
    rows->addLayout(row1);

    auto *row2 = new QHBoxLayout;
    row2->setSpacing(6);
    chapterMethodBox_ = new QComboBox(this);
    // The four methods, in order, map to isStr, isNum, isLine and isSmart, both in
    // chapterMethodChanged and in SetPram, so their order must stay as it is.
    chapterMethodBox_->setObjectName(QStringLiteral("ComboBox2"));
    // The first method weighs the text rule against the heading shapes unless
    // the settings key SmartHeadings is false.
    chapterMethodBox_->addItems({QStringLiteral("自动判断"), QStringLiteral("数字开头"), QStringLiteral("最后一行相同"),
                         QStringLiteral("智能识别")});
    row2->addWidget(label(QStringLiteral("分章方法"), this));
    row2->addWidget(chapterMethodBox_);
    ruleGroup_ = new QWidget(this);
    auto *rule = new QHBoxLayout(ruleGroup_);
    rule->setContentsMargins(0, 0, 0, 0);
    rule->setSpacing(6);
    chapterPrefixEdit_ = field(QStringLiteral("第"), 33, ruleGroup_);
    chapterPrefixEdit_->setObjectName(QStringLiteral("Edit4"));
    chapterWordsEdit_ = field(QStringLiteral("章/回/节"), 73, ruleGroup_);
    chapterWordsEdit_->setObjectName(QStringLiteral("Edit5"));
    chapterLengthEdit_ = new NumericEdit(QStringLiteral("25"), ruleGroup_);
    chapterLengthEdit_->setObjectName(QStringLiteral("Edit6"));
    numberLengthEdit_ = new NumericEdit(QStringLiteral("9"), ruleGroup_);
    numberLengthEdit_->setObjectName(QStringLiteral("Edit8"));
    numberLengthLabel_ = label(QStringLiteral("序号字数限制"), ruleGroup_);
    numberLengthLabel_->setObjectName(QStringLiteral("Label10"));
    rule->addWidget(chapterPrefixEdit_);
    rule->addWidget(label(QStringLiteral("？？？"), ruleGroup_));
    rule->addWidget(chapterWordsEdit_);
    rule->addWidget(label(QStringLiteral("长度"), ruleGroup_));
    rule->addWidget(chapterLengthEdit_);
    rule->addWidget(numberLengthLabel_);
    rule->addWidget(numberLengthEdit_);
    // This group replaces ruleGroup_ only while the third method, index 2, is chosen.
    lastLineGroup_ = new QWidget(this);
    auto *lastLine = new QHBoxLayout(lastLineGroup_);
    lastLine->setContentsMargins(0, 0, 0, 0);
    lastLineEdit_ = field(QStringLiteral("------------"), 0, lastLineGroup_);
    lastLineEdit_->setObjectName(QStringLiteral("Edit7"));
    lastLineEdit_->setPlaceholderText(QStringLiteral("输入章节最后一行全部字符串"));
    lastLine->addWidget(lastLineEdit_);
    lastLineGroup_->setMinimumWidth(393);
    lastLineGroup_->hide();
    row2->addWidget(ruleGroup_);
    row2->addWidget(lastLineGroup_);
    row2->addStretch(1);
    rows->addLayout(row2);

    // The script the book is written in: stored at once, as every setting.
    auto *row4 = new QHBoxLayout;
    // Each item carries the conversion's name as its data, and the stored setting is looked up by
    // that name.
    row4->setSpacing(6);
    conversionBox_ = new QComboBox(this);
    conversionBox_->setObjectName(QStringLiteral("ChineseConversionBox"));
    for (const ChineseConversionRow &row : ChineseConversions())
        conversionBox_->addItem(QString::fromUtf8(row.label), QString::fromLatin1(row.name));
    // The current choice is selected before the handler is connected, so this selection neither
    // stores anything nor emits the signal. An unknown name gives -1, which leaves the box with
    // nothing selected.
    conversionBox_->setCurrentIndex(conversionBox_->findData(ChineseConversionName(CurParm.RunPram.ConvertChinese)));
    conversionBox_->setToolTip(QStringLiteral("用 OpenCC 的词典在生成电子书前转换正文、标题、目录、书名和作者"));
    row4->addWidget(label(QStringLiteral("繁简转换"), this));
    row4->addWidget(conversionBox_);
    connect(conversionBox_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // A name that is not recognised is stored as no conversion.
        const auto kind = ChineseConversionNamed(conversionBox_->itemData(index).toString());
        StoreChineseConversion(CurParm, kind.value_or(ChineseConversion::None));
        Q_EMIT chineseConversionChanged();
    });
    row4->addStretch(1);
    rows->addLayout(row4);

    // Never shown: the words before the first chapter always keep their design text.
    row3_ = new QWidget(this);
    auto *row3 = new QHBoxLayout(row3_);
    row3->setContentsMargins(0, 0, 0, 0);
    frontMatterEdit_ = field(QStringLiteral("简介/楔子/内容简介/序章/番外/番外篇"), 389, row3_);
    frontMatterEdit_->setObjectName(QStringLiteral("Edit1"));
    row3->addWidget(label(QStringLiteral("第一章之前"), row3_, true));
    row3->addWidget(frontMatterEdit_);
    row3->addStretch(1);
    rows->addWidget(row3_);
    row3_->hide();
    rows->addStretch(1);

    for (QWidget *w : {static_cast<QWidget *>(volumeMethodBox_), static_cast<QWidget *>(chapterMethodBox_),
                       static_cast<QWidget *>(conversionBox_)})
        w->setFixedHeight(22);

    // Both handlers are connected last, so the starting index 0 of each box triggers neither one.
    connect(volumeMethodBox_, &QComboBox::currentIndexChanged, this, &TFBookPram::volumeMethodChanged);
    connect(chapterMethodBox_, &QComboBox::currentIndexChanged, this, &TFBookPram::chapterMethodChanged);
}

void TFBookPram::volumeMethodChanged(int index)
{
    // Only index 0 enables the four volume fields, and the Enadble flag in CurParm is written at
    // once.
    const bool normal = index == 0;
    for (QWidget *w : {static_cast<QWidget *>(volumeLengthEdit_), static_cast<QWidget *>(volumeWordsEdit_), static_cast<QWidget *>(volumePrefixEdit_),
                       static_cast<QWidget *>(volumeLimitEdit_)})
        w->setEnabled(normal);
    CurParm.TXTPram.juan.Enadble = normal;
}

void TFBookPram::chapterMethodChanged(int index)
{
    // For the last-line method only the type is stored here; its text reaches CurParm in SetPram.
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
    // The method's texts are worked out into a local TZhang only to show them. CurParm's zhang
    // receives only Types here; the shown texts reach it in SetPram.
    ApplyChapterMethod(shown, method);
    chapterPrefixEdit_->setText(shown.Zone);
    // Only the text rule, isStr, lets the user edit the prefix and shows the limit on the length
    // of the chapter number.
    chapterPrefixEdit_->setEnabled(method == ZMode::isStr);
    chapterWordsEdit_->setText(shown.Zend);
    numberLengthEdit_->setVisible(method == ZMode::isStr);
    numberLengthLabel_->setVisible(method == ZMode::isStr);
    CurParm.TXTPram.zhang.Types = method;
}

// Checks every numeric field before writing anything, so a failing check leaves CurParm as it was.
// For example, an emptied length field becomes "25" again, while a pasted "12a" fails and the
// notice names that field. The notice pointer may be null.
bool TFBookPram::SetPram(QString *notice)
{
    const std::pair<NumericEdit *, QString> numbers[] = {
        {volumeLimitEdit_, QStringLiteral("强制分卷限制")},
        {volumeLengthEdit_, QStringLiteral("分卷长度")},
        {chapterLengthEdit_, QStringLiteral("分章长度")},
        {numberLengthEdit_, QStringLiteral("序号字数限制")},
    };
    for (const auto &[edit, name] : numbers) {
        // The first pass puts back the design text of any emptied field, so an empty field never
        // fails the check.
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
    // These refer straight into CurParm, so each assignment below changes the global settings.
    TJuan &juan = CurParm.TXTPram.juan;
    TZhang &zhang = CurParm.TXTPram.zhang;
    juan.Jone = volumePrefixEdit_->text().trimmed();
    juan.Jend = volumeWordsEdit_->text().trimmed();
    juan.Jlength = volumeLengthEdit_->text().trimmed().toInt();
    juan.J50 = volumeLimitEdit_->text().trimmed().toInt();
    zhang.Zone = chapterPrefixEdit_->text().trimmed();
    zhang.Zend = chapterWordsEdit_->text().trimmed();
    zhang.Zlength = chapterLengthEdit_->text().trimmed().toInt();
    zhang.Text = lastLineEdit_->text().trimmed();
    zhang.ItemLength = numberLengthEdit_->text().trimmed().toInt();
    // The type is worked out again from the box, with the same order as in chapterMethodChanged.
    zhang.Types = chapterMethodBox_->currentIndex() == 1   ? ZMode::isNum
                  : chapterMethodBox_->currentIndex() == 2 ? ZMode::isLine
                  : chapterMethodBox_->currentIndex() == 3 ? ZMode::isSmart
                                                   : ZMode::isStr;
    // The hidden field still holds its design text, and that text is stored.
    zhang.Topkeystr = frontMatterEdit_->text().trimmed();
    // The Enadble flag is set from the box again, matching what volumeMethodChanged stored.
    juan.Enadble = volumeMethodBox_->currentIndex() == 0;
    return true;
}
