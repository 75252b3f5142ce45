/*
 * Chooses where the control socket lives and decides who may connect to it. controlSocketLocation
 * builds a name from the data folder and places it in a folder that checkPrivateFolder has found
 * owned by this user and closed to everyone else. On a new connection, localPeerUid reports the
 * peer's user where the platform can tell it, and controlPeerAllowed compares it with
 * currentUserId.
 */
#include "app/control/control_socket.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orvanta {

QString checkPrivateFolder(const QString &path, unsigned uid, bool create)
{
#ifdef Q_OS_UNIX
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    // lstat does not follow links, so a link to a folder fails the S_ISDIR check below.
    if (::lstat(native.constData(), &info) != 0) {
        if (errno != ENOENT || !create)
            return QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        // EEXIST is tolerated because another process may create the folder first; the lstat after
        // it checks the folder whoever made it.
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            return QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        if (::lstat(native.constData(), &info) != 0)
            return QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("%1 is not a folder").arg(path);
    if (info.st_uid != uid)
        return QStringLiteral("%1 belongs to user %2, not to user %3").arg(path).arg(info.st_uid).arg(uid);
    // Any group or other bit refuses the folder: mode 0755 leaves 0055, which is reported as "mode
    // 755".
    if ((info.st_mode & 077) != 0)
        return QStringLiteral("%1 is open to other users (mode %2)").arg(path).arg(info.st_mode & 0777, 3, 8, QLatin1Char('0'));
    return QString();
#else
    Q_UNUSED(uid);
    if (create)
        QDir().mkpath(path);
    return QFileInfo(path).isDir() ? QString() : QStringLiteral("%1 is not a folder").arg(path);
#endif
}

ControlSocketLocation controlSocketLocation(const QString &dataFolder, const QString &overridePath)
{
    if (!overridePath.isEmpty())
        return {overridePath, QString()};
    QString name = QStringLiteral("orvanta-control");
    if (!dataFolder.isEmpty()) {
        // The key is the absolute, cleaned path, so "data/" and "./data" give the same name; 16
        // hex digits of the SHA-256 are kept.
        const QByteArray key = QDir::cleanPath(QFileInfo(dataFolder).absoluteFilePath()).toUtf8();
        name += QLatin1Char('-') + QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(16));
    }
#ifdef Q_OS_UNIX
    const unsigned uid = currentUserId();
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // The runtime folder is only checked, never created; if it is missing or fails the check, the
    // /tmp folder is used.
    if (!runtime.isEmpty() && checkPrivateFolder(runtime, uid, false).isEmpty())
        return {runtime + QLatin1Char('/') + name, QString()};
    const QString folder = QStringLiteral("/tmp/orvanta-%1").arg(uid);
    const QString refused = checkPrivateFolder(folder, uid, true);
    // When the fallback folder cannot be made or fails the check, no path is returned, only the
    // reason.
    if (!refused.isEmpty())
        return {QString(), refused};
    return {folder + QLatin1Char('/') + name, QString()};
#else
    // Named pipes: the name alone, per user.
    return {name + QLatin1Char('-') + qEnvironmentVariable("USERNAME"), QString()};
#endif
}

std::optional<unsigned> localPeerUid(qintptr socketDescriptor)
{
#if defined(Q_OS_LINUX)
    struct ucred credentials {};
    socklen_t size = sizeof(credentials);
    // Asks the kernel for the credentials of the process at the other end of the socket.
    if (::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return std::nullopt;
    return unsigned(credentials.uid);
#else
    Q_UNUSED(socketDescriptor);
    return std::nullopt;
#endif
}

bool controlPeerAllowed(std::optional<unsigned> peerUid, unsigned ownUid)
{
#if defined(Q_OS_LINUX)
    // Linux refuses a peer whose uid is unknown; other platforms let it through and rely on the
    // folder's mode.
    return peerUid && *peerUid == ownUid;
#else
    return !peerUid || *peerUid == ownUid;
#endif
}

unsigned currentUserId()
{
#ifdef Q_OS_UNIX
    // The effective uid, the one the folder and peer checks compare against.
    return unsigned(::geteuid());
#else
    return 0;
#endif
}

} // namespace orvanta
