/*
 * Picks where a file chooser opens and which folder to remember afterwards. The start folder is
 * the remembered one if it exists as an absolute directory, else the pictures folder, else home.
 */
#include "shared/platform/file_chooser.h"

#include <QDir>
#include <QFileInfo>

namespace orvanta {
namespace {

bool isFolder(const QString &path)
{
    // Relative or missing paths fail, so a stale remembered value falls through to the next
    // choice.
    return !path.isEmpty() && QDir::isAbsolutePath(path) && QFileInfo(path).isDir();
}

} // namespace

QString chooserStartFolder(const QString &remembered, const QString &pictures, const QString &home)
{
    if (isFolder(remembered))
        return QDir::cleanPath(remembered);
    if (isFolder(pictures))
        return QDir::cleanPath(pictures);
    return QDir::cleanPath(home);
}

QString chooserFolderToRemember(const QStringList &chosen)
{
    if (chosen.isEmpty() || chosen.first().isEmpty())
        return QString();
    // The first chosen file's parent is remembered; for example "/a/b/c.png" gives "/a/b".
    return QFileInfo(QDir::cleanPath(chosen.first())).absolutePath();
}

} // namespace orvanta
