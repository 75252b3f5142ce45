#pragma once

// Asking the user for files or folders to send, through the desktop's own dialog where it has
// one. The dialog opens in the folder the user last chose from, else in Pictures, else at home.

#include <QCoroTask>
#include <QString>
#include <QStringList>

namespace orvanta {

// Opens a file or folder dialog and answers the user's choice as absolute local paths, in the
// dialog's order; empty when the user cancelled. The dialog never blocks the event loop: it is
// modal to the window that has the focus while everything else keeps running. A request made
// while a dialog is already open brings that one forward and answers empty. Event loop's thread.
class FileChooser {
public:
    virtual ~FileChooser() = default;
    // Existing files of any type, several allowed.
    virtual QCoro::Task<QStringList> chooseFiles(QString title) = 0;
    // Existing folders; several when `several` and the dialog allows it, else one.
    virtual QCoro::Task<QStringList> chooseFolders(QString title, bool several) = 0;
};

// The folder a dialog opens in: `remembered` while it is still a folder, else `pictures` when
// it is one, else `home`. Never the process's working folder.
QString chooserStartFolder(const QString &remembered, const QString &pictures, const QString &home);

// The folder to remember after a choice: the folder that holds the first chosen file or folder
// (so the next dialog shows it and its neighbours); empty for an empty choice.
QString chooserFolderToRemember(const QStringList &chosen);

} // namespace orvanta
