/*
 * Builds the program's main workspace window and drives what it does: a menu bar of picture
 * buttons, an outline tree beside a setup page or a chapter preview, and a status bar with an
 * encoding chooser. Imports and conversions run through StartJob. Before a job starts, the panels
 * are read into the shared CurParm with CollectPram; the results are applied to the shared
 * BookLines and TocList. Pages are switched with ChangFrame. It tracks the current page in page_,
 * builds a new pageFrame_ on each visit to a side page, and keeps a queuePage_ that is made once
 * and only hidden or shown. A floating drop hint and recent-books list sit over the tree panel,
 * and a help picture over the setup page; an event filter places them on every resize.
 */
#include "ui/workspace_frame.h"

#include "cover/cover.h"
#include "net/cover_search.h"
#include "epub/conversion_job.h"
#include "jobs/jobs.h"
#include "model/book_state.h"
#include "model/settings.h"
#include "text/book_import.h"
#include "ui/cover_frame.h"
#include "ui/outline_editor.h"
#include "ui/outline_tree.h"
#include "ui/pages/ad_workbench_page.h"
#include "ui/batch_queue.h"
#include "ui/pages/queue_page.h"
#include "ui/pages/support_page.h"
#include "ui/pages/wifi_page.h"
#include "ui/output_strip.h"
#include "ui/parameter_panel.h"
#include "ui/preview_frame.h"
#include "ui/ui_kit.h"

#include <QAction>
#include <QComboBox>
#include <QFileInfo>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QTimer>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyledItemDelegate>
#include <QStyle>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// When set, the import button calls this instead of the file dialog and gets exactly one path; an
// empty string counts as a cancelled dialog, because empty paths are removed before use.
std::function<QString()> g_openDialog;
// The page number ChangFrame uses for the queue page. It is also the queue button's "tag".
constexpr int kQueuePage = 5;

// The hint over the empty tree: a dashed rounded frame, an arrow and
// "拖入TXT文件". The mouse goes through it to the tree.
class DropHintView final : public QWidget {
public:
    // The arrow picture is loaded once, when the hint is made, and drawn on every paint.
    explicit DropHintView(QWidget *parent) : QWidget(parent), arrow_(UiPicture(QStringLiteral("drop_arrow")))
    {
        setObjectName(QStringLiteral("DropHint"));
        setFixedSize(153, 233);
        // The hint is a child of the tree panel but not in its layout. Without this attribute it
        // would take the clicks and drops meant for the tree under it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(Argb(0x96FFFFFF), 5, Qt::DashLine);
        p.setPen(pen);
        // The 5-pixel pen is centred on the path, so the 2.5-pixel inset keeps the whole dashed
        // stroke inside the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5), 6, 6);
        p.setOpacity(Argb(0x87FFFFFF).alphaF());
        // The 80×80 arrow is centred across the width: at the fixed width of 153 its left edge is
        // at 36.5, and its top is 45 pixels down.
        arrow_.render(&p, QRectF(width() / 2.0 - 40, 45, 80, 80));
        p.setOpacity(1.0);
        p.setFont(UiFont(16));
        p.setPen(Argb(0x9BFFFFFF));
        // A 24-pixel-high text band whose bottom is 15 pixels above the widget's foot: at the
        // fixed height of 233 it runs from 194 to 218.
        p.drawText(QRect(0, height() - 15 - 24, width(), 24), Qt::AlignCenter, QStringLiteral("拖入TXT文件"));
    }

private:
    QSvgRenderer arrow_;
};

// The books opened last, newest first, kept in [system] recent as paths
// joined by "|" (a character no Linux path needs here: "|" in a name is kept
// out of the list rather than split).
constexpr int kRecentBooks = 6;

// An empty setting splits into one empty entry, which the isEmpty test drops. Paths whose file is
// gone are skipped here but stay in the setting until the next RememberRecentBook writes the list
// back.
QStringList RecentBooks()
{
    QStringList books;
    for (const QString &path : IniFile(SettingsPath()).ReadString(u"system", u"recent", QString()).split(QLatin1Char('|')))
        if (!path.isEmpty() && QFileInfo(path).isFile())
            books << path;
    // Keeps at most kRecentBooks entries even if the setting holds more.
    return books.mid(0, kRecentBooks);
}

// Moves or adds a path to the front of the list. Reopening B from "A|B|C" writes "B|A|C".
void RememberRecentBook(const QString &path)
{
    // A path containing the separator would be split into two false entries on reading, so it is
    // never stored.
    if (path.contains(QLatin1Char('|')))
        return;
    QStringList books = IniFile(SettingsPath()).ReadString(u"system", u"recent", QString()).split(QLatin1Char('|'));
    books.removeAll(path);
    // Drops the empty entry an unset setting splits into, so the saved string never gains a
    // trailing "|".
    books.removeAll(QString());
    books.prepend(path);
    // Files that no longer exist are not checked here; the list is cut to six entries as it is
    // written.
    IniFile(SettingsPath()).WriteString(u"system", u"recent", books.mid(0, kRecentBooks).join(QLatin1Char('|')));
}

// A label whose text, when too long for it, loses its middle: a path keeps
// its start and its file name. text() stays whole.
class MiddleElidedLabel final : public QLabel {
public:
    using QLabel::QLabel;

protected:
    // The label's whole text stays in text(); only the painted copy is shortened. For example, a
    // long path becomes start…filename within the contents width.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const QRect area = contentsRect();
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width());
        style()->drawItemText(&p, area, int(alignment()), palette(), isEnabled(), shown, foregroundRole());
    }
};

// The buttons made here are 32×52. Their "tag" is the page number that the click handlers pass to
// ChangFrame. A tag of 1 gets a slightly smaller caption.
PictureButton *menuButton(const char *picture, const QString &caption, int tag, QWidget *parent)
{
    auto *b = new PictureButton(QString::fromLatin1(picture), caption, parent);
    b->setFixedSize(32, 52);
    b->setProperty("tag", tag);
    b->SetRestingOpacity(0.8);
    b->SetCaptionStyle(tag == 1 ? 11 : 12, 0xFFE8E5E5);
    AddHoverGlow(b, Argb(0xFF3C9AFE));
    return b;
}

