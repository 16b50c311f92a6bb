#pragma once

#include "model/parameters.h"

#include <QWidget>

class QLabel;
class QWebEngineView;
class QFrame;
class PictureButton;

// The head of the preview page: the chapter fragment follows it, the style
// rules come from the four sizes of book.
QString PreviewHeadText(const TBookPram &book);

// A typography value stepped by one knob press: left adds, right
// subtracts, any other button keeps it; never below 0.
QString StepKnobValue(const QString &badge, double step, Qt::MouseButton button, double low = 0,
                      double high = 1e9);

// The preview frame (TFrame_Web): the chosen chapter as a styled page and
// the five typography knobs.
class TFrame_Web final : public QWidget {
    Q_OBJECT
public:
    explicit TFrame_Web(QWidget *parent);

    void ReShowHtml();
    // A chapter node's JSON on show, opened at its top.
    void ShowChapter(const QString &json);
    void ShowWebBrowser(bool show);

    // Knob presses with the given button, as the mouse would (tags 1-5).
    void PressKnob(int tag, Qt::MouseButton button);
    QString BadgeText(int tag) const;
    QWidget *Knob(int tag) const;
    // The web view, made on first use.
    QWebEngineView *Browser();
    // Pages loaded so far, counted when loading ends: lets tests and the
    // benchmark wait for the page of a given press.
    int LoadedPages() const { return loadedPages_; }

Q_SIGNALS:
    void closeRequested();
    void pageLoaded(bool ok);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The chapter shown: its outline entry and the page made of it.
    QString json_;
    QString html_;
    void rebuildPage();
    bool scrollToTop_ = false;   // the next page starts at its top
    void activateTab();
    void loadPage(const QString &page);

    QWidget *holder_;                     // keeps the web view's place
    QWebEngineView *browser_ = nullptr;
    QWidget *area_;
    QFrame *tab_;
    bool tabActive_ = false;
    QWidget *knobs_[5] = {};
    QLabel *badges_[5] = {};
    int loadedPages_ = 0;
    bool documentReady_ = false;   // a page was loaded: later ones are written into it
};
