/*
 * Builds the ad-removal page and runs its four-step flow over the shared BookLines. The rules
 * typed in the left memo go to a worker job, which fills AdHitModel with the hits it finds. The
 * user then inspects, hand-edits or deletes hits in the list. apply hands the remaining hits to
 * ApplyAdHits and swaps the changed lines back into BookLines in one step. The page copies
 * BookLines when it is built, and restore puts that copy back. Rule sets can be fetched on a
 * worker and loaded into the rule memo, and the shape checkboxes switch junk detectors on or off
 * both for the search and in the saved settings.
 */
#include "ui/pages/ad_workbench_page.h"

#include "jobs/jobs.h"
#include "model/book_state.h"
#include "net/rule_list_source.h"
#include "text/rule_list.h"
#include "ui/ui_kit.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QListView>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <optional>

namespace {

// Usage text shown in the scrolling help area under the buttons; its paragraphs are split by \n
// and the label wraps them to the column width.
const char *kHelp =
    "用法：\n1 在规则表中输入需要删除文字的规则，支持用* 作为通配符。 比如   书网*c  表示  将文字中的  "
    "书网。。。。到c 的一段文字删除。\n\n2 点击“1 开始检索”按钮，会检索出所有符合规则的行， "
    "在行列表中右击可以删除误选的行\n\n3 点“2 处理”按钮，就会处理原文章中的文字\n\n4 最后点击“3 完成”按钮，完成去广告操作";

// A label on a transparent background in the UI font; argb is an ARGB colour turned into CSS by
// CssColour, light grey by default.
QLabel *caption(const QString &text, QWidget *parent, qreal size = 13, quint32 argb = 0xFFE6E6E6)
{
    auto *l = new QLabel(text, parent);
    l->setFont(UiFont(size));
    l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(CssColour(argb)));
    return l;
}

// A text memo in the 13-point UI font; wrap chooses wrapping at the widget width or none, so the
// rule memo keeps one rule per visible line. The 36-pixel minimum lets the memos shrink while the
// help area takes the height.
QPlainTextEdit *memo(const char *name, bool wrap, QWidget *parent)
{
    auto *m = new QPlainTextEdit(parent);
    m->setObjectName(QString::fromLatin1(name));
    m->setFont(UiFont(13));
    m->setLineWrapMode(wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    m->setMinimumHeight(36);
    return m;
}

// Every push button of the page gets one size: 30 pixels high and at least 96 wide.
QPushButton *button(const QString &text, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setFont(UiFont(14));
    b->setFixedHeight(30);
    b->setMinimumWidth(96);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

} // namespace

// Replaces every hit in one model reset, so the view drops its rows and its current index
// together; an empty list clears the list before a search and on restore.
void AdHitModel::SetHits(QList<ADPa> hits)
{
    beginResetModel();
    hits_ = std::move(hits);
    endResetModel();
}

int AdHitModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invisible root has rows.
    return parent.isValid() ? 0 : int(hits_.size());
}

QVariant AdHitModel::data(const QModelIndex &index, int role) const
{
    // Only the display role is answered, with the hit's line value as a number; any other role or
    // an out-of-range row gives an empty QVariant.
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= hits_.size())
        return {};
    return QString::number(hits_[index.row()].line);
}

bool AdHitModel::removeRows(int row, int count, const QModelIndex &parent)
{
    // Refuses a valid parent, a negative row, a count below one and any range past the end, e.g.
    // row 3 with count 2 on four hits; removeRow from the context menu arrives here with count 1.
    if (parent.isValid() || row < 0 || count < 1 || row + count > hits_.size())
        return false;
    beginRemoveRows(parent, row, row + count - 1);
    hits_.remove(row, count);
    endRemoveRows();
    return true;
}

