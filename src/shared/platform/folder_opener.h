#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>

namespace orvanta {

// Shows a folder in the desktop's file manager.
class FolderOpener {
public:
    virtual ~FolderOpener() = default;
    // True when the file manager could be started on the folder.
    virtual QCoro::Task<bool> open(QString directory) = 0;
};

// "explorer <folder>" on Windows, "open" on macOS, "xdg-open" elsewhere; the folder is passed
// as one argument (no shell). Answers as soon as the program has returned (no when it could not
// start, crashed or, except explorer, ended with a non-zero code); a program still running after
// `settle` has the folder on screen and counts as yes (it is left running). Never blocks the
// event loop.
class SystemFolderOpener : public FolderOpener {
public:
    explicit SystemFolderOpener(std::chrono::milliseconds settle = std::chrono::seconds(20)) : m_settle(settle) {}
    QCoro::Task<bool> open(QString directory) override;

    // The same for any program (tests run small scripts in place of a file manager).
    QCoro::Task<bool> run(QString program, QStringList arguments, bool exitCodeCounts = true);

private:
    std::chrono::milliseconds m_settle;
};

} // namespace orvanta
