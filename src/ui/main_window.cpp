/*
 * Builds and runs the program's frameless main window. It has its own title bar, whose presses
 * drag the window and whose double click maximises it, resize grips along the edges and corners, a
 * workspace area hosting TFBoxMain, a progress overlay and the options popup. The constructor lays
 * out the widgets and then calls FormCreate. FormCreate reads settings into CurParm and the popup,
 * registers the overlay as the progress sink, creates the workspace, starts the startup check as a
 * job and places the window from its stored geometry. resizeEvent keeps the grips, overlay and
 * popup aligned. closeEvent defers closing while jobs run, polls through closeTimer_, then saves
 * the geometry and frees the book data.
 */
#include "ui/main_window.h"

#include "jobs/jobs.h"
#include "model/book_state.h"
#include "model/settings.h"
#include "model/version.h"
#include "ui/gui_environment.h"
#include "ui/options_popup.h"
#include "ui/output_strip.h"
#include "ui/overlay.h"
#include "ui/startup.h"
#include "ui/ui_kit.h"
#include "ui/workspace_frame.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScreen>
#include <QWindow>

#include <algorithm>

namespace {

// A thin strip along an edge or corner of the frameless window: pressing it
// hands the resize to the window system.
class EdgeGrip final : public QWidget {
public:
    // The cursor follows the edge set: the two diagonal pairs get the two diagonal cursors, and
    // since all corners are handled first, the third branch sees only a lone left or right edge,
    // leaving top and bottom for the vertical cursor.
    EdgeGrip(Qt::Edges edges, QWidget *window) : QWidget(window), edges_(edges)
    {
        setObjectName(QStringLiteral("EdgeGrip"));
        if (edges == (Qt::TopEdge | Qt::LeftEdge) || edges == (Qt::BottomEdge | Qt::RightEdge))
            setCursor(Qt::SizeFDiagCursor);
        else if (edges == (Qt::TopEdge | Qt::RightEdge) || edges == (Qt::BottomEdge | Qt::LeftEdge))
            setCursor(Qt::SizeBDiagCursor);
        else if (edges & (Qt::LeftEdge | Qt::RightEdge))
            setCursor(Qt::SizeHorCursor);
        else
            setCursor(Qt::SizeVerCursor);
    }
    Qt::Edges Edges() const { return edges_; }

protected:
    // Only a left press acts, and only once the window has a native handle; startSystemResize
    // hands the drag to the window system because the window draws no frame of its own.
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && window()->windowHandle())
            window()->windowHandle()->startSystemResize(edges_);
    }

private:
    Qt::Edges edges_;
};

// Edge strips are this thick in pixels; corner grips are squares of twice this, 8 by 8.
constexpr int kGrip = 4;
// Opening size when no stored geometry fits; placeOnScreen shrinks it to the screen's available
// area.
const QSize kDesignSize(889, 632);

} // namespace