// backup_ takes BookLines as it stands when the page is built, and restore assigns it back.
TWFrame1_killad::TWFrame1_killad(QWidget *parent) : QFrame(parent), backup_(BookLines)
{
    setObjectName(QStringLiteral("TWFrame1_killad"));
    setStyleSheet(QStringLiteral(
        "QFrame#TWFrame1_killad { background: %1; }"
        "QPlainTextEdit, QListView { background: #262626; color: #eeeeee; border: 1px solid #555555;"
        " selection-background-color: #008cb9; }"
        "QPushButton { background: #008cb9; color: white; border: none; border-radius: 3px; padding: 0 10px; }"
        "QPushButton:hover { background: #0aa0d0; }"
        "QPushButton:pressed { background: #006d90; }")
                      .arg(CssColour(0xFF303030)));
    // Row 0 holds the title across all three columns, row 1 the rule column, the hit list and the
    // text column, row 2 the bottom bar.
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(12, 8, 12, 8);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(4);

    auto *title = caption(QStringLiteral("删除广告文字，若不需要可直接关闭"), this, 16, 0xFFF5F5F5);
    title->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(title, 0, 0, 1, 3);

    // The rule memo, full height at the left, with the (hidden) chooser over it.
    auto *rulesColumn = new QVBoxLayout;
    rulesColumn->setSpacing(4);
    rulesColumn->addWidget(caption(QStringLiteral("规则列表"), this));
    ruleSets_ = new QComboBox(this);
    ruleSets_->setObjectName(QStringLiteral("RuleSets"));
    ruleSets_->hide();
    rulesColumn->addWidget(ruleSets_);
    ruleMemo_ = memo("RuleMemo", false, this);
    rulesColumn->addWidget(ruleMemo_, 1);
    grid->addLayout(rulesColumn, 1, 0);

    auto *hitColumn = new QVBoxLayout;
    hitColumn->setSpacing(4);
    hitColumn->addWidget(caption(QStringLiteral("行号"), this));
    // The model is a child of the page, so it lives as long as the list view that shows it.
    hits_ = new AdHitModel(this);
    hitList_ = new QListView(this);
    hitList_->setObjectName(QStringLiteral("HitList"));
    hitList_->setModel(hits_);
    hitList_->setFont(UiFont(13));
    hitList_->setUniformItemSizes(true);
    hitList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    hitList_->setSelectionMode(QAbstractItemView::SingleSelection);
    hitList_->setFixedWidth(110);
    deleteAction_ = new QAction(QStringLiteral("删除"), hitList_);
    deleteAction_->setObjectName(QStringLiteral("DeleteAction"));
    hitList_->addAction(deleteAction_);
    // With the actions policy a right click on the list offers the 删除 action, which
    // deleteChosenRow serves.
    hitList_->setContextMenuPolicy(Qt::ActionsContextMenu);
    hitColumn->addWidget(hitList_, 1);
    grid->addLayout(hitColumn, 1, 1);

    auto *textColumn = new QVBoxLayout;
    textColumn->setSpacing(4);
    textColumn->addWidget(caption(QStringLiteral("原文"), this));
    oldMemo_ = memo("OldMemo", true, this);
    oldMemo_->setReadOnly(true);
    textColumn->addWidget(oldMemo_, 2);
    auto *newHead = new QHBoxLayout;
    newHead->addWidget(caption(QStringLiteral("新文"), this));
    newHead->addStretch(1);
    manualEditButton_ = button(QStringLiteral("手动编辑"), this);
    manualEditButton_->setObjectName(QStringLiteral("ManualEditButton"));
    newHead->addWidget(manualEditButton_);
    textColumn->addLayout(newHead);
    newMemo_ = memo("NewMemo", true, this);
    textColumn->addWidget(newMemo_, 2);
    textColumn->addWidget(caption(QStringLiteral("删除部分"), this));
    removedMemo_ = memo("RemovedMemo", true, this);
    removedMemo_->setReadOnly(true);
    textColumn->addWidget(removedMemo_, 1);
    // help_ keeps the label for eventFilter, which watches its resizes to size the scroll area
    // around it.
    help_ = caption(QString::fromUtf8(kHelp), this, 12, 0xFF9A9A9A);
    QLabel *help = help_;
    help->setWordWrap(true);
    help->installEventFilter(this);
    // On a low window the help scrolls instead of running under the buttons.
    helpArea_ = new QScrollArea(this);
    helpArea_->setObjectName(QStringLiteral("HelpArea"));
    helpArea_->setFrameShape(QFrame::NoFrame);
    helpArea_->setWidgetResizable(true);
    helpArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    helpArea_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    helpArea_->viewport()->setAutoFillBackground(false);
    helpArea_->setWidget(help);
    // Stretch 10 against 2, 2 and 1 for the memos gives spare height to the help first, up to the
    // maximum eventFilter sets.
    textColumn->addWidget(helpArea_, 10);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    searchButton_ = button(QStringLiteral("1 开始检索"), this);
    searchButton_->setObjectName(QStringLiteral("SearchButton"));
    applyButton_ = button(QStringLiteral("2 处理"), this);
    applyButton_->setObjectName(QStringLiteral("ApplyButton"));
    doneButton_ = button(QStringLiteral("3 完成"), this);
    doneButton_->setObjectName(QStringLiteral("DoneButton"));
    restoreButton_ = button(QStringLiteral("还原"), this);
    restoreButton_->setObjectName(QStringLiteral("RestoreButton"));
    buttons->addStretch(1);
    for (auto *b : {searchButton_, applyButton_, doneButton_, restoreButton_})
        buttons->addWidget(b);
    textColumn->addLayout(buttons);
    grid->addLayout(textColumn, 1, 2);
    // Rules take two parts of the spare width and the text five; the hit list keeps its fixed 110
    // pixels.
    grid->setColumnStretch(0, 2);
    grid->setColumnStretch(2, 5);
    grid->setRowStretch(1, 1);

    auto *bottom = new QHBoxLayout;
    bottom->setSpacing(6);
    updateButton_ = new PictureButton(QStringLiteral("rules_update"), QString(), this);
    updateButton_->setObjectName(QStringLiteral("UpdateImage"));
    updateButton_->setFixedSize(22, 22);
    updateButton_->setToolTip(QStringLiteral("更新在线规则"));
    AddHoverGlow(updateButton_, Argb(0xFF3C9AFE));
    bottom->addWidget(updateButton_);
    versionLabel_ = caption(QStringLiteral("在线版本:"), this, 13, 0xFFB9B2B2);
    versionLabel_->setObjectName(QStringLiteral("VersionLabel"));
    bottom->addWidget(versionLabel_);
    bottom->addSpacing(20);
    // The detectors of junk by its shape: the search runs those checked
    // when "按形状" is on; unchecking one switches it off for imports too.
    shapes_ = new QCheckBox(QStringLiteral("按形状检索："), this);
    shapes_->setObjectName(QStringLiteral("ShapeSearch"));
    shapes_->setStyleSheet(QStringLiteral("color: #e6e6e6;"));
    bottom->addWidget(shapes_);
    // Each detector box starts from the saved settings and writes its setting back as soon as it
    // is toggled, so the choice outlasts the page. detectors_ is filled in JunkDetectors() order,
    // and search relies on that to pair box k with detector k.
    const JunkOptions saved = JunkOptionsFromSettings();
    for (const JunkDetectorInfo &d : JunkDetectors()) {
        auto *box = new QCheckBox(d.name, this);
        box->setObjectName(QStringLiteral("Detector_") + d.id);
        box->setToolTip(d.id);
        box->setStyleSheet(QStringLiteral("color: #b9b2b2;"));
        box->setChecked(saved.IsOn(d.id));
        connect(box, &QCheckBox::toggled, this, [id = d.id](bool on) { SetJunkDetectorOn(id, on); });
        detectors_ << box;
        bottom->addWidget(box);
    }
    bottom->addSpacing(20);
    auto *note = caption(QStringLiteral("需定制规则\n请把TXT文件发到作者邮箱"), this, 14, 0xFFB9B2B2);
    note->setAttribute(Qt::WA_TransparentForMouseEvents);
    bottom->addWidget(note);
    bottom->addStretch(1);
    grid->addLayout(bottom, 2, 0, 1, 3);

    connect(searchButton_, &QPushButton::clicked, this, &TWFrame1_killad::search);
    connect(applyButton_, &QPushButton::clicked, this, &TWFrame1_killad::apply);
    connect(doneButton_, &QPushButton::clicked, this, &TWFrame1_killad::finished);
    connect(restoreButton_, &QPushButton::clicked, this, &TWFrame1_killad::restore);
    connect(manualEditButton_, &QPushButton::clicked, this, &TWFrame1_killad::storeManualEdit);
    connect(deleteAction_, &QAction::triggered, this, &TWFrame1_killad::deleteChosenRow);
    // selectionModel exists only once the model is set, so this connection must follow setModel;
    // each change of current row fills the three memos.
    connect(hitList_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &TWFrame1_killad::showChosenRow);
    connect(updateButton_, &PictureButton::clicked, this, &TWFrame1_killad::refreshRuleSets);
    // activated fires only for a choice the user makes; refreshRuleSets calls pickRuleSet itself
    // for a preselected set.
    connect(ruleSets_, &QComboBox::activated, this, &TWFrame1_killad::pickRuleSet);
}

