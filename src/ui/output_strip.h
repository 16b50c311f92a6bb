#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class PictureButton;

// The folder-choice dialog: true and the folder with a trailing separator
// when the user picked one, false and an empty text when not.
struct FolderChoice {
    bool chosen = false;
    QString folder;
};
// The folder chooser, opened at start (by default: the output folder).
FolderChoice BrowseFolder(const QString &title, const QString &start = {});
// Where books go until the user picks a folder: "Kavor" in the user's
// documents, made when missing; with a trailing separator.
QString DefaultOutputFolder();
// Why books cannot be written into folder (made when missing), or empty.
QString OutputFolderProblem(const QString &folder);
// What the dialog answered (the path, or empty when cancelled) into the
// result above; kept apart so the rule is tested without a dialog.
FolderChoice FolderChoiceFrom(const QString &picked);
// Tests answer the dialog themselves; nullptr restores the real one.
void SetFolderDialogForTests(std::function<QString(const QString &title)> dialog);

// The strip with the output folder, the title and the author (TFrameDirBox).
class TFrameDirBox final : public QWidget {
    Q_OBJECT
public:
    explicit TFrameDirBox(QWidget *parent);

    // Title, author and output folder into CurParm.BookPram; an empty
    // author field stands for its grey default.
    void SetPram();
    // A newly imported book's title and author (empty: the grey default).
    void ShowBook(const QString &title, const QString &author);
    // What the author field holds, trimmed (empty: the grey default).
    QString AuthorTyped() const;

Q_SIGNALS:
    // The title field changed (each edit): CurParm's title is set already.
    void titleEntered();

private:
    PictureButton *folderButton_ = nullptr;
    QLabel *folderLabel_ = nullptr;
    QLineEdit *titleEdit_ = nullptr;
    QLineEdit *authorEdit_ = nullptr;

    void chooseFolder();
};
