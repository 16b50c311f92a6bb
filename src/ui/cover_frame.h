#pragma once

#include "net/cover_search.h"

#include <QImage>
#include <QWidget>

#include <functional>

class QLabel;
class QScrollArea;
class QVBoxLayout;
class PictureButton;

// The picture holder of the cover: shows the 500 x 800 cover in
// grey, takes dropped files and double clicks.
class CoverImage final : public QWidget {
    Q_OBJECT
public:
    explicit CoverImage(QWidget *parent);
    void SetImage(const QImage &image);
    const QImage &Image() const { return image_; }

Q_SIGNALS:
    void fileDropped(const QString &path);
    void doubleClicked();

protected:
    void paintEvent(QPaintEvent *) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    QImage image_;
    QImage shown_;   // the grey display copy; the cover itself keeps its colours
};

// The cover frame (TFrameImage): the cover and the five ways to change it.
class TFrameImage final : public QWidget, public CoverSearchView {
    Q_OBJECT
public:
    explicit TFrameImage(QWidget *parent);

    QImage Cover() const { return image_->Image(); }
    void SetCover(const QImage &cover)
    {
        showsDefault_ = false;
        image_->SetImage(cover);
    }
    // The drawn cover with the title; it follows the title as it is typed
    // until the user puts a picture of their own in its place.
    void SetDefaultCover(const QString &title);
    bool ShowsDefaultCover() const { return showsDefault_; }

    // A picture file made the cover; false (cover unchanged, the reason on
    // the overlay) when it cannot be read as a picture.
    bool LoadCoverFile(const QString &path);
    // A copy of a thumbnail's picture becomes the cover.
    void ImgClick(int thumbnail);
    int ThumbnailCount() const;

    // CoverSearchView, on the UI thread.
    void ShowBusy(bool busy) override;
    void ClearThumbnails() override;
    void AddThumbnail(const QImage &fitted) override;
    void ShowStrip() override;
    void ShowNothingFound() override;

    // Tests answer the picture dialog themselves; nullptr restores it.
    static void SetPictureDialogForTests(std::function<QString()> dialog);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    CoverImage *image_ = nullptr;

    void importPicture();
    void placeCover();

    bool showsDefault_ = false;
    QWidget *coverArea_;
    QWidget *coverBox_;
    QWidget *busy_;
    QScrollArea *strip_;
    QWidget *stripContent_;
    QVBoxLayout *stripColumn_;
    QList<QImage> thumbnails_;
    PictureButton *buttons_[4] = {};
};
