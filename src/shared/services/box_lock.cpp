#include "shared/services/box_lock.h"

#include <QDir>
#include <QFile>

#if defined(Q_OS_WIN)
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orvanta {

namespace {
StoreInUseError inUse(const QString &path)
{
    return StoreInUseError(QStringLiteral("ストアは起動中の別の Orvanta が使用中です（ロック: %1）")
                               .arg(QDir::toNativeSeparators(path)));
}
} // namespace

#if defined(Q_OS_WIN)

std::unique_ptr<BoxLock> BoxLock::acquire(const QString &path)
{
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    HANDLE h = CreateFileW(native.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_SHARING_VIOLATION)
            throw inUse(path);
        throw Error(QStringLiteral("cannot open the lock file %1 (error %2)").arg(path).arg(GetLastError()));
    }
    OVERLAPPED whole = {};
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
        CloseHandle(h);
        throw inUse(path);
    }
    return std::unique_ptr<BoxLock>(new BoxLock(path, reinterpret_cast<qintptr>(h)));
}

BoxLock::~BoxLock()
{
    // Deleted while still locked, so no other open can slip in between.
    DeleteFileW(QDir::toNativeSeparators(m_path).toStdWString().c_str());
    CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}

#else

std::unique_ptr<BoxLock> BoxLock::acquire(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    // flock belongs to the open file description, so a second open in this process conflicts
    // as well as another process. A holder that deletes the file on close may do so between
    // our open and our lock: then the locked file is no longer the one at `path`; try again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            throw Error(QStringLiteral("cannot open the lock file %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            ::close(fd);
            if (err == EWOULDBLOCK)
                throw inUse(path);
            throw Error(QStringLiteral("cannot lock %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(err))));
        }
        struct stat held = {};
        struct stat named = {};
        if (::fstat(fd, &held) == 0 && ::stat(native.constData(), &named) == 0 && held.st_ino == named.st_ino
            && held.st_dev == named.st_dev)
            return std::unique_ptr<BoxLock>(new BoxLock(path, fd));
        ::close(fd);
    }
    throw inUse(path);
}

BoxLock::~BoxLock()
{
    // Unlinked while still locked, so no other open can take a lock on the old file.
    ::unlink(QFile::encodeName(m_path).constData());
    ::close(int(m_handle));
}

#endif

} // namespace orvanta
