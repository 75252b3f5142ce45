#pragma once

// A small tmpfs mounted on a folder for the life of the guard, so that a test can fill a disk
// for real. Needs root (Linux); elsewhere, or when the mount is refused, `problem()` says why
// and the test skips.

#include <QDir>
#include <QFile>
#include <QString>

#ifdef Q_OS_LINUX
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace orvanta::test {

class TmpfsMount {
public:
    TmpfsMount(const QString &path, qint64 bytes) : m_path(path)
    {
        QDir().mkpath(path);
#ifdef Q_OS_LINUX
        if (geteuid() != 0) {
            m_problem = QStringLiteral("needs root to mount a tmpfs");
            return;
        }
        const QByteArray options = "size=" + QByteArray::number(bytes);
        if (::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) != 0) {
            m_problem = QStringLiteral("tmpfs mount refused: ") + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        m_mounted = true;
#else
        Q_UNUSED(bytes);
        m_problem = QStringLiteral("tmpfs mounts exist only on Linux");
#endif
    }
    ~TmpfsMount()
    {
#ifdef Q_OS_LINUX
        // Detached: files the code under test still holds open stay usable until closed.
        if (m_mounted)
            ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
#endif
    }
    TmpfsMount(const TmpfsMount &) = delete;
    TmpfsMount &operator=(const TmpfsMount &) = delete;

    bool mounted() const { return m_mounted; }
    const QString &problem() const { return m_problem; }

private:
    QString m_path;
    QString m_problem;
    bool m_mounted = false;
};

} // namespace orvanta::test