QLabel *plainLabel(const QString &text, quint32 argb, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(CssColour(argb)));
    return l;
}

} // namespace

// Replaces the file dialog of the import button with the given function. Passing an empty function
// restores the real dialog.
void TFBoxMain::SetOpenDialogForTests(std::function<QString()> dialog)
{
    g_openDialog = std::move(dialog);
}

// The build order matters. The menu bar makes the buttons the later connections use, and the tree
// panel makes outlineTree_ before OutlineEditor is given it. The setup page makes parameterStrip_
// before it is hidden below.
TFBoxMain::TFBoxMain(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("FBoxMain"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildMenuBar());

    mainBox_ = new QWidget(this);
    mainBox_->setObjectName(QStringLiteral("mainBox"));
    auto *mainLayout = new QVBoxLayout(mainBox_);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    workArea_ = new QWidget(mainBox_);
    workArea_->setObjectName(QStringLiteral("Rectangle4"));
    workArea_->setAttribute(Qt::WA_StyledBackground);
    workArea_->setStyleSheet(QStringLiteral("QWidget#Rectangle4 { background: %1; }").arg(CssColour(0xFF3A3333)));
    auto *outerRow = new QHBoxLayout(workArea_);
    outerRow->setContentsMargins(0, 0, 0, 0);
    outerRow->setSpacing(0);
    // The tree panel can be widened for long titles; its width is kept.
    auto *splitter = new QSplitter(Qt::Horizontal, workArea_);
    splitter->setObjectName(QStringLiteral("TreeSplitter"));
    splitter->setChildrenCollapsible(false);
    splitter->setHandleWidth(3);
    splitter->setStyleSheet(QStringLiteral("QSplitter::handle { background: %1; }").arg(CssColour(0xFF3A3333)));
    outerRow->addWidget(splitter);
    splitter->addWidget(buildTreePanel());
    auto *pages = new QWidget(splitter);
    auto *pageRow = new QHBoxLayout(pages);
    pageRow->setContentsMargins(0, 0, 0, 0);
    pageRow->setSpacing(0);
    splitter->addWidget(pages);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    // A missing setting gives 233 pixels; a stored 900 is clamped to 600, the same bounds as the
    // tree panel's minimum and maximum width.
    const int treeWidth = std::clamp(IniFile(SettingsPath()).ReadInteger(u"system", u"treeWidth", 233), 180, 600);
    // Sizes given before the splitter has its own are taken as proportions:
    // the kept width is applied once it is laid out.
    QTimer::singleShot(0, splitter, [splitter, treeWidth] {
        // Runs after the first layout pass. A 1000-pixel splitter with a 3-pixel handle and a kept
        // width of 233 gets sizes 233 and 764; the floor of 1 keeps the second size positive on a
        // very narrow window.
        splitter->setSizes({treeWidth, std::max(1, splitter->width() - treeWidth - splitter->handleWidth())});
    });
    // Stores the panel's width after each drag, so the next start restores it through the clamp
    // above.
    connect(splitter, &QSplitter::splitterMoved, this, [this] {
        IniFile(SettingsPath()).WriteInteger(u"system", u"treeWidth", treePanel_->width());
    });
    pageRow->addWidget(buildSetupPage(), 1);
    previewPage_ = new QWidget(workArea_);
    previewPage_->setObjectName(QStringLiteral("RectWeb"));
    previewPage_->setAttribute(Qt::WA_StyledBackground);
    previewPage_->setStyleSheet(QStringLiteral("QWidget#RectWeb { background: %1; }").arg(CssColour(0xFF1F1E1E)));
    auto *webLayout = new QVBoxLayout(previewPage_);
    webLayout->setContentsMargins(0, 0, 0, 0);
    preview_ = new TFrame_Web(previewPage_);
    webLayout->addWidget(preview_);
    pageRow->addWidget(previewPage_, 1);
    mainLayout->addWidget(workArea_);
    column->addWidget(mainBox_, 1);
    column->addWidget(buildStatusBar());

    // The editor needs the tree that buildTreePanel made. Its confirm signals are connected at
    // once, so the browser is hidden for the first confirm box too.
    outlineEditor_ = new OutlineEditor(this, outlineTree_);
    connect(outlineEditor_, &OutlineEditor::confirmShown, this, [this] { preview_->ShowWebBrowser(false); });
    // The browser is hidden under the confirm box (it would paint over it)
    // and comes back when the box closes, whatever the answer was.
    connect(outlineEditor_, &OutlineEditor::confirmClosed, this,
            [this] { preview_->ShowWebBrowser(previewPage_->isVisible()); });

    // The window starts on the setup page with the parameter strip folded, which matches the
    // toggle's rotation of 0 and its "expand" tooltip.
    previewPage_->hide();
    parameterStrip_->hide();
    preview_->ShowWebBrowser(false);
    // Closing the preview brings the setup page back; the chapter stays loaded in the preview
    // frame.
    connect(preview_, &TFrame_Web::closeRequested, this, [this] { ShowBox(false); });
    addShortcuts();
}