TKavor_Main::TKavor_Main(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("TKavor_Main"));
    setWindowTitle(QStringLiteral("Kavor"));
    setWindowIcon(QIcon(UiPicture(QStringLiteral("app"))));
    // Without a system frame, the title bar's drag and double click and the resize grips are all
    // handled by this class.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    resize(kDesignSize);
    // placeOnScreen lowers this minimum when the screen's available area is smaller than it.
    setMinimumSize(640, 420);

    // background_ is not in any layout of the window itself; resizeEvent stretches it over the
    // whole window on every resize.
    background_ = new QWidget(this);
    background_->setObjectName(QStringLiteral("Background"));
    background_->setAttribute(Qt::WA_StyledBackground);
    background_->setStyleSheet(QStringLiteral("QWidget#Background { background: %1; }").arg(CssColour(0xFF22292A)));
    auto *column = new QVBoxLayout(background_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // buildTitleBar creates winTop_, so it must run before winTop_ is added to the column.
    buildTitleBar();
    column->addWidget(winTop_);
    rectangle1_ = new QWidget(background_);
    rectangle1_->setObjectName(QStringLiteral("Rectangle1"));
    rectangle1_->setAttribute(Qt::WA_StyledBackground);
    rectangle1_->setStyleSheet(QStringLiteral("QWidget#Rectangle1 { background: black; }"));
    new QVBoxLayout(rectangle1_);
    rectangle1_->layout()->setContentsMargins(0, 0, 0, 0);
    // Stretch 1 gives the workspace all the height left under the fixed 33-pixel title bar.
    column->addWidget(rectangle1_, 1);

    // Created after background_, the overlay, popup and grips stack above it; FormCreate and
    // resizeEvent set their geometry.
    overlay_ = new ProgressOverlay(this);
    popup_ = new OptionsPopup(this);
    for (const Qt::Edges edges :
         {Qt::Edges(Qt::LeftEdge), Qt::Edges(Qt::RightEdge), Qt::Edges(Qt::TopEdge), Qt::Edges(Qt::BottomEdge),
          Qt::TopEdge | Qt::LeftEdge, Qt::TopEdge | Qt::RightEdge, Qt::BottomEdge | Qt::LeftEdge,
          Qt::BottomEdge | Qt::RightEdge})
        grips_.push_back(new EdgeGrip(edges, this));
    // Without this, a press on the options button would count as outside and close the popup, and
    // the button's click would then find it hidden and open it again.
    popup_->SetOpener(options_);

    // While a close is waiting for jobs, this polls every 50 ms; once no job runs it stops itself
    // and calls close again, which then passes the check in closeEvent.
    connect(&closeTimer_, &QTimer::timeout, this, [this] {
        if (RunningJobs() == 0) {
            closeTimer_.stop();
            close();
        }
    });
    closeTimer_.setInterval(50);
    // FormCreate uses the overlay, popup, text2_ and rectangle1_ built above.
    FormCreate();
}

TKavor_Main::~TKavor_Main()
{
    // Jobs may still hold the overlay or the frames: let them end first.
    WaitForJobs();
    // The overlay is a child widget destroyed with this window, so it is unregistered as the
    // progress sink once the jobs have ended.
    SetProgressSink(nullptr);
}

void TKavor_Main::buildTitleBar()
{
    winTop_ = new QWidget(background_);
    winTop_->setObjectName(QStringLiteral("WinTop"));
    winTop_->setAttribute(Qt::WA_StyledBackground);
    winTop_->setFixedHeight(33);
    winTop_->setStyleSheet(QStringLiteral("QWidget#WinTop { background: %1; border-top-left-radius: 6px;"
                                          " border-top-right-radius: 6px; }")
                               .arg(CssColour(0xFF22292A)));
    // The window's eventFilter handles drag and double click on the title bar.
    winTop_->installEventFilter(this);
    auto *row = new QHBoxLayout(winTop_);
    row->setContentsMargins(5, 0, 4, 0);
    row->setSpacing(4);
    auto *icon = new PictureButton(QStringLiteral("app"), QString(), winTop_);
    icon->setFixedSize(24, 23);
    // The icon lets presses through, so a press on it starts a drag like any press on the bar.
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(icon);
    row->addStretch(1);

    // text1_ is placed by fixed geometry rather than the row layout, so it overlaps the stretch
    // from x 40; text2_ sits inside it over its right 113 of 225 pixels, from x 112.
    text1_ = new QLabel(winTop_);
    text1_->setObjectName(QStringLiteral("Text1"));
    text1_->setGeometry(40, 7, 225, 21);
    text1_->setFont(UiFont(14));
    text1_->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    text1_->setAttribute(Qt::WA_TransparentForMouseEvents);
    text2_ = new QLabel(text1_);
    text2_->setObjectName(QStringLiteral("Text2"));
    text2_->setGeometry(225 - 113, 0, 113, 21);
    text2_->setFont(UiFont(14));
    text2_->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(CssColour(0xFFEBFE79)));

    auto button = [&](const char *picture, const char *name) {
        auto *b = new PictureButton(QString::fromLatin1(picture), QString(), winTop_);
        b->setObjectName(QString::fromLatin1(name));
        b->setFixedSize(26, 26);
        b->SetMargins(5);
        AddHoverGlow(b, QColor(QStringLiteral("ghostwhite")));
        return b;
    };
    options_ = button("options", "OptionsButton");
    minimise_ = button("minimise", "MinimiseButton");
    maximise_ = button("maximise", "MaximiseButton");
    close_ = button("close", "CloseButton");
    row->addWidget(options_);
    row->addWidget(minimise_);
    row->addWidget(maximise_);
    row->addWidget(close_);
    close_->setToolTip(QStringLiteral("关闭"));
    minimise_->setToolTip(QStringLiteral("最小化"));
    maximise_->setToolTip(QStringLiteral("最大化"));
    connect(maximise_, &PictureButton::clicked, this, &TKavor_Main::ToggleMaximised);
    options_->setToolTip(QStringLiteral("选项"));
    // The close button goes through close(), so closeEvent's wait for jobs applies to it as well.
    connect(close_, &PictureButton::clicked, this, &QWidget::close);
    connect(minimise_, &PictureButton::clicked, this, &QWidget::showMinimized);
    // A press on the opener does not close the popup (see SetOpener), so this click alone decides:
    // a visible popup closes and emits closed, a hidden one opens.
    connect(options_, &PictureButton::clicked, this, [this] {
        if (popup_->isVisible())
            popup_->ClosePopup();
        else
            popup_->Open();
    });
}

