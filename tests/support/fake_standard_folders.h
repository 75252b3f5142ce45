#pragma once

#include "shared/platform/standard_folders.h"

namespace orvanta::test {

// StandardFolders with settable paths (tests point them into a temporary folder).
class FakeStandardFolders : public StandardFolders {
public:
    QString appData() override { return appDataPath; }
    QString downloads() override { return downloadsPath; }
    QString documents() override { return documentsPath; }
    QString temp() override { return tempPath; }
    QString home() override { return homePath; }

    QString appDataPath;
    QString downloadsPath;
    QString documentsPath;
    QString tempPath;
    QString homePath;
};

} // namespace orvanta::test
