#pragma once

// Makes a file or folder unreadable for the code under test, also when the tests run as root:
// there the permission bits do not count, so the calling thread gives up its file-access
// override while the guard lives (threads it starts meanwhile inherit that).

#include <QFile>
#include <QString>

#ifdef Q_OS_LINUX
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif
#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace orvanta::test {

class UnreadableGuard {
public:
    explicit UnreadableGuard(QString path) : m_path(std::move(path))
    {
        m_permissions = QFile::permissions(m_path);
        QFile::setPermissions(m_path, QFileDevice::Permissions());
#ifdef Q_OS_LINUX
        m_header = {_LINUX_CAPABILITY_VERSION_3, 0};
        if (syscall(SYS_capget, &m_header, m_saved) == 0) {
            __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
            reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
            m_dropped = syscall(SYS_capset, &m_header, reduced) == 0;
        }
#endif
    }
    ~UnreadableGuard()
    {
#ifdef Q_OS_LINUX
        if (m_dropped)
            syscall(SYS_capset, &m_header, m_saved);
#endif
        QFile::setPermissions(m_path, m_permissions);
    }
    // False when this platform still lets the test read the path (the test then skips).
    bool works() const
    {
#ifdef Q_OS_UNIX
        // (access() would answer for the real user id, which is still root.)
        const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY);
        if (fd >= 0)
            ::close(fd);
        return fd < 0;
#else
        return false; // permission bits do not lock a file here
#endif
    }

private:
    QString m_path;
    QFileDevice::Permissions m_permissions;
#ifdef Q_OS_LINUX
    __user_cap_header_struct m_header{};
    __user_cap_data_struct m_saved[2]{};
    bool m_dropped = false;
#endif
};

} // namespace orvanta::test