void TFBoxMain::addShortcuts()
{
    // Each shortcut fires anywhere in this window, not only when a child has focus.
    const auto on = [this](const QKeySequence &keys, auto action) {
        auto *shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, action);
    };
    // Keys act only where the mouse could: not under a job's overlay or a
    // confirm box, and on the workspace page.
    const auto free = [this] { return !MainBox_Shown() && !outlineEditor_->Confirming() && page_ == 2; };
    // Goes through the button's click, so the keyboard uses the same dialog, test hook and queue
    // rules as the mouse.
    on(QKeySequence(Qt::CTRL | Qt::Key_O), [this, free] {
        if (free())
            importButton_->click();
    });
    // This one does not check page_, so a folder can be queued from any page. openFolderOfBooks
    // and OpenQueue then switch to the queue page.
    on(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O), [this] {
        if (!MainBox_Shown() && !outlineEditor_->Confirming())
            openFolderOfBooks();
    });
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter})
        on(QKeySequence(Qt::CTRL | key), [this, free] {
            // On the workspace page the button is enabled only while a book is loaded, so this
            // also means "a book is open".
            if (free() && convertButton_->isEnabled())
                startConversion();
        });
    on(QKeySequence(Qt::Key_F5), [this, free] {
        // Re-reading needs a loaded book; reparse then picks the mode from the encoding label.
        if (free() && !BookLines.isEmpty())
            reparse();
    });
    connect(outlineTree_, &TOutlineTree::deleteKeyPressed, this, [this, free](QTreeWidgetItem *node) {
        // The tree reports every Delete press; only nodes that MayDelete accepts open the confirm
        // box.
        if (free() && TOutlineTree::MayDelete(node))
            outlineEditor_->AskDelete();
    });
    on(QKeySequence::Undo, [this, free] {
        if (free())
            outlineEditor_->Undo();
    });
    on(QKeySequence(Qt::Key_Escape), [this] {
        // Escape is not gated: it always reaches the editor, which can close its confirm box or
        // popup under an overlay too.
        outlineEditor_->Cancel();
    });
}

TFBoxMain::~TFBoxMain() = default;

QWidget *TFBoxMain::buildMenuBar()
{
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("MenuBox"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setFixedHeight(57);
    bar->setStyleSheet(QStringLiteral("QWidget#MenuBox { background: %1; }").arg(CssColour(0xFF3B3A3A)));
    auto *row = new QHBoxLayout(bar);
    // The right margin of 5 stops the support button touching the window edge.
    row->setContentsMargins(0, 0, 5, 0);
    row->setSpacing(0);

    toolGroup_ = new QWidget(bar);
    toolGroup_->setObjectName(QStringLiteral("Rectangle8"));
    auto *group = new QHBoxLayout(toolGroup_);
    group->setContentsMargins(5, 5, 0, 0);
    group->setSpacing(8);
    importButton_ = menuButton("import", QStringLiteral("导入"), 1, toolGroup_);
    paramsButton_ = menuButton("params", QStringLiteral("参数"), 2, toolGroup_);
    wifiButton_ = menuButton("wifi", QStringLiteral("传书"), 3, toolGroup_);
    editButton_ = menuButton("edit", QStringLiteral("编辑"), 4, toolGroup_);
    // AlignTop keeps the 52-pixel buttons at the top of the 57-pixel bar, under the group's
    // 5-pixel top margin.
    for (auto *b : {importButton_, paramsButton_, wifiButton_, editButton_})
        group->addWidget(b, 0, Qt::AlignTop);
    group->addStretch(1);
    row->addWidget(toolGroup_);

    auto *separator = new QFrame(bar);
    separator->setFixedWidth(1);
    separator->setStyleSheet(QStringLiteral("background: %1;").arg(CssColour(0xFFB8B6B6)));
    row->addSpacing(3);
    row->addWidget(separator);
    row->addSpacing(3);
    auto *convertBox = new QWidget(bar);
    auto *convertRow = new QHBoxLayout(convertBox);
    convertRow->setContentsMargins(5, 5, 5, 0);
    convertButton_ = menuButton("convert", QStringLiteral("转换"), 4, convertBox);
    convertButton_->setObjectName(QStringLiteral("img2"));
    // Stays disabled until updateConvertButton finds a loaded book or a convertible queue.
    convertButton_->setEnabled(false);
    convertRow->addWidget(convertButton_, 0, Qt::AlignTop);
    queueButton_ = menuButton("queue", QStringLiteral("队列"), kQueuePage, convertBox);
    queueButton_->setObjectName(QStringLiteral("QueueButton"));
    queueButton_->hide();   // until there is a queue
    convertRow->addWidget(queueButton_, 0, Qt::AlignTop);
    // The queue button goes straight to the queue page. The other page buttons go through their
    // "tag" in the loop further down.
    connect(queueButton_, &PictureButton::clicked, this, [this] { ChangFrame(kQueuePage); });
    row->addWidget(convertBox);

    // The placeholder text stays until ShowRuleListVersion sets the real version.
    adVersionLabel_ = plainLabel(QStringLiteral("AD版本(把需要增加去AD规则的TXT发到作者邮箱)：获取中"), 0xB4B9B2B2, bar);
    adVersionLabel_->setObjectName(QStringLiteral("AdVersion"));
    adVersionLabel_->setFixedWidth(390);
    adVersionLabel_->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    adVersionLabel_->setContentsMargins(4, 0, 0, 6);
    adVersionLabel_->setFont(UiFont(12));
    row->addWidget(adVersionLabel_);
    row->addStretch(1);
    supportButton_ = menuButton("support", QStringLiteral("打赏"), 9, bar);
    row->addWidget(supportButton_, 0, Qt::AlignTop);
    row->setAlignment(supportButton_, Qt::AlignTop);
    supportButton_->setContentsMargins(0, 5, 0, 0);

    importButton_->setObjectName(QStringLiteral("But1"));
    paramsButton_->setObjectName(QStringLiteral("But2"));
    wifiButton_->setObjectName(QStringLiteral("But3"));
    editButton_->setObjectName(QStringLiteral("But4"));
    supportButton_->setObjectName(QStringLiteral("img1"));

    connect(importButton_, &PictureButton::clicked, this, [this] {
        // The dialog opens where the last book came from.
        const IniFile ini(SettingsPath());
        // The real dialog may return several files; the test hook always yields one.
        QStringList paths = g_openDialog ? QStringList{g_openDialog()}
                                         : QFileDialog::getOpenFileNames(this, QString(),
                                                                         ini.ReadString(u"system", u"openDir", QString()),
                                                                         QStringLiteral("*.txt (*.txt *.TXT)"));
        paths.removeAll(QString());
        if (paths.isEmpty())
            return;
        // Stores the folder holding the first path. When a folder itself was chosen, this is the
        // folder's parent.
        ini.WriteString(u"system", u"openDir", QFileInfo(paths.first()).absolutePath());
        // On the queue page the books join the queue; so does a folder.
        if (paths.size() > 1 || page_ == kQueuePage || QFileInfo(paths.first()).isDir())
            OpenQueue(paths);
        else
            OpenBook(paths.first(), true);
    });
    // The support button's tag 9 falls into ChangFrame's last branch and builds a TFrame_zfb page.
    for (auto *b : {paramsButton_, wifiButton_, editButton_, supportButton_})
        connect(b, &PictureButton::clicked, this, [this, b] { ChangFrame(b->property("tag").toInt()); });
    // The button's right-click menu: a book, or a folder of books for the queue.
    auto *openFile = new QAction(QStringLiteral("打开TXT文件…"), importButton_);
    auto *openFolder = new QAction(QStringLiteral("打开文件夹（批量转换）…"), importButton_);
    openFile->setObjectName(QStringLiteral("OpenFileAction"));
    openFolder->setObjectName(QStringLiteral("OpenFolderAction"));
    importButton_->addActions({openFile, openFolder});
    importButton_->setContextMenuPolicy(Qt::ActionsContextMenu);
    importButton_->setToolTip(QStringLiteral("导入TXT文件（Ctrl+O）；右键：打开文件夹（Ctrl+Shift+O）"));
    // The "open file" entry just clicks the button, so it follows the same path as a left click.
    connect(openFile, &QAction::triggered, importButton_, &PictureButton::click);
    connect(openFolder, &QAction::triggered, this, &TFBoxMain::openFolderOfBooks);
    connect(convertButton_, &PictureButton::clicked, this, [this] {
        // The queue page converts its queue, never the book hidden behind it.
        if (page_ == kQueuePage)
            convertQueue();
        else
            startConversion();
    });
    return bar;
}

QWidget *TFBoxMain::buildTreePanel()
{
    // Width bounds match the clamp applied to the saved splitter width.
    treePanel_ = new QWidget(this);
    treePanel_->setObjectName(QStringLiteral("TreePanel"));
    treePanel_->setAttribute(Qt::WA_StyledBackground);
    treePanel_->setMinimumWidth(180);
    treePanel_->setMaximumWidth(600);
    treePanel_->setStyleSheet(QStringLiteral("QWidget#TreePanel { background: %1; }").arg(CssColour(0xFF747171)));
    auto *layout = new QVBoxLayout(treePanel_);
    layout->setContentsMargins(0, 0, 0, 0);
    outlineTree_ = new TOutlineTree(treePanel_);
    outlineTree_->setFont(UiFont(13));
    layout->addWidget(outlineTree_);
    // The hint and the recent list are children of the panel but not in its layout. They float
    // over the tree and are placed by eventFilter on every panel resize, which is why the panel's
    // events are filtered below.
    dropHint_ = new DropHintView(treePanel_);
    recentBox_ = new QWidget(treePanel_);
    recentBox_->setObjectName(QStringLiteral("RecentBooks"));
    // The layout is owned by recentBox_; it is reached through layout() from then on.
    new QVBoxLayout(recentBox_);
    recentBox_->layout()->setContentsMargins(0, 0, 0, 0);
    recentBox_->layout()->setSpacing(2);
    // Fills the list before the first resize, so the first placement finds it already sized.
    showRecentBooks();
    treePanel_->installEventFilter(this);

    // A single dropped file opens without fromMenu, since the tree is already on the workspace
    // page. Several dropped files go to the queue.
    connect(outlineTree_, &TOutlineTree::fileDropped, this, [this](const QString &path) { OpenBook(path, false); });
    connect(outlineTree_, &TOutlineTree::filesDropped, this, &TFBoxMain::OpenQueue);
    connect(outlineTree_, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem *node) { treeSelectionChanged(node); });
    return treePanel_;
}

