#pragma once

#include "jobs/jobs.h"

#include <QWidget>

#include <atomic>

class QFrame;
class QGraphicsOpacityEffect;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPropertyAnimation;
class QPushButton;

// The dimming panel over the area below the title bar, with its message box,
// OK button and detail memo: what every job reports through (MainBox_*).
// While it is up, nothing under it can be clicked.
class ProgressOverlay final : public QWidget, public ProgressSink {
    Q_OBJECT
public:
    explicit ProgressOverlay(QWidget *parent);

    // ProgressSink; every call but IsShown and FadeTime comes on the UI thread.
    bool IsShown() const override { return shown_; }
    void SetButtons(bool okButton, bool memo) override;
    void SetText(const QString &text) override;
    void AppendMemo(const QString &line) override;
    void SetMemoText(const QString &text) override;
    void BeginClose() override;
    void Hide() override;
    std::chrono::milliseconds FadeTime() const override { return std::chrono::milliseconds(300); }
    void SetProgress(qint64 done, qint64 total) override;
    void OfferFolder(const QString &folder) override;
    void OfferCancel(const CancelFlag &flag) override;

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    void fadeTo(qreal opacity);
    void placeChildren();
    void placeButtons();
    void fitBox();

    QFrame *box_;
    QLabel *text4_;
    QPushButton *okButton_;
    QPushButton *folderButton_;   // "打开文件夹" beside OK after a conversion
    QString folder_;
    QPushButton *cancelButton_;   // "取消" while a job that can stop runs
    CancelFlag cancel_;
    QPlainTextEdit *memo_;
    QProgressBar *bar_;
    QGraphicsOpacityEffect *fade_;
    QPropertyAnimation *animation_;
    std::atomic<bool> shown_{false};
    bool closing_ = false;
    bool keepAfterClose_ = false;
    bool skipReadyText_ = false;
};