void TKavor_Main::FormCreate()
{
    // The view is made before fboxMain_ exists, so its callback checks the pointer; it also writes
    // into text2_.
    startup_ = std::make_unique<WindowStartupView>(
        [this](const QString &text) {
            if (fboxMain_)
                fboxMain_->ShowRuleListVersion(text);
        },
        text2_);
    BookLines.clear();

    const IniFile ini(SettingsPath());
    // On a first run, system/FM = 2 is written before anything else reads the file.
    if (!ini.Exists())
        ini.WriteInteger(u"system", u"FM", 2);
    // Books go to the user's documents unless a folder was chosen: the
    // program's own folder may be read-only, and books piled up beside the
    // program get mixed with its own files.
    QString dir = ini.ReadString(u"system", u"dir", QString());
    if (dir.isEmpty() || !QDir(dir).exists())
        dir = DefaultOutputFolder();   // for this run; a stored key stays
    CurParm.BookPram.WorkDir = dir;

    // CurParm is filled from storage first; then each switch that has a field in CurParm copies it
    // to its box, and switches with a null field keep the box's fallback.
    ReadOptionSwitches(CurParm);
    for (int i = 0; i < kOptionCount; ++i)
        if (kOptionSwitches[i].field)
            popup_->SetOn(OptionIndex(i), *kOptionSwitches[i].field(CurParm));

    // The overlay covers everything under the title bar; resizeEvent repeats this after each
    // resize.
    overlay_->setGeometry(0, winTop_->height(), width(), height() - winTop_->height());
    overlay_->hide();
    // From here on, jobs report progress to the overlay until the destructor clears the sink.
    SetProgressSink(overlay_);

    fboxMain_ = new TFBoxMain(rectangle1_);
    rectangle1_->layout()->addWidget(fboxMain_);

    text1_->setText(QStringLiteral("Kavor ") + GetVersionStr());

    // The popup is right-aligned 2 pixels in from the window's edge, just under the title bar: an
    // 889-wide window and the 138-wide popup give x = 889 - 2 - 138 = 749.
    popup_->move(width() - 2 - popup_->width(), winTop_->height() + 2);
    popup_->hide();
    // Switch states are stored through StoreOptionSwitch only when the popup closes.
    connect(popup_, &OptionsPopup::closed, this, &TKavor_Main::Popup1ClosePopup);

    // Only the edit switch acts at once, showing or hiding the editor in the workspace.
    connect(popup_, &OptionsPopup::switchToggled, this, [this](OptionIndex option, bool on) {
        if (option == kShowEdit)
            CheckBox2Change(on);
    });
    // Set after the connect, so a stored value that differs from the default already fires
    // CheckBox2Change; the next line covers the case where the box does not change.
    popup_->SetOn(kShowEdit, ReadOptionSwitch(kShowEdit));
    fboxMain_->SetEditVisible(popup_->IsOn(kShowEdit));

    StartupView *view = startup_.get();
    // The startup check runs as a job, so a close waits for it. The view pointer stays valid
    // because the destructor body waits for all jobs before startup_ is destroyed.
    StartJob([view] { StartupCheck(*view); });
    // Placement comes last, after the minimum size and the settings are in place.
    placeOnScreen();
}

