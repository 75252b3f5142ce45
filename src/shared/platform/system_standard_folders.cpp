/*
 * Answers each folder from Qt, converted to the platform's native separators (backslashes on
 * Windows); writableLocation gives an empty string when Qt knows no such folder.
 */
#include "shared/platform/system_standard_folders.h"

#include <QDir>
#include <QStandardPaths>

namespace orvanta {

QString SystemStandardFolders::appData()
{
    // The AppDataLocation path is built from the organization and application names set on the
    // application.
    return QDir::toNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
}

QString SystemStandardFolders::downloads()
{
    return QDir::toNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
}

QString SystemStandardFolders::documents()
{
    return QDir::toNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
}

QString SystemStandardFolders::temp()
{
    return QDir::toNativeSeparators(QDir::tempPath());
}

QString SystemStandardFolders::home()
{
    return QDir::toNativeSeparators(QDir::homePath());
}

} // namespace orvanta
