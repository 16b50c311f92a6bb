#pragma once

#include "model/outline.h"
#include "model/parameters.h"

#include <QPointer>
#include <QWidget>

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
class OutlineEditor;

// The frame below the title bar (TFBoxMain): the menu bar, the outline tree,
// the settings page (parameters, output folder, cover), the preview page and
// the status bar. It starts the import and the conversion.
class TFBoxMain final : public QWidget {
    Q_OBJECT
public:
    explicit TFBoxMain(QWidget *parent);
    ~TFBoxMain() override;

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
    // The rule list's version line in the menu bar.
    void ShowRuleListVersion(const QString &text);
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
    TFBookPram *paramPanel_ = nullptr;
    TFrameImage *coverFrame_ = nullptr;
    TFrameDirBox *outputStrip_ = nullptr;
    TFrame_Web *preview_ = nullptr;
    TOutlineTree *outlineTree_ = nullptr;
    PictureButton *importButton_ = nullptr;
    PictureButton *paramsButton_ = nullptr;
    PictureButton *wifiButton_ = nullptr;
    PictureButton *editButton_ = nullptr;
    PictureButton *convertButton_ = nullptr;
    PictureButton *supportButton_ = nullptr;
    QWidget *toolGroup_ = nullptr;
    QLabel *adVersionLabel_ = nullptr;
    QWidget *setupPage_ = nullptr;
    QWidget *previewPage_ = nullptr;
    QWidget *workArea_ = nullptr;
    QWidget *parameterStrip_ = nullptr;
    PictureButton *panelToggle_ = nullptr;
    PictureButton *reparseButton_ = nullptr;
    QWidget *dropHint_ = nullptr;
    QWidget *recentBox_ = nullptr;   // the books opened last, over the empty tree
    OutlineEditor *outlineEditor_ = nullptr;
    QComboBox *encodingBox_ = nullptr;
    QLabel *encodingLabel_ = nullptr;
    QLabel *statusLabel_ = nullptr;
    QLabel *noticeLabel_ = nullptr;   // what the last import did besides reading (ads removed)

    QWidget *buildMenuBar();
    QWidget *buildTreePanel();
    QWidget *buildSetupPage();
    QWidget *buildStatusBar();
    void showNotice(const QString &text);
    // encodingLabel: what the status shows once the book is in (empty: the
    // detected encoding's name for Auto, else unchanged).
    // title, author: given by the user elsewhere (a queue row), they outrank the text's.
    void loadBook(const QString &path, LoadMode mode, const QString &encodingLabel = {}, const QString &title = {},
                  const QString &author = {});
    void addShortcuts();
    void showRecentBooks();
    void placeRecentBooks();
    void startConversion();
    // The queue's books converted with the panels' settings (its "全部转换").
    void convertQueue();
    // A folder chooser whose folder's books go to the queue.
    void openFolderOfBooks();
    // "转换" acts on the page shown: the open book, or the queue.
    void updateConvertButton();
    void reparse();
    void encodingChosen(int index);
    void toggleParameters();
    void treeSelectionChanged(QTreeWidgetItem *node);

    QWidget *mainBox_;
    QPointer<QWidget> pageFrame_;
    int page_ = 2;
    QWidget *treePanel_;
    QWidget *help_;
    QueuePage *queuePage_ = nullptr;     // made by the first batch, kept while the frame lives
    PictureButton *queueButton_ = nullptr;
};