QWidget *TFBoxMain::buildSetupPage()
{
    setupPage_ = new QWidget(this);
    setupPage_->setObjectName(QStringLiteral("RectSetup"));
    auto *column = new QVBoxLayout(setupPage_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *page1 = new QWidget(setupPage_);
    page1->setObjectName(QStringLiteral("killadpage1"));
    page1->setAttribute(Qt::WA_StyledBackground);
    page1->setStyleSheet(QStringLiteral("QWidget#killadpage1 { background: black; }"));
    page1->setFixedHeight(38);
    auto *row1 = new QHBoxLayout(page1);
    row1->setContentsMargins(0, 0, 6, 0);
    outputStrip_ = new TFrameDirBox(page1);
    row1->addWidget(outputStrip_, 1);
    panelToggle_ = new PictureButton(QStringLiteral("toggle"), QString(), page1);
    panelToggle_->setObjectName(QStringLiteral("Image2"));
    panelToggle_->setFixedSize(24, 24);
    panelToggle_->setToolTip(QStringLiteral("展开参数面板"));
    AddHoverGlow(panelToggle_, Argb(0xFF3C9AFE));
    row1->addWidget(panelToggle_);
    column->addWidget(page1);
    connect(panelToggle_, &PictureButton::clicked, this, &TFBoxMain::toggleParameters);
    // A new title redraws the cover only while it is the generated default cover, so a picture the
    // user chose or downloaded stays.
    connect(outputStrip_, &TFrameDirBox::titleEntered, this,
            [this] {
                if (coverFrame_->ShowsDefaultCover())
                    coverFrame_->SetDefaultCover(CurParm.BookPram.BookName);
            });

    parameterStrip_ = new QWidget(setupPage_);
    parameterStrip_->setObjectName(QStringLiteral("killadpage2"));
    parameterStrip_->setAttribute(Qt::WA_StyledBackground);
    parameterStrip_->setStyleSheet(QStringLiteral("QWidget#killadpage2 { background: black; }"));
    parameterStrip_->setFixedHeight(110);   // three rows of rules
    auto *row2 = new QHBoxLayout(parameterStrip_);
    row2->setContentsMargins(6, 0, 0, 0);
    reparseButton_ = new PictureButton(QStringLiteral("reparse"), QString(), parameterStrip_);
    reparseButton_->setObjectName(QStringLiteral("img3"));
    reparseButton_->setFixedSize(25, 35);
    reparseButton_->setToolTip(QStringLiteral("重新解析"));
    AddHoverGlow(reparseButton_, Argb(0xFF3C9AFE));
    row2->addWidget(reparseButton_);
    paramPanel_ = new TFBookPram(parameterStrip_);
    row2->addWidget(paramPanel_, 1);
    column->addWidget(parameterStrip_);
    connect(reparseButton_, &PictureButton::clicked, this, &TFBoxMain::reparse);
    // The preview shows the chapter in the script the book will have.
    connect(paramPanel_, &TFBookPram::chineseConversionChanged, this, [this] {
        if (previewPage_->isVisible())
            preview_->ReShowHtml();
    });

    auto *page3 = new QWidget(setupPage_);
    page3->setObjectName(QStringLiteral("killadpage3"));
    page3->setAttribute(Qt::WA_StyledBackground);
    page3->setStyleSheet(QStringLiteral("QWidget#killadpage3 { background: black; }"));
    auto *row3 = new QVBoxLayout(page3);
    row3->setContentsMargins(0, 0, 0, 0);
    coverFrame_ = new TFrameImage(page3);
    row3->addWidget(coverFrame_);
    column->addWidget(page3, 1);

    // The help picture at the bottom left, over the cover frame's margin.
    help_ = new QWidget(setupPage_);
    auto *helpColumn = new QVBoxLayout(help_);
    helpColumn->setContentsMargins(6, 0, 0, 6);
    helpColumn->setSpacing(3);
    auto *picture = new PictureButton(QStringLiteral("help"), QString(), help_);
    picture->setFixedSize(81, 81);
    // The picture only shows; clicks pass to whatever lies beneath.
    picture->setAttribute(Qt::WA_TransparentForMouseEvents);
    helpColumn->addWidget(picture);
    auto *caption = plainLabel(QStringLiteral("使用帮助请在公众号中查看"), 0xFFFCE626, help_);
    caption->setFont(UiFont(11));
    helpColumn->addWidget(caption);
    // Gives help_ its final height now, so the first move in eventFilter places its bottom edge on
    // the page's bottom edge.
    help_->adjustSize();
    setupPage_->installEventFilter(this);
    return setupPage_;
}

QWidget *TFBoxMain::buildStatusBar()
{
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("StatusBar1"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setFixedHeight(22);
    bar->setStyleSheet(QStringLiteral("QWidget#StatusBar1 { background: black; }"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 8, 0);
    row->setSpacing(8);
    encodingBox_ = new QComboBox(bar);
    encodingBox_->setObjectName(QStringLiteral("cbb1"));
    encodingBox_->setFixedSize(81, 22);
    encodingBox_->addItems({QStringLiteral("Auto"), QStringLiteral("ANSI"), QStringLiteral("UTF-8"), QStringLiteral("Unicode"),
                    QStringLiteral("BigUnicode"), QStringLiteral("Big5")});
    // Starts with no item chosen. The first pick of any item, "Auto" included, then changes the
    // index and fires encodingChosen.
    encodingBox_->setCurrentIndex(-1);
    // The box's menu delegate paints its items with the box's own rules,
    // whose text is see-through: a plain delegate takes the list's colours.
    encodingBox_->setItemDelegate(new QStyledItemDelegate(encodingBox_));
    // The box's own face is see-through: the label over it tells the encoding.
    encodingBox_->setStyleSheet(QStringLiteral("QComboBox { background: transparent; border: none; color: transparent; }"
                                       "QComboBox QAbstractItemView { background: #2b2b2b; color: #eeeeee; border: 1px solid #555555;"
                                       " selection-background-color: #008cb9; selection-color: white; outline: 0; }"
                                       "QComboBox QAbstractItemView::item { min-height: 20px; padding: 0 6px; }"));
    // The label is a child of the box and sits over its see-through face, so the text shown is
    // whatever is set here, not the chosen item.
    encodingLabel_ = plainLabel(QStringLiteral("自动判断"), 0xFFF0F0F0, encodingBox_);
    encodingLabel_->setObjectName(QStringLiteral("Label1"));
    encodingLabel_->setGeometry(4, 0, 77, 22);
    encodingLabel_->setFont(UiFont(12));
    encodingLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(encodingBox_);
    statusLabel_ = new MiddleElidedLabel(QStringLiteral("准备......"), bar);
    statusLabel_->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(CssColour(0xFFEBEAEA)));
    statusLabel_->setObjectName(QStringLiteral("Label3"));
    // All the room between the encoding and the caption: a long path loses
    // its middle, never its file name (the tooltip keeps it whole).
    statusLabel_->setMinimumWidth(40);
    // Ignored makes the label take what room is left instead of widening the bar for a long path;
    // the elided painting then fits the path into it.
    statusLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    statusLabel_->setFont(UiFont(12));
    row->addWidget(statusLabel_, 1);
    noticeLabel_ = plainLabel(QString(), 0xFFFCE626, bar);
    noticeLabel_->setObjectName(QStringLiteral("ImportNotice"));
    noticeLabel_->setFont(UiFont(12));
    row->addWidget(noticeLabel_);
    auto *contact = plainLabel(QStringLiteral("Kavor · TXT 转 MOBI / EPUB"), 0xFF9A9A9A, bar);
    contact->setFont(UiFont(12));
    contact->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(contact);
    // Only the index reaches the slot, and encodingChosen turns it into a load mode and label
    // through tables in the same order as these items.
    connect(encodingBox_, &QComboBox::currentIndexChanged, this, &TFBoxMain::encodingChosen);
    return bar;
}

void TFBoxMain::treeSelectionChanged(QTreeWidgetItem *node)
{
    // A null node arrives when the tree is cleared or the current item goes away.
    if (!node)
        return;
    // The delete popup is the right button's; a plain selection shows none.
    outlineEditor_->HidePopup();
    // With fewer than two outline entries, any node is treated as a chapter. Otherwise chapter
    // nodes open in the preview, and any other node only folds or unfolds.
    if (TocList.size() < 2 || TOutlineTree::Tag(node) == TOutlineTree::ChapterTag) {
        if (!previewPage_->isVisible())
            ShowBox(true);
        // The setup page is swapped for the preview first, so the chapter lands in a visible
        // browser.
        preview_->ShowChapter(TOutlineTree::Json(node));
    } else {
        node->setExpanded(!node->isExpanded());
    }
}

void TFBoxMain::resizeEvent(QResizeEvent *)
{
    // Keeps the editor's overlay matched to the window's new size.
    outlineEditor_->FitHost();
}

bool TFBoxMain::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize) {
        if (watched == treePanel_)
        {
            // Centres the 153×233 hint: a 233×600 panel puts it at (40, 183).
            dropHint_->move((treePanel_->width() - dropHint_->width()) / 2,
                           (treePanel_->height() - dropHint_->height()) / 2);
            // The recent list is placed relative to the hint, so it must move after it.
            placeRecentBooks();
        }
        else if (watched == setupPage_) {
            help_->move(0, setupPage_->height() - help_->height());
            help_->raise();
        }
    }
    // Never consumes the event; the watched widgets still get their resize.
    return QWidget::eventFilter(watched, event);
}