bool TWFrame1_killad::eventFilter(QObject *watched, QEvent *event)
{
    // The help asks for all its lines at any width and the memos give way;
    // where the window is too low for both, the help scrolls.
    if (watched == help_ && event->type() == QEvent::Resize) {
        // Example: the help needs 200 pixels at its width and a line is 18 pixels. The area may
        // then shrink to 54 pixels and scroll, and never grows past 200, while the label keeps its
        // 200 pixels so it scrolls rather than squeezes.
        const int needed = help_->heightForWidth(help_->width());
        // A value of zero or less means the label gives no height for its width; the limits are
        // set again only when the needed height differs from the area's current minimum.
        if (needed > 0 && needed != helpArea_->minimumHeight()) {
            helpArea_->setMinimumHeight(std::min(needed, 3 * help_->fontMetrics().lineSpacing()));
            helpArea_->setMaximumHeight(needed);
            help_->setMinimumHeight(needed);
        }
    }
    // Every event, the help's resizes included, passes on unfiltered.
    return QFrame::eventFilter(watched, event);
}

int TWFrame1_killad::chosenRow() const
{
    const QModelIndex current = hitList_->currentIndex();
    // -1 when nothing is current, which Hit turns into a null pointer.
    return current.isValid() ? current.row() : -1;
}

