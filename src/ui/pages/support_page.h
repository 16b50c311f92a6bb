#pragma once

#include <QFrame>

class QLabel;
class PictureButton;

// Where the two download buttons lead: the Mac edition from [system]
// updata_mac (the maker's zip by default), the Windows edition on the
// maker's host. Read anew on each call.
QString MacDownloadTarget();
QString WindowsDownloadTarget();

// The "打赏" page (TFrame_zfb): the two payment-code pictures and the
// buttons that open the newest Mac and Windows downloads in the browser.
class TFrame_zfb final : public QFrame {
    Q_OBJECT
public:
    explicit TFrame_zfb(QWidget *parent);

    // The targets the buttons were given when the page was made.

protected:
    void resizeEvent(QResizeEvent *) override;

private:
    QLabel *payCodeA_ = nullptr;
    QLabel *payCodeB_ = nullptr;
    PictureButton *macButton_ = nullptr;
    PictureButton *winButton_ = nullptr;

    static void openTarget(const QString &target);

    QWidget *downloads_;
    QWidget *account_;
    QString macTarget_, winTarget_;
};