void TFBoxMain::ShowBox(bool web)
{
    previewPage_->setVisible(web);
    setupPage_->setVisible(!web);
    // The browser widget is shown or hidden with its page, as it would otherwise paint over the
    // setup page.
    preview_->ShowWebBrowser(web);
}

void TFBoxMain::ChangFrame(int page)
{
    // Clicking the current page's button does nothing, so a side page is not rebuilt under the
    // user.
    if (page_ == page)
        return;
    // Deleting a null pointer does nothing, so leaving the workspace or queue page, where no frame
    // exists, is harmless.
    delete pageFrame_.data();   // leaving a page frees it
    if (queuePage_)
        queuePage_->setVisible(page == kQueuePage);   // the queue outlives its page
    // Page 2 is the workspace. Every other page hides the work area. Pages 3, 4 and any other
    // number each build a fresh frame in mainBox_'s layout, below the hidden work area.
    if (page == 2) {
        workArea_->show();
    } else if (page == kQueuePage) {
        workArea_->hide();
    } else {
        workArea_->hide();
        if (page == 3) {
            pageFrame_ = new TWFrame7(mainBox_);
        } else if (page == 4) {
            auto *workbench = new TWFrame1_killad(mainBox_);
            // Queued: the page is freed only after its button's click is over.
            connect(workbench, &TWFrame1_killad::finished, this, [this] { ChangFrame(2); }, Qt::QueuedConnection);
            pageFrame_ = workbench;
        } else {
            pageFrame_ = new TFrame_zfb(mainBox_);
        }
        mainBox_->layout()->addWidget(pageFrame_);
        pageFrame_->show();
    }
    page_ = page;
    // The convert button's meaning depends on the page, so it is re-evaluated on every switch.
    updateConvertButton();
}

