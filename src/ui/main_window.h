#pragma once

#include "net/update_check.h"

#include <QTimer>
#include <QWidget>

#include <memory>
#include <vector>

class QLabel;
class OptionsPopup;
class PictureButton;
class ProgressOverlay;
class TFBoxMain;

// The one window of the program (TKavor_Main): its own title bar, the
// workspace below it, the progress overlay over the workspace and the
// options popup. Closing it while a job runs waits for the job, with the
// event loop turning, and then closes.
class TKavor_Main final : public QWidget {
    Q_OBJECT
public:
    explicit TKavor_Main(QWidget *parent = nullptr);
    ~TKavor_Main() override;

    TFBoxMain *FBoxMain() const { return fboxMain_; }
    ProgressOverlay *Overlay() const { return overlay_; }
    OptionsPopup *Popup1() const { return popup_; }
    // A close was asked for while a job ran; the window closes when it ends.
    bool ClosePending() const { return closeTimer_.isActive(); }
    // What a double click on the title bar does.
    void ToggleMaximised();

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void FormCreate();
    void buildTitleBar();
    void Popup1ClosePopup();
    void CheckBox2Change(bool checked);
    void freeBookData();
    void placeOnScreen();
    QRect storedGeometry() const;
    void rememberGeometry();

    std::unique_ptr<StartupView> startup_;
    QWidget *background_;
    QWidget *winTop_;
    QLabel *text1_;
    QLabel *text2_;
    PictureButton *close_, *minimise_, *maximise_, *options_;
    QWidget *rectangle1_;
    ProgressOverlay *overlay_;
    OptionsPopup *popup_;
    TFBoxMain *fboxMain_ = nullptr;
    QTimer closeTimer_;
    std::vector<QWidget *> grips_;   // resize strips along the frameless edges
    QPoint dragOffset_;
    QPoint pressAt_;
    bool pressed_ = false;      // the left button went down on the title bar
    bool manualDrag_ = false;
};