void TKavor_Main::placeOnScreen()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    // Without a primary screen, the window keeps the design size at its default position.
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // The last size and place, when they still fit a screen; else the design
    // size, shrunk to the screen, in its middle. The title bar and its
    // buttons must always be within reach.
    const QRect kept = IniFile(SettingsPath()).ReadString(u"system", u"window", QString()).isEmpty()
                           ? QRect()
                           : storedGeometry();
    QRect target = kept.isValid() ? kept : QRect(QPoint(), kDesignSize);
    // The size is capped to the area but not below the minimum, itself capped to the area: on a
    // 1366x728 area a stored 2000x1200 becomes 1366x728, and a 500x300 becomes 640x420.
    target.setSize(target.size().boundedTo(area.size()).expandedTo(minimumSize().boundedTo(area.size())));
    // A stored rectangle that still fits keeps its position; a new one, or one partly off the
    // area, is centred.
    if (!kept.isValid() || !area.contains(target))
        target.moveCenter(area.center());
    // Clamping keeps the left and top edges inside the area; the max covers a window exactly as
    // wide as the area, e.g. area 0..1365 with width 1366 gives bounds 0..max(0, 0).
    target.moveLeft(std::clamp(target.left(), area.left(), std::max(area.left(), area.right() - target.width() + 1)));
    target.moveTop(std::clamp(target.top(), area.top(), std::max(area.top(), area.bottom() - target.height() + 1)));
    // When the screen is smaller than the minimum, the minimum drops to the fitted size; otherwise
    // resize below would push the window past the screen again.
    if (minimumWidth() > target.width() || minimumHeight() > target.height())
        setMinimumSize(minimumSize().boundedTo(target.size()));
    resize(target.size());
    move(target.topLeft());
    // Maximising after the normal geometry is set makes restoring return to that geometry.
    if (IniFile(SettingsPath()).ReadBool(u"system", u"maximized", false))
        setWindowState(windowState() | Qt::WindowMaximized);
}

// Parses the stored "x,y,width,height" text; anything other than exactly four integers gives a
// null rectangle, which placeOnScreen's isValid treats as nothing stored. For example, " 10,
// 20,800,600" gives QRect(10,20,800,600).
QRect TKavor_Main::storedGeometry() const
{
    const QStringList parts = IniFile(SettingsPath()).ReadString(u"system", u"window", QString()).split(QLatin1Char(','));
    if (parts.size() != 4)
        return {};
    int v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = parts[i].trimmed().toInt(&ok);
        if (!ok)
            return {};
    }
    return QRect(v[0], v[1], v[2], v[3]);
}

void TKavor_Main::rememberGeometry()
{
    const IniFile ini(SettingsPath());
    // The maximised flag is written on every close, while a maximised window's full-screen
    // rectangle is never written as the window key.
    const bool maximised = isMaximized();
    ini.WriteBool(u"system", u"maximized", maximised);
    if (maximised)
        return;   // the normal size and place stay what they were
    const QRect g = geometry();
    ini.WriteString(u"system", u"window",
                    QStringLiteral("%1,%2,%3,%4").arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height()));
}

void TKavor_Main::ToggleMaximised()
{
    if (isMaximized())
        showNormal();
    else
        showMaximized();
}

// The tooltip tracks the window state however it changed, including changes made by the window
// system rather than by ToggleMaximised.
void TKavor_Main::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::WindowStateChange)
        maximise_->setToolTip(isMaximized() ? QStringLiteral("还原") : QStringLiteral("最大化"));
    QWidget::changeEvent(event);
}

// Every one of the kOptionCount switches is stored as the popup shows it, whether or not it
// changed.
void TKavor_Main::Popup1ClosePopup()
{
    for (int i = 0; i < kOptionCount; ++i)
        StoreOptionSwitch(CurParm, OptionIndex(i), popup_->IsOn(OptionIndex(i)));
}

void TKavor_Main::CheckBox2Change(bool checked)
{
    if (fboxMain_)
        fboxMain_->SetEditVisible(checked);
}