void TFBoxMain::SetEditVisible(bool visible)
{
    editButton_->setVisible(visible);
    // Showing the button enables it only when a book is loaded; hiding it leaves its enabled state
    // alone.
    if (visible && !BookLines.isEmpty())
        editButton_->setEnabled(true);
    // 168 − 128 = 40: the 32-pixel button plus the group's 8-pixel spacing.
    toolGroup_->setFixedWidth(visible ? 168 : 128);
}

void TFBoxMain::ShowRuleListVersion(const QString &text)
{
    adVersionLabel_->setText(text);
}

// The parameter panel is read first. If it refuses, the rest of CurParm is not touched by this
// call and the notice explains why. After that, the output strip's fields and the preview's four
// badge texts are copied into CurParm.BookPram.
bool TFBoxMain::CollectPram(QString *notice)
{
    if (!paramPanel_->SetPram(notice))
        return false;
    outputStrip_->SetPram();
    CurParm.BookPram.DuanSize = preview_->BadgeText(1);
    CurParm.BookPram.HangSize = preview_->BadgeText(2);
    CurParm.BookPram.ItemSize = preview_->BadgeText(3);
    CurParm.BookPram.TextSisz = preview_->BadgeText(4);
    return true;
}

void TFBoxMain::showNotice(const QString &text)
{
    MainBox_Show(text);
    MainBox_set(true, false);
}

// Re-reads the current book path with an explicit mode and no label text, so the encoding label
// keeps what it shows.
void TFBoxMain::Z_LoadFile(LoadMode mode)
{
    loadBook(CurParm.BookPram.BookPath, mode);
}

