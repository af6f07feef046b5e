#include "platform/base/dialogs.h"

#include "platform/base/dialogs_p.h"
#include "platform/base/runtime/thread.h"

#include <QAbstractButton>
#include <QDialog>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QString>

#include <iterator>

namespace platform {

namespace {

QString Q(const std::string &s) { return QString::fromStdString(s); }

/// Shows `dialog` application-modal and returns its result. On a cooperative thread the dialog
/// is shown without a nested event loop and only that thread waits; a nested loop on a fiber's
/// stack would let two threads' dialogs close only in reverse order. (Not open(): it makes a
/// dialog without a parent window-modal, and so it would block no window at all.) GUI code
/// waits in the dialog's own loop.
int RunModal(QDialog &dialog)
{
    dialog.setWindowModality(Qt::ApplicationModal);
    Thread *thread = CurrentThread();
    if (!thread)
        return dialog.exec();

    bool finished = false;
    int result = 0;
    QObject::connect(&dialog, &QDialog::finished, &dialog, [&, thread](int r) {
        result = r;
        finished = true;
        Scheduler::Wake(thread);
    });
    dialog.show();
    while (!finished)
        Scheduler::Block();
    return result;
}

/// What Qt's file dialogs show of an entry: an icon and a type told by its name and status alone.
/// Qt's own provider asks the MIME database, which reads the first bytes of any file whose name
/// does not tell its type, in every folder a dialog lists (the working folder, at first): the
/// catalogue and its side files among them, whose opening and closing would drop SQLite's locks.
class NameOnlyIconProvider : public QFileIconProvider
{
public:
    QIcon icon(IconType type) const override { return QFileIconProvider::icon(type); }
    QIcon icon(const QFileInfo &info) const override
    {
        return QFileIconProvider::icon(info.isDir() ? Folder : File);
    }
    QString type(const QFileInfo &info) const override
    {
        if (info.isDir())
            return QStringLiteral("Folder");
        const QString suffix = info.suffix();
        return suffix.isEmpty() ? QStringLiteral("File") : suffix + QStringLiteral(" File");
    }
};

class QtDialogs : public DialogProvider
{
public:
    void MsgBox(const std::string &text) override
    {
        QMessageBox box;
        box.setWindowTitle(QString());
        box.setText(Q(text));
        box.setStandardButtons(QMessageBox::Ok);
        RunModal(box);
    }

    Ref<FolderItem> SelectFolder(const std::string &prompt) override
    {
        NameOnlyIconProvider icons; // outlives the dialog
        QFileDialog dialog(nullptr, Q(prompt));
        dialog.setIconProvider(&icons);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        if (RunModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return nullptr;
        return FolderItem::FromNativePath(dialog.selectedFiles().front().toStdString());
    }

    Ref<FolderItem> GetSaveFolderItem(const SaveAsDialog &d) override
    {
        NameOnlyIconProvider icons; // outlives the dialog
        QFileDialog dialog;
        dialog.setIconProvider(&icons);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        if (!d.Title.empty())
            dialog.setWindowTitle(Q(d.Title));
        if (!d.PromptText.empty())
            dialog.setLabelText(QFileDialog::FileName, Q(d.PromptText));
        if (!d.ActionButtonCaption.empty())
            dialog.setLabelText(QFileDialog::Accept, Q(d.ActionButtonCaption));
        if (d.InitialFolder)
            dialog.setDirectory(Q(d.InitialFolder->NativePath()));
        dialog.selectFile(Q(d.SuggestedFileName));
        if (RunModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return nullptr;
        return FolderItem::FromNativePath(dialog.selectedFiles().front().toStdString());
    }

    DialogAnswer MessageDialog(const MessageDialogBox &d) override
    {
        QMessageBox box;
        box.setWindowTitle(Q(d.Title));
        box.setText(Q(d.Message));
        box.setInformativeText(Q(d.Explanation));
        static constexpr QMessageBox::Icon kIcons[]
            = { QMessageBox::NoIcon, QMessageBox::Information, QMessageBox::Warning,
                  QMessageBox::Question, QMessageBox::Critical };
        box.setIcon(
            d.Icon >= 0 && d.Icon < int(std::size(kIcons)) ? kIcons[d.Icon] : QMessageBox::NoIcon);
        auto add = [&](const MessageDialogButton &b, QMessageBox::ButtonRole role) {
            return b.Visible ? box.addButton(Q(b.Caption), role) : nullptr;
        };
        QPushButton *action = add(d.ActionButton, QMessageBox::AcceptRole);
        QPushButton *alternate = add(d.AlternateActionButton, QMessageBox::DestructiveRole);
        QPushButton *cancel = add(d.CancelButton, QMessageBox::RejectRole);
        if (action)
            box.setDefaultButton(action);
        if (cancel)
            box.setEscapeButton(cancel);
        RunModal(box);
        if (action && box.clickedButton() == action)
            return DialogAnswer::Action;
        if (alternate && box.clickedButton() == alternate)
            return DialogAnswer::AlternateAction;
        return DialogAnswer::Cancel;
    }
};

} // namespace

void detail::InstallQtDialogs() { SetDefaultDialogProvider(std::make_shared<QtDialogs>()); }

} // namespace platform