void TWFrame1_killad::search()
{
    // The old hits go before the job starts, so the list never shows hits of earlier rules while a
    // search runs.
    hits_->SetHits({});
    MainBox_set(false, false);
    // One rule per memo line; split keeps empty parts, so blank lines and an empty memo reach
    // SearchAdHits as empty rules.
    const QStringList rules = ruleMemo_->toPlainText().split(QLatin1Char('\n'));
    const QStringList lines = BookLines;   // the worker reads its own copy
    std::optional<JunkOptions> shapes;
    // With 按形状 unchecked, shapes stays empty and the worker passes a null pointer. When it is
    // checked, off lists the ids of the unchecked detectors: e.g. with three detectors and the
    // second unchecked, off holds only the second id.
    if (shapes_->isChecked()) {
        shapes.emplace();
        for (qsizetype k = 0; k < detectors_.size(); ++k)
            if (!detectors_[k]->isChecked())
                shapes->off << JunkDetectors()[k].id;
    }
    // The job may outlive the page; the QPointer turns null when the page is destroyed, and the
    // hits are then dropped.
    QPointer<TWFrame1_killad> self(this);
    StartJob([self, rules, lines, shapes] {
        QStringList refused;
        QList<ADPa> hits = SearchAdHits(lines, rules, &refused, shapes ? &*shapes : nullptr);
        RunOnUi([&] {
            if (self)
                self->hits_->SetHits(std::move(hits));
        });
        // Any rules SearchAdHits refused are listed in a message; with none refused, the message
        // box closes.
        if (refused.isEmpty()) {
            MainBox_Close();
        } else {
            MainBox_Show(RefusedRulesMessage(refused));
            MainBox_set(true, false);
        }
    });
}

