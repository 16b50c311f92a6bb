/*
 * Builds the strip where the output folder, book title and author are set, and keeps
 * CurParm.BookPram in step with it. Typed edits write to CurParm at once, and the folder button
 * runs BrowseFolder and saves the pick to the settings file. SetPram copies all three fields in
 * one go and fills in the default author. The free functions pick, default and probe the output
 * folder, and the folder dialog can be replaced through SetFolderDialogForTests.
 */
#include "ui/output_strip.h"

#include "model/book_state.h"
#include "model/parameters.h"
#include "model/settings.h"
#include "ui/ui_kit.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace {
// Empty unless tests set it; when set, BrowseFolder calls it with the title instead of opening the
// real dialog.
std::function<QString(const QString &)> g_folderDialog;
}

void SetFolderDialogForTests(std::function<QString(const QString &)> dialog)
{
    g_folderDialog = std::move(dialog);
}

FolderChoice FolderChoiceFrom(const QString &picked)
{
    // Empty means cancelled. Otherwise the path gets native separators and exactly one trailing
    // separator: on Windows "C:/Books" becomes "C:\Books\", and "/home/u/out/" stays as it is.
    if (picked.isEmpty())
        return {};
    QString folder = QDir::toNativeSeparators(picked);
    if (!folder.endsWith(QDir::separator()))
        folder += QDir::separator();
    return {true, folder};
}

FolderChoice BrowseFolder(const QString &title, const QString &startAt)
{
    if (g_folderDialog)
        return FolderChoiceFrom(g_folderDialog(title));
    // At the folder books go to now, while it is there.
    QString start = startAt.isEmpty() ? CurParm.BookPram.WorkDir : startAt;
    // The start falls back from the given folder to the current output folder, then to the desktop
    // when that is empty or no longer there.
    if (start.isEmpty() || !QDir(start).exists())
        start = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    return FolderChoiceFrom(QFileDialog::getExistingDirectory(nullptr, title, start, QFileDialog::ShowDirsOnly));
}

namespace {

QString DefaultAuthorText()
{
    return QStringLiteral("佚名");
}

} // namespace

TFrameDirBox::TFrameDirBox(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("DirBox"));
    setAttribute(Qt::WA_StyledBackground);
    setFixedHeight(38);
    setStyleSheet(QStringLiteral("QWidget#DirBox { background: black; }"
                                 "QLabel { color: #dcdcdc; }"
                                 "QLineEdit { background: #1e1e1e; color: #f0f0f0; border: 1px solid #555;"
                                 " border-radius: 3px; padding: 0 3px; }"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(6, 0, 6, 0);
    row->setSpacing(6);

    folderButton_ = new PictureButton(QStringLiteral("folder"), QString(), this);
    folderButton_->setObjectName(QStringLiteral("FolderButton"));
    folderButton_->setFixedSize(30, 25);
    folderButton_->setToolTip(QStringLiteral("改变工作文件夹"));
    AddHoverGlow(folderButton_, Argb(0xFF3C9AFE));
    row->addWidget(folderButton_);
    row->addWidget(new QLabel(QStringLiteral("保存目录"), this));

    // The label starts from CurParm's folder, so settings must be loaded before the strip is
    // built; SetPram later reads the folder back from this label.
    folderLabel_ = new QLabel(CurParm.BookPram.WorkDir, this);
    folderLabel_->setObjectName(QStringLiteral("Label4"));
    folderLabel_->setMinimumWidth(185);
    folderLabel_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    folderLabel_->setStyleSheet(QStringLiteral("QLabel { color: %1; border-bottom: 1px solid %2; padding-bottom: 1px; }")
                              .arg(CssColour(0xFFFFFEE5), CssColour(0xFFFDFFD3)));
    folderLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(folderLabel_, 1);

    row->addSpacing(10);
    row->addWidget(new QLabel(QStringLiteral("书名"), this));
    titleEdit_ = new QLineEdit(QStringLiteral("未命名"), this);
    titleEdit_->setObjectName(QStringLiteral("Edit2"));
    titleEdit_->setFixedWidth(113);
    row->addWidget(titleEdit_);
    row->addWidget(new QLabel(QStringLiteral("作者"), this));
    authorEdit_ = new QLineEdit(this);
    // The default author shows only as a placeholder: the field itself stays empty, and SetPram
    // fills the default in.
    authorEdit_->setPlaceholderText(DefaultAuthorText());
    authorEdit_->setObjectName(QStringLiteral("Edit3"));
    authorEdit_->setFixedWidth(89);
    row->addWidget(authorEdit_);

    connect(folderButton_, &PictureButton::clicked, this, &TFrameDirBox::chooseFolder);
    // Taken as typed: a title left without Enter is the title of the book
    // and of its cover alike.
    connect(titleEdit_, &QLineEdit::textEdited, this, [this] {
        // textEdited fires for the user's typing only, so ShowBook's setText neither writes
        // CurParm nor emits titleEntered.
        CurParm.BookPram.BookName = titleEdit_->text().trimmed();
        Q_EMIT titleEntered();
    });
    connect(authorEdit_, &QLineEdit::textEdited, this,
            [this] { CurParm.BookPram.ZZName = authorEdit_->text().trimmed(); });
}

QString DefaultOutputFolder()
{
    // Documents, or the home folder when the platform gives none; the folder is made on each call
    // and returned ending in '/' whatever the native separator.
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty())
        documents = QDir::homePath();
    const QString folder = QDir(documents).filePath(QStringLiteral("Kavor")) + QLatin1Char('/');
    QDir().mkpath(folder);
    return folder;
}

