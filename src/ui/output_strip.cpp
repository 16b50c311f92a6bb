#include "ui/output_strip.h"

#include "model/book_state.h"
#include "model/parameters.h"
#include "model/settings.h"
#include "ui/ui_kit.h"

#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStandardPaths>

namespace {
std::function<QString(const QString &)> g_folderDialog;
}

void SetFolderDialogForTests(std::function<QString(const QString &)> dialog)
{
    g_folderDialog = std::move(dialog);
}

FolderChoice FolderChoiceFrom(const QString &picked)
{
    if (picked.isEmpty())
        return {};
    QString folder = QDir::toNativeSeparators(picked);
    if (!folder.endsWith(QDir::separator()))
        folder += QDir::separator();
    return {true, folder};
}

FolderChoice BrowseFolder(const QString &title)
{
    if (g_folderDialog)
        return FolderChoiceFrom(g_folderDialog(title));
    const QString start = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    return FolderChoiceFrom(QFileDialog::getExistingDirectory(nullptr, title, start, QFileDialog::ShowDirsOnly));
}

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

    FolderButton = new PictureButton(QStringLiteral("folder"), QString(), this);
    FolderButton->setObjectName(QStringLiteral("FolderButton"));
    FolderButton->setFixedSize(30, 25);
    FolderButton->setToolTip(QStringLiteral("改变工作文件夹"));
    AddHoverGlow(FolderButton, Argb(0xFF3C9AFE));
    row->addWidget(FolderButton);
    row->addWidget(new QLabel(QStringLiteral("保存目录"), this));

    Label4 = new QLabel(CurParm.BookPram.WorkDir, this);
    Label4->setObjectName(QStringLiteral("Label4"));
    Label4->setMinimumWidth(185);
    Label4->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    Label4->setStyleSheet(QStringLiteral("QLabel { color: %1; border-bottom: 1px solid %2; padding-bottom: 1px; }")
                              .arg(CssColour(0xFFFFFEE5), CssColour(0xFFFDFFD3)));
    Label4->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(Label4, 1);

    row->addSpacing(10);
    row->addWidget(new QLabel(QStringLiteral("书名"), this));
    Edit2 = new QLineEdit(QStringLiteral("未命名"), this);
    Edit2->setObjectName(QStringLiteral("Edit2"));
    Edit2->setFixedWidth(113);
    row->addWidget(Edit2);
    row->addWidget(new QLabel(QStringLiteral("作者"), this));
    Edit3 = new QLineEdit(QStringLiteral("佚名"), this);
    Edit3->setObjectName(QStringLiteral("Edit3"));
    Edit3->setFixedWidth(89);
    row->addWidget(Edit3);

    connect(FolderButton, &PictureButton::clicked, this, &TFrameDirBox::chooseFolder);
    connect(Edit2, &QLineEdit::returnPressed, this, [this] {
        CurParm.BookPram.BookName = Edit2->text().trimmed();
        Q_EMIT titleEntered();
    });
}

void TFrameDirBox::chooseFolder()
{
    const FolderChoice choice = BrowseFolder(QStringLiteral("选择保存目录"));
    if (!choice.chosen)
        return;
    Label4->setText(choice.folder);
    CurParm.BookPram.WorkDir = choice.folder;
    IniFile(SettingsPath()).WriteString(u"system", u"dir", choice.folder);
}

void TFrameDirBox::SetPram()
{
    CurParm.BookPram.BookName = Edit2->text().trimmed();
    CurParm.BookPram.ZZName = Edit3->text().trimmed();
    CurParm.BookPram.WorkDir = Label4->text();
}