void TFBoxMain::loadBook(const QString &path, LoadMode mode, const QString &encodingLabel, const QString &title,
                         const QString &author)
{
    // The panels are read before the job starts: a field that holds no
    // whole number stops here with a notice, and no job runs.
    QString notice;
    if (!CollectPram(&notice)) {
        showNotice(notice);
        return;
    }
    // Nothing of the open book changes until the new one has an outline: a
    // refused file leaves the book, tree, preview and cover as they were.
    const bool sameBook = path == CurParm.BookPram.BookPath && !BookLines.isEmpty();
    ImportHooks hooks;
    hooks.started = [this](const QString &) { outlineEditor_->HidePopup(); };
    // Runs once the import has produced an outline. The open book is replaced only from here on,
    // so a refused file leaves everything as it was.
    hooks.analysed = [this, path, mode, sameBook, encodingLabel, title, author](ImportOutcome &outcome) {
        // Saved before AdoptImport overwrites them from the new text.
        const QString keptTitle = CurParm.BookPram.BookName;
        const QString keptAuthor = outputStrip_->AuthorTyped();
        AdoptImport(outcome, path);
        if (sameBook) {
            // A re-parse of the open book keeps what the user typed.
            CurParm.BookPram.BookName = keptTitle;
            CurParm.BookPram.ZZName = keptAuthor;
        }
        if (!title.isEmpty())
            CurParm.BookPram.BookName = title;
        if (!author.isEmpty())
            CurParm.BookPram.ZZName = author;
        if (previewPage_->isVisible())
            ShowBox(false);
        // The undo history refers to the old tree's nodes, so it is dropped before the tree is
        // cleared and rebuilt.
        outlineEditor_->ForgetUndo();
        outlineTree_->clear();
        ShowList(outlineTree_);
        outputStrip_->ShowBook(CurParm.BookPram.BookName, CurParm.BookPram.ZZName);
        // Precedence: an explicit label, such as the combo box's; otherwise in Auto mode the name
        // of the detected encoding; otherwise the label is left as it was.
        if (!encodingLabel.isEmpty())
            encodingLabel_->setText(encodingLabel);
        else if (mode == LoadMode::Auto)
            encodingLabel_->setText(LoadModeName(outcome.enc));
        statusLabel_->setText(path);
        statusLabel_->setToolTip(path);
        // A re-parse keeps the cover and the recent-list order. A new book gets a default cover
        // with its title and a network cover search.
        if (!sameBook) {
            RememberRecentBook(path);
            coverFrame_->SetDefaultCover(CurParm.BookPram.BookName);
            GetImageNet(*coverFrame_, false);
        }
    };
    ImportRequest request = ImportRequestFromCurParm(mode);
    request.path = path;
    // The ad count goes to the status bar: no box to confirm after each book.
    request.quietNotices = true;
    // The job may outlive the window, so the final UI step checks this guard before touching any
    // member.
    QPointer<TFBoxMain> self(this);
    StartJob([self, request, hooks] {
        // The overlay's "取消" stops the import between its steps; the open
        // book stays as it was.
        const CancelScope cancel(MakeCancelFlag());
        MainBox_OfferCancel();
        const ImportOutcome outcome = ImportBook(request, hooks);
        RunOnUi([&] {
            if (!self)
                return;
            if (!outcome.failed) {
                self->noticeLabel_->setText(outcome.error);
                self->noticeLabel_->setToolTip(outcome.error);
            }
            // These run whatever the outcome: they read the shared state as it now stands, so a
            // refused file simply restores the previous book's buttons and hint.
            const bool haveBook = !BookLines.isEmpty();
            self->updateConvertButton();
            self->editButton_->setEnabled(haveBook);
            // The hint shows only while the tree has no entries.
            self->dropHint_->setVisible(TocList.isEmpty());
            self->showRecentBooks();
        });
    });
}