QString OutputFolderProblem(const QString &folder)
{
    const QFileInfo info(folder);
    // Checked before mkpath so that a file in the way gets its own message; mkpath also succeeds
    // when the folder already exists.
    if (info.exists() && !info.isDir())
        return QStringLiteral("无法写入保存目录 %1：这是一个文件，不是文件夹").arg(folder);
    if (!QDir().mkpath(folder))
        return QStringLiteral("无法创建保存目录 %1：请检查上级文件夹的写入权限").arg(folder);
    // Asking the file system beats reading permission bits: root passes
    // every bit test, yet /proc or a read-only mount takes no file.
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".kavor-write-test-XXXXXX")));
    if (!probe.open())
        return QStringLiteral("无法写入保存目录 %1：%2，请换一个保存目录").arg(folder, probe.errorString());
    return {};
}

void TFrameDirBox::chooseFolder()
{
    const FolderChoice choice = BrowseFolder(QStringLiteral("选择保存目录"));
    // A cancelled dialog leaves the label, CurParm and the settings file unchanged.
    if (!choice.chosen)
        return;
    folderLabel_->setText(choice.folder);
    CurParm.BookPram.WorkDir = choice.folder;
    // Written to the settings file under section "system", key "dir".
    IniFile(SettingsPath()).WriteString(u"system", u"dir", choice.folder);
}

void TFrameDirBox::SetPram()
{
    CurParm.BookPram.BookName = titleEdit_->text().trimmed();
    CurParm.BookPram.ZZName = authorEdit_->text().trimmed();
    // The text is trimmed first, so an author of only spaces also gets the default.
    if (CurParm.BookPram.ZZName.isEmpty())
        CurParm.BookPram.ZZName = DefaultAuthorText();
    // The label is the only source here, so the folder is either chooseFolder's last pick or the
    // WorkDir the strip started with.
    CurParm.BookPram.WorkDir = folderLabel_->text();
}

void TFrameDirBox::ShowBook(const QString &title, const QString &author)
{
    titleEdit_->setText(title);
    // Putting the cursor at 0 shows the start of a long title or author in the narrow fields, not
    // its end.
    titleEdit_->setCursorPosition(0);
    authorEdit_->setText(author);
    authorEdit_->setCursorPosition(0);
}

QString TFrameDirBox::AuthorTyped() const
{
    return authorEdit_->text().trimmed();
}
