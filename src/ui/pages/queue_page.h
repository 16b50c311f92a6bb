#pragma once

#include <QFrame>
#include <QHash>

#include <optional>
#include <vector>

class BatchQueue;
enum class ClashChoice;
struct OutputClash;
struct QueueRow;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;

// The page of several books at once: one row per book (title and author
// editable, encoding, chapters, status, progress), "移除" and "全部转换".
// The conversions run in the background; the window stays usable and its
// title carries the overall progress. Double-clicking a row asks to open
// that book in the workspace.
class QueuePage final : public QFrame {
    Q_OBJECT
public:
    explicit QueuePage(QWidget *parent);
    ~QueuePage() override;

    // Files and folders to add as rows (read with the rules in CurParm).
    void AddPaths(const QStringList &paths);
    // Converts every ready row into outDir with the conversion settings of
    // CurParm, taken here on the UI thread. When books would replace
    // finished ones there, asks first: replace, keep both, skip or cancel.
    void ConvertAll(const QString &outDir);
    // The window is to close: no book or look starts any more; while books
    // convert, the page says how many run on and how many stay unconverted.
    // Whether a book still converts.
    bool PrepareClose();
    bool Busy() const;
    // A book is ready to convert and the window is not closing.
    bool CanConvert() const;
    BatchQueue &Queue() const { return *queue_; }

Q_SIGNALS:
    // title and author: what the user typed in the row, else empty.
    void openBookRequested(const QString &path, const QString &title, const QString &author);
    // "全部转换" pressed: the owner collects the panels and calls ConvertAll.
    void convertAllRequested();
    // The summary and the buttons were brought up to date.
    void totalsShown();

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    // The one question of a run whose books would replace finished ones;
    // nothing when it was cancelled.
    std::optional<ClashChoice> askAboutClashes(const std::vector<OutputClash> &clashes, const QString &outDir);
    void rebuild();
    void showRow(int id);
    void showRowAt(int r, const QueueRow &row);
    void showTotals();
    void cellEdited(int row, int column);
    void removeSelected();
    int idAt(int row) const;

    BatchQueue *queue_;
    QLabel *summary_;
    QTableWidget *table_;
    QPushButton *removeButton_;
    QPushButton *convertButton_;
    QPushButton *folderButton_;   // "打开文件夹" once books are done
    QProgressBar *overall_;
    bool filling_ = false;
    bool closing_ = false;
    QHash<int, int> tableRowOf_;   // a queue row's id to its table row, as last rebuilt
};
