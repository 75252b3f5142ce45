/*
 * Turns Qt's interface list into NetworkInterfaceInfo records, one per interface in Qt's order,
 * keeping only their IPv4 addresses. An empty list from Qt is treated as a failure.
 */
#include "shared/platform/system_network_interfaces.h"

#include "shared/services/errors.h"

#include <QNetworkInterface>

namespace orvanta {

QList<NetworkInterfaceInfo> SystemNetworkInterfaces::interfaces() const
{
    const QList<QNetworkInterface> all = QNetworkInterface::allInterfaces();
    if (all.isEmpty())
        throw Error(QStringLiteral("no network interfaces could be listed"));
    QList<NetworkInterfaceInfo> result;
    for (const QNetworkInterface &iface : all) {
        NetworkInterfaceInfo info;
        info.name = iface.name();
        info.index = iface.index();
        const auto flags = iface.flags();
        // An interface that is up but not running counts as down.
        info.isUp = flags.testFlag(QNetworkInterface::IsUp) && flags.testFlag(QNetworkInterface::IsRunning);
        info.isLoopback = flags.testFlag(QNetworkInterface::IsLoopBack);
        info.canMulticast = flags.testFlag(QNetworkInterface::CanMulticast);
        info.canBroadcast = flags.testFlag(QNetworkInterface::CanBroadcast);
        for (const QNetworkAddressEntry &entry : iface.addressEntries()) {
            // IPv6 entries are dropped; an interface with no IPv4 address keeps an empty list,
            // which MdnsSocket::open skips.
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol)
                info.ipv4Addresses.append(entry.ip());
        }
        result.append(info);
    }
    return result;
}

} // namespace orvanta
