/*
 * Picks the IPv4 address to advertise by walking the interfaces in order. It skips loopback
 * interfaces and link-local addresses, and keeps the first 192.168.137.x address only as a
 * fallback.
 */
#include "features/pairing/data/local_address.h"

#include "shared/platform/network_interfaces.h"
#include "shared/services/errors.h"

namespace orvanta {

std::optional<QString> chooseLocalAddress(const NetworkInterfaces &interfaces)
{
    QList<NetworkInterfaceInfo> all;
    try {
        all = interfaces.interfaces();
    } catch (const std::exception &e) {
        logFailure(lcDiscovery(), "ローカルIPアドレスの取得に失敗しました: ", e);
        // A listing failure is logged and reported as no address rather than thrown to the caller.
        return std::nullopt;
    }
    std::optional<QString> fallback;
    for (const NetworkInterfaceInfo &iface : all) {
        if (iface.isLoopback)
            continue;
        for (const QHostAddress &address : iface.ipv4Addresses) {
            const QString text = address.toString();
            if (text.startsWith(QLatin1String("169.254.")))
                continue;
            // Windows' mobile-hotspot network: a phone on the main network cannot reach it.
            if (text.startsWith(QLatin1String("192.168.137."))) {
                if (!fallback)
                    fallback = text;
                continue;
            }
            // The first address that passes every filter wins at once, ahead of any fallback seen
            // before it.
            return text;
        }
    }
    return fallback;
}

} // namespace orvanta
