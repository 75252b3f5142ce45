#pragma once

#include "shared/platform/standard_folders.h"

namespace orvanta {

// StandardFolders from QStandardPaths and QDir. appData() needs the application name to be
// set on the application object first.
class SystemStandardFolders : public StandardFolders {
public:
    QString appData() override;
    QString downloads() override;
    QString documents() override;
    QString temp() override;
    QString home() override;
};

} // namespace orvanta