// Positions the children that are not in a layout. Corners are 8x8; side strips leave 8 pixels at
// each end for them. In an 889x632 window the left strip is at (0,8) and is 4x616, and the bottom
// strip is at (8,628) and is 873x4.
void TKavor_Main::resizeEvent(QResizeEvent *)
{
    background_->setGeometry(rect());
    const int w = width(), h = height();
    for (QWidget *grip : grips_) {
        // grips_ is filled only with EdgeGrip objects, in the constructor, and this cast relies on
        // that.
        const Qt::Edges e = static_cast<EdgeGrip *>(grip)->Edges();
        const bool corner = (e & (Qt::LeftEdge | Qt::RightEdge)) && (e & (Qt::TopEdge | Qt::BottomEdge));
        if (corner)
            grip->setGeometry(e & Qt::RightEdge ? w - 2 * kGrip : 0, e & Qt::BottomEdge ? h - 2 * kGrip : 0,
                              2 * kGrip, 2 * kGrip);
        else if (e & (Qt::LeftEdge | Qt::RightEdge))
            grip->setGeometry(e & Qt::RightEdge ? w - kGrip : 0, 2 * kGrip, kGrip, h - 4 * kGrip);
        else
            grip->setGeometry(2 * kGrip, e & Qt::BottomEdge ? h - kGrip : 0, w - 4 * kGrip, kGrip);
        // Grips are hidden while maximised; raise keeps them above the other children so that
        // their edge pixels receive presses.
        grip->setVisible(!isMaximized());
        grip->raise();
    }
    overlay_->setGeometry(0, winTop_->height(), width(), height() - winTop_->height());
    popup_->move(width() - 2 - popup_->width(), winTop_->height() + 2);
}

bool TKavor_Main::eventFilter(QObject *watched, QEvent *event)
{
    // Only winTop_ is handled here; every other object falls through to QWidget's default.
    if (watched == winTop_) {
        if (event->type() == QEvent::MouseButtonPress) {
            auto *press = static_cast<QMouseEvent *>(event);
            if (press->button() != Qt::LeftButton)
                return false;
            // The move starts once the mouse moves: a window manager that
            // took the move at the press would swallow a double click.
            pressed_ = true;
            manualDrag_ = false;
            pressAt_ = press->globalPosition().toPoint();
            // The offset from the frame's corner to the press keeps the same point of the bar
            // under the cursor during a manual drag.
            dragOffset_ = pressAt_ - frameGeometry().topLeft();
            return true;
        }
        if (event->type() == QEvent::MouseMove) {
            auto *move = static_cast<QMouseEvent *>(event);
            if (!(move->buttons() & Qt::LeftButton) || !pressed_)
                return false;
            const QPoint at = move->globalPosition().toPoint();
            if (!manualDrag_) {
                // Moves shorter than the start-drag distance are consumed without moving, so a
                // click or double click leaves the window in place.
                if ((at - pressAt_).manhattanLength() < QApplication::startDragDistance())
                    return true;
                // The window system moves the window where it can; elsewhere we do.
                if (windowHandle() && windowHandle()->startSystemMove()) {
                    // The window system now owns the drag; with pressed_ cleared, later moves in
                    // this press return false.
                    pressed_ = false;
                    return true;
                }
                manualDrag_ = true;
            }
            // The window's corner is the cursor minus the offset: a press at (500,300) with the
            // frame at (400,290) gives offset (100,10), and the cursor at (650,320) puts the
            // window at (550,310).
            this->move(at - dragOffset_);
            return true;
        }
        // A release ends any drag but is not consumed.
        if (event->type() == QEvent::MouseButtonRelease) {
            pressed_ = false;
            manualDrag_ = false;
        }
        if (event->type() == QEvent::MouseButtonDblClick) {
            ToggleMaximised();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TKavor_Main::closeEvent(QCloseEvent *event)
{
    if (RunningJobs() > 0) {
        // A job may still read the book or report to the overlay: close when
        // it has ended. The UI keeps running meanwhile, so a job waiting for
        // the UI thread is served.
        event->ignore();
        if (fboxMain_)
            fboxMain_->QueueClosing();
        text2_->setText(QStringLiteral(" 任务结束后关闭…"));
        // closeTimer_ calls close again once RunningJobs reaches zero; ClosePending reports true
        // meanwhile.
        closeTimer_.start();
        return;
    }
    // Geometry is saved only on the close that is accepted.
    rememberGeometry();
    freeBookData();
    event->accept();
}

void TKavor_Main::freeBookData()
{
    // fboxMain_ is set to null after deletion, so the startup callback and CheckBox2Change, which
    // both check it, skip the workspace afterwards.
    delete fboxMain_;
    fboxMain_ = nullptr;
    TocList.clear();
    BookLines.clear();
}
