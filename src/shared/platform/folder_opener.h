#pragma once

#include <QCoroTask>
#include <QString>

namespace orvanta {

// Shows a folder in the desktop's file manager.
class FolderOpener {
public:
    virtual ~FolderOpener() = default;
    // True when the file manager could be started on the folder.
    virtual QCoro::Task<bool> open(QString directory) = 0;
};

// "explorer <folder>" on Windows, "open" on macOS, "xdg-open" elsewhere; the folder is passed
// as one argument (no shell). Waits for the program to return.
class SystemFolderOpener : public FolderOpener {
public:
    QCoro::Task<bool> open(QString directory) override;
};

} // namespace orvanta
