#pragma once

#include "shared/platform/folder_opener.h"

namespace orvanta {

// Opens the save folder in the desktop's file manager, for the receive prompt, the transfer
// screen and the settings screen.
class SaveFolderOpener {
public:
    explicit SaveFolderOpener(FolderOpener &opener) : m_opener(opener) {}
    // Yes when the file manager could be started on the folder; no on any failure.
    QCoro::Task<bool> open(QString directory);

private:
    FolderOpener &m_opener;
};

} // namespace orvanta
