/*
 * Returns this machine's name, fully qualified where it can: on Windows the DNS fully qualified
 * computer name, elsewhere the host name with the local DNS domain appended when the name has no
 * dot.
 */
#include "shared/platform/system_computer_name.h"

#include "shared/services/errors.h"

#include <QHostInfo>

#if defined(Q_OS_WIN)
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <unistd.h>
#endif

namespace orvanta {

QString SystemComputerName::name()
{
#if defined(Q_OS_WIN)
    DWORD size = 0;
    // The first call has no buffer and only reports the size needed, counting the terminating
    // null.
    GetComputerNameExW(ComputerNameDnsFullyQualified, nullptr, &size);
    std::wstring buffer(size, L'\0');
    if (size == 0 || !GetComputerNameExW(ComputerNameDnsFullyQualified, buffer.data(), &size))
        throw Error(QStringLiteral("GetComputerNameExW failed (error %1)").arg(GetLastError()));
    // After the second call, size holds the length without the null, so the string is trimmed to
    // it.
    buffer.resize(size);
    return QString::fromStdWString(buffer);
#else
    char host[256] = {};
    // Passing one byte less than the buffer keeps a terminating zero even when the name is cut.
    if (::gethostname(host, sizeof host - 1) != 0)
        throw Error(QStringLiteral("gethostname failed: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    QString name = QString::fromLocal8Bit(host);
    // A short host name is completed with the DNS domain, when the system has one.
    const QString domain = QHostInfo::localDomainName();
    if (!name.isEmpty() && !name.contains(QLatin1Char('.')) && !domain.isEmpty())
        name += QLatin1Char('.') + domain;
    return name;
#endif
}

} // namespace orvanta
