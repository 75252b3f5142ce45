/*
 * Builds one interface per given address, in the given order, each up and able to multicast and
 * broadcast, named fixed0, fixed1 and so on.
 */
#include "shared/platform/fixed_network_interfaces.h"

namespace orvanta {

FixedNetworkInterfaces::FixedNetworkInterfaces(QList<QHostAddress> addresses)
{
    for (const QHostAddress &address : addresses) {
        NetworkInterfaceInfo info;
        info.name = QStringLiteral("fixed%1").arg(m_interfaces.size());
        info.isUp = true;
        info.canMulticast = true;
        info.canBroadcast = true;
        info.ipv4Addresses = {address};
        m_interfaces.append(info);
    }
}

} // namespace orvanta
