#pragma once

#include "shared/platform/network_interfaces.h"
#include "shared/services/errors.h"

#include <optional>

namespace orvanta::test {

// NetworkInterfaces with a settable list and a settable failure.
class FakeNetworkInterfaces : public NetworkInterfaces {
public:
    QList<NetworkInterfaceInfo> list;
    std::optional<QString> failure; // when set, interfaces() throws Error(*failure)
    mutable int calls = 0;

    QList<NetworkInterfaceInfo> interfaces() const override
    {
        ++calls;
        if (failure)
            throw Error(*failure);
        return list;
    }

    // An interface that is up, can multicast and broadcast, with the given addresses.
    static NetworkInterfaceInfo iface(const QString &name, const QStringList &addresses, bool loopback = false,
                                      int index = 0)
    {
        NetworkInterfaceInfo info;
        info.name = name;
        info.index = index;
        info.isUp = true;
        info.isLoopback = loopback;
        info.canMulticast = true;
        info.canBroadcast = !loopback;
        for (const QString &a : addresses)
            info.ipv4Addresses.append(QHostAddress(a));
        return info;
    }
};

} // namespace orvanta::test
