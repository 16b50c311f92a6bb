#pragma once

#include "net/book_server.h"

#include <QAbstractListModel>
#include <QFrame>

#include <memory>

class QLabel;
class QListView;
class PictureButton;

// The books of the shared folder as rows: name, date, size text and format.
class SharedBookModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { DateRole = Qt::UserRole + 1, SizeRole, FormatRole };
    using QAbstractListModel::QAbstractListModel;
    void SetBooks(QList<SharedBook> books);
    const QList<SharedBook> &Books() const { return books_; }
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QList<SharedBook> books_;
};

// The "传书" page (TWFrame7): shares one folder of finished books over HTTP
// while the page exists, shows the address to type (and as a QR code to
// scan) and lists the shared books.
class TWFrame7 final : public QFrame {
    Q_OBJECT
public:
    explicit TWFrame7(QWidget *parent);
    ~TWFrame7() override;

    // (Re)starts sharing the folder in the folder label and lists its books.
    void OpenWifi();

    const BookServer &Server() const { return *server_; }
    const SharedBookModel &Books() const { return *books_; }
    // What the QR code holds: the address to open, or empty.
    QString QrText() const { return qrText_; }

    // Tests share on a port of their own; 0 goes back to 8080.
    static void SetPortForTests(int port);

protected:
    void resizeEvent(QResizeEvent *) override;

private:
    QLabel *statusLine_ = nullptr;
    QLabel *qrCode_ = nullptr;
    QLabel *opdsLine_ = nullptr;   // the catalogue's address for reading apps, under the code
    QLabel *folderLabel_ = nullptr;
    PictureButton *customFolderButton_ = nullptr;
    PictureButton *lastFolderButton_ = nullptr;
    PictureButton *workFolderButton_ = nullptr;
    QListView *bookList_ = nullptr;

    void useFolder(const QString &folder);
    void chooseFolder();
    void useLastFolder();
    void useWorkFolder();

    std::unique_ptr<BookServer> server_;
    SharedBookModel *books_;
    QString qrText_;
};