void TWFrame1_killad::apply()
{
    MainBox_set(false, false);
    // The hits as they stand at the press, deletions and manual edits included; later changes to
    // the list do not reach this job.
    const QList<ADPa> rows = hits_->Hits();
    StartJob([rows] {
        QStringList lines;
        // BookLines is read and written only on the UI thread; in between, the worker changes its
        // own copy.
        RunOnUi([&] { lines = BookLines; });
        const QStringList before = lines;
        ApplyAdHits(lines, rows);
        qsizetype changed = 0;
        // changed counts lines that differ, not hits, so two hits on one line count once; lines
        // past the end of the shorter list are not compared.
        for (qsizetype i = 0; i < lines.size() && i < before.size(); ++i)
            changed += lines[i] != before[i] ? 1 : 0;
        // One hand-over: the book changes at once or not at all.
        RunOnUi([&] { BookLines = std::move(lines); });
        // Say what happened: a press that changed nothing looks like one that failed.
        MainBox_Show(changed > 0 ? QStringLiteral("已处理 %1 行").arg(changed)
                                 : QStringLiteral("没有要处理的行：请先点“1 开始检索”"));
        MainBox_set(true, false);
    });
}

void TWFrame1_killad::restore()
{
    // Clears the hits, the rules and the shown line, then puts the book back as it was when the
    // page was built, undoing every apply since.
    hits_->SetHits({});
    ruleMemo_->clear();
    oldMemo_->clear();
    BookLines = backup_;
}

void TWFrame1_killad::showChosenRow()
{
    const ADPa *hit = hits_->Hit(chosenRow());
    if (!hit)
        return;
    // Shows the book's line as it is now, so after 2 处理 it already holds the processed text; a
    // line value past the end of the book shows an empty memo.
    oldMemo_->setPlainText(hit->line < BookLines.size() ? BookLines[hit->line] : QString());
    newMemo_->setPlainText(hit->NewStr);
    removedMemo_->setPlainText(hit->ADStr);
}

void TWFrame1_killad::storeManualEdit()
{
    // The edit goes into the chosen hit's NewStr through ManualEditText, so the next apply uses
    // it; with no current row nothing is stored.
    if (ADPa *hit = hits_->Hit(chosenRow()))
        hit->NewStr = ManualEditText(newMemo_->toPlainText());
}

void TWFrame1_killad::deleteChosenRow()
{
    const int row = chosenRow();
    // Removing through the model keeps the view and the hit list in step.
    if (row >= 0)
        hits_->removeRow(row);
}

void TWFrame1_killad::refreshRuleSets()
{
    // refreshing_ allows one fetch at a time; the flag and the disabled button are both reset only
    // when the job's result reaches the UI thread.
    if (refreshing_)
        return;
    // The old choices go at once; after a failed load the combo stays empty and the version label
    // keeps its old text.
    ruleSets_->clear();
    refreshing_ = true;
    updateButton_->setEnabled(false);
    // The list may come from the network: fetched on a worker, so the window
    // stays usable however slowly the service answers.
    QPointer<TWFrame1_killad> self(this);
    StartJob([self] {
        RuleSetChoice choice = RefreshRuleSets();
        RunOnUi([&] {
            if (!self)
                return;
            self->refreshing_ = false;
            self->updateButton_->setEnabled(true);
            if (!choice.loaded)
                return;
            self->versionLabel_->setText(choice.versionLabel);
            self->ruleSets_->addItems(choice.names);
            // A preselected set is shown and its rules are loaded as if the user had chosen it.
            if (choice.selected >= 0) {
                self->ruleSets_->setCurrentIndex(choice.selected);
                self->pickRuleSet(choice.selected);
            }
        });
    });
}

void TWFrame1_killad::pickRuleSet(int index)
{
    // An index below zero leaves the rule memo empty.
    ruleMemo_->clear();
    if (index >= 0)
        ruleMemo_->setPlainText(PickRuleSet(index).join(QLatin1Char('\n')));
}
