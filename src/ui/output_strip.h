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
FolderChoice BrowseFolder(const QString &title);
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

    // Title, author and output folder into CurParm.BookPram.
    void SetPram();

    PictureButton *FolderButton;
    QLabel *Label4;     // the output folder
    QLineEdit *Edit2;   // title
    QLineEdit *Edit3;   // author

Q_SIGNALS:
    // Enter in the title field: CurParm's title is set; the cover follows it.
    void titleEntered();

private:
    void chooseFolder();
};