void TFBoxMain::showRecentBooks()
{
    // Over the empty tree only: the books opened last, newest first.
    while (QLayoutItem *item = recentBox_->layout()->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QStringList books = RecentBooks();
    // The list belongs to an empty tree. It is hidden once a book has an outline or when no
    // remembered file still exists.
    if (!TocList.isEmpty() || books.isEmpty()) {
        recentBox_->hide();
        return;
    }
    auto *heading = plainLabel(QStringLiteral("最近打开"), 0xB4FFFFFF, recentBox_);
    heading->setFont(UiFont(12));
    recentBox_->layout()->addWidget(heading);
    for (const QString &path : books) {
        auto *b = new QPushButton(QFileInfo(path).completeBaseName(), recentBox_);
        b->setObjectName(QStringLiteral("RecentBook"));
        b->setToolTip(path);
        b->setFont(UiFont(12));
        b->setCursor(Qt::PointingHandCursor);
        b->setFlat(true);
        b->setStyleSheet(QStringLiteral("QPushButton { color: #e8e5e5; background: transparent; border: none;"
                                        " text-align: left; padding: 1px 2px; }"
                                        "QPushButton:hover { color: #3c9afe; }"));
        // Each button opens its file as if chosen from the menu, switching to the workspace page
        // first.
        connect(b, &QPushButton::clicked, this, [this, path] { OpenBook(path, true); });
        recentBox_->layout()->addWidget(b);
    }
    recentBox_->show();
    placeRecentBooks();
}

void TFBoxMain::placeRecentBooks()
{
    // With a 12-pixel left offset this leaves 12 pixels on each side: a 233-pixel panel gives a
    // 209-pixel list. The floor of 60 keeps a usable width on a narrow panel.
    const int width = std::max(60, treePanel_->width() - 24);
    recentBox_->setFixedWidth(width);
    recentBox_->adjustSize();
    // Under the hint where there is room, else at the panel's foot.
    const int below = dropHint_->geometry().bottom() + 12;
    // A 150-pixel list in that panel may go down to 600 − 150 − 6 = 444, so 427 stands. In a
    // 500-pixel panel the hint's bottom is 365, giving 377, but the foot limit is 344, so the list
    // rises over the hint.
    const int top = std::min(below, treePanel_->height() - recentBox_->height() - 6);
    recentBox_->move(12, std::max(0, top));
    recentBox_->raise();
}

void TFBoxMain::OpenFromArguments(const QStringList &arguments)
{
    // Skips the program name. Only the first argument that does not start with "-" opens; later
    // ones are ignored.
    for (const QString &argument : arguments.mid(1)) {
        if (argument.startsWith(QLatin1Char('-')))
            continue;   // the toolkit's own options
        OpenBook(QFileInfo(argument).absoluteFilePath(), false);
        return;
    }
}

// Only the menu and the recent list pass fromMenu. They may be on another page or showing the
// preview, so the workspace's setup page is brought back first.
void TFBoxMain::OpenBook(const QString &path, bool fromMenu)
{
    if (fromMenu) {
        ChangFrame(2);
        ShowBox(false);
    }
    loadBook(path, LoadMode::Auto);
}

void TFBoxMain::startConversion()
{
    QString notice;
    if (!CollectPram(&notice)) {
        showNotice(notice);
        return;
    }
    // An unusable output folder stops the job before it starts, with the reason as a notice.
    const QString folderProblem = OutputFolderProblem(CurParm.BookPram.WorkDir);
    if (!folderProblem.isEmpty()) {
        showNotice(folderProblem);
        return;
    }
    // The browser is hidden while the job's overlay covers the window.
    preview_->ShowWebBrowser(false);
    outlineEditor_->HidePopup();
    // Everything the worker needs is taken here, by value: the book state
    // stays the UI thread's.
    ConversionRequest request = ConversionRequestFromCurParm(coverFrame_->Cover());
    request.coverIsDefault = coverFrame_->ShowsDefaultCover();
    request.showResult = true;
    // The outline and lines are copied into the lambda, so later UI changes to TocList or
    // BookLines do not reach the running conversion.
    StartJob([request, toc = TocList, lines = BookLines] {
        // "取消" stops it between its steps and kills the converter; what
        // was written so far is in the run's staging folder, which goes.
        const CancelScope cancel(MakeCancelFlag());
        MainBox_OfferCancel();
        ConvertBook(request, toc, lines);
    });
}

void TFBoxMain::reparse()
{
    // The load mode is read back from the label's text. Any text not listed here, such as the
    // label's starting text, leaves F5 and the reparse button with nothing to do.
    const QString shown = encodingLabel_->text();
    LoadMode mode;
    if (shown == QStringLiteral("ANSI"))
        mode = LoadMode::Auto;
    else if (shown == QStringLiteral("UTF8"))
        mode = LoadMode::UTF8;
    else if (shown == QStringLiteral("Unicode"))
        mode = LoadMode::Unicode;
    else if (shown == QStringLiteral("BigEndianUnicode"))
        mode = LoadMode::BigEndianUnicode;
    else if (shown == QStringLiteral("Big5"))
        mode = LoadMode::Big5;
    else
        return;
    Z_LoadFile(mode);
}

void TFBoxMain::encodingChosen(int index)
{
    // Index for index, these tables follow the six items added to encodingBox_.
    static const LoadMode modes[] = {LoadMode::Auto, LoadMode::Ansi, LoadMode::UTF8, LoadMode::Unicode,
                                     LoadMode::BigEndianUnicode, LoadMode::Big5};
    static const char *labels[] = {"Auto", "Ansi", "UTF8", "Unicode", "BigEndianUnicode", "Big5"};
    // An index of −1 means no item is chosen and is ignored.
    if (index < 0 || index >= int(std::size(modes)))
        return;
    // The label string becomes the encoding label's text once the import succeeds.
    loadBook(CurParm.BookPram.BookPath, modes[index], QString::fromLatin1(labels[index]));
}

void TFBoxMain::toggleParameters()
{
    // The button's rotation serves as the strip's open or closed state: 180 means open.
    if (panelToggle_->Rotation() == 180) {
        panelToggle_->SetRotation(0);
        parameterStrip_->hide();
        panelToggle_->setToolTip(QStringLiteral("展开参数面板"));
    } else {
        panelToggle_->SetRotation(180);
        parameterStrip_->show();
        panelToggle_->setToolTip(QStringLiteral("隐藏参数面板"));
    }
}

void TFBoxMain::OpenQueue(const QStringList &paths)
{
    // The books are read with the rules on the panel, as one book is.
    QString notice;
    if (!CollectPram(&notice)) {
        showNotice(notice);
        return;
    }
    // The queue page is made once and never freed. ChangFrame only hides or shows it, so its rows
    // survive leaving the page.
    if (!queuePage_) {
        queuePage_ = new QueuePage(mainBox_);
        queuePage_->hide();
        mainBox_->layout()->addWidget(queuePage_);
        // Opening a queued book switches to the workspace's setup page and loads the book with the
        // row's title and author.
        connect(queuePage_, &QueuePage::openBookRequested, this,
                [this](const QString &path, const QString &title, const QString &author) {
                    // What the user typed in the row outranks what the text says.
                    ChangFrame(2);
                    ShowBox(false);
                    loadBook(path, LoadMode::Auto, {}, title, author);
                });
        connect(queuePage_, &QueuePage::convertAllRequested, this, &TFBoxMain::convertQueue);
        connect(queuePage_, &QueuePage::totalsShown, this, &TFBoxMain::updateConvertButton);
    }
    queuePage_->AddPaths(paths);
    // Checks the whole queue. A folder with no TXT files, added to a queue that already has rows,
    // still goes to the queue page.
    if (queuePage_->Queue().Rows().empty()) {
        showNotice(QStringLiteral("没有找到TXT文件"));   // an empty folder: no page of nothing
        return;
    }
    // The queue button stays visible from the first non-empty queue on.
    queueButton_->show();
    ChangFrame(kQueuePage);
}

void TFBoxMain::openFolderOfBooks()
{
    const IniFile ini(SettingsPath());
    const FolderChoice choice =
        BrowseFolder(QStringLiteral("选择装有TXT文件的文件夹"), ini.ReadString(u"system", u"openDir", QString()));
    if (!choice.chosen)
        return;
    // Unlike the import button, this stores the chosen folder itself, not its parent.
    ini.WriteString(u"system", u"openDir", choice.folder);
    OpenQueue({choice.folder});
}

void TFBoxMain::convertQueue()
{
    QString notice;
    if (!CollectPram(&notice)) {
        showNotice(notice);
        return;
    }
    // The same checks as for a single book, in the same order, so a queue never starts with bad
    // parameters or output folder.
    if (const QString problem = OutputFolderProblem(CurParm.BookPram.WorkDir); !problem.isEmpty()) {
        showNotice(problem);
        return;
    }
    // CanConvert also guards the queue page's own "convert all" request, which comes straight to
    // this slot.
    if (queuePage_ && queuePage_->CanConvert())
        queuePage_->ConvertAll(CurParm.BookPram.WorkDir);
}

void TFBoxMain::updateConvertButton()
{
    // On the queue page the button follows the queue's state, which the page reports through
    // totalsShown. Elsewhere it needs loaded book lines.
    if (page_ == kQueuePage) {
        convertButton_->setEnabled(queuePage_ && queuePage_->CanConvert());
        convertButton_->setToolTip(QStringLiteral("转换队列中待转换的书"));
    } else {
        convertButton_->setEnabled(!BookLines.isEmpty());
        convertButton_->setToolTip(QString());
    }
}

void TFBoxMain::QueueClosing()
{
    // Only when PrepareClose returns true does the window show the queue page.
    if (queuePage_ && queuePage_->PrepareClose())
        ChangFrame(kQueuePage);
}
