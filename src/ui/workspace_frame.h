#pragma once

#include "model/outline.h"
#include "model/parameters.h"

#include <QPointer>
#include <QWidget>

#include <deque>
#include <functional>

class QComboBox;
class QLabel;
class QPushButton;
class QTreeWidgetItem;
class PictureButton;
class QueuePage;
class TFBookPram;
class TFrameDirBox;
class TFrameImage;
class TFrame_Web;
class TOutlineTree;

// The frame below the title bar (TFBoxMain): the menu bar, the outline tree,
// the settings page (parameters, output folder, cover), the preview page and
// the status bar. It starts the import and the conversion.
class TFBoxMain final : public QWidget {
    Q_OBJECT
public:
    explicit TFBoxMain(QWidget *parent);
    ~TFBoxMain() override;

    TFBookPram *BPram;
    TFrameImage *imgbox;
    TFrameDirBox *DirBox;
    TFrame_Web *WebBox;
    TOutlineTree *tv1;

    PictureButton *But1, *But2, *But3, *But4, *img2, *img1;
    QWidget *Rectangle8;    // the tool-button group
    QLabel *Text1;          // the rule list's status
    QWidget *RectSetup, *RectWeb, *Rectangle4;
    QWidget *killadpage2;   // the parameter strip
    PictureButton *Image2;  // the panel toggle
    PictureButton *img3;    // re-parse
    QWidget *DropHint;
    QComboBox *cbb1;
    QLabel *Label1, *Label3;
    QWidget *TVPOP;
    QPushButton *DeleteButton;
    QWidget *FShowBox;
    QLabel *Text6;
    QPushButton *ConfirmOk, *ConfirmCancel;   // "确   定" and "取消"

    void ShowBox(bool web);
    void ChangFrame(int page);
    int CurrentPage() const { return page_; }
    QWidget *PageFrame() const { return pageFrame_; }
    // Every panel value into CurParm; false with the user's notice when a
    // numeric field holds no whole number.
    bool CollectPram(QString *notice = nullptr);
    // Imports the open book again in the given encoding.
    void Z_LoadFile(LoadMode mode);
    // A text file chosen in the open dialog (fromMenu) or dropped on the tree.
    void OpenBook(const QString &path, bool fromMenu);
    // The program's arguments ("kavor BOOK.txt", as "Open with" starts it):
    // the first one that names a file is opened.
    void OpenFromArguments(const QStringList &arguments);
    // The edit button shown or hidden, and the button group sized to match.
    void SetEditVisible(bool visible);
    // Several books at once: added to the batch queue, whose page shows.
    void OpenQueue(const QStringList &paths);
    // The window is closing: the queue starts no more books and says so.
    void QueueClosing();

    // Tests answer the open dialog themselves; nullptr restores it.
    static void SetOpenDialogForTests(std::function<QString()> dialog);

protected:
    void resizeEvent(QResizeEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *buildMenuBar();
    QWidget *buildTreePanel();
    QWidget *buildSetupPage();
    QWidget *buildStatusBar();
    void buildDeletePopup();
    void buildConfirmBox();
    void showNotice(const QString &text);
    // encodingLabel: what the status shows once the book is in (empty: the
    // detected encoding's name for Auto, else unchanged).
    void loadBook(const QString &path, LoadMode mode, const QString &encodingLabel = {});
    void addShortcuts();
    void undoMerge();
    void startConversion();
    void reparse();
    void encodingChosen(int index);
    void toggleParameters();
    void treeSelectionChanged(QTreeWidgetItem *node);
    void openDeletePopup(QTreeWidgetItem *node);
    void deleteAsked();
    void deleteConfirmed();

    QWidget *mainBox_;
    QPointer<QWidget> pageFrame_;
    int page_ = 2;
    std::deque<TocDocument> mergeUndo_;   // the outline before each merge, newest last
    QWidget *treePanel_;
    QWidget *help_;
    QueuePage *queuePage_ = nullptr;     // made by the first batch, kept while the frame lives
    PictureButton *queueButton_ = nullptr;
};
