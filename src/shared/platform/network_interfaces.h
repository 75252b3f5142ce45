#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

namespace orvanta {

// One network interface as the operating system lists it, with its IPv4 addresses in the
// system's order. The flags let mDNS pick the interfaces it can multicast on.
struct NetworkInterfaceInfo {
    QString name;
    int index = 0; // the system's interface index (0 when unknown)
    bool isUp = false;
    bool isLoopback = false;
    bool canMulticast = false;
    bool canBroadcast = false;
    QList<QHostAddress> ipv4Addresses;

    bool operator==(const NetworkInterfaceInfo &) const = default;
};

// Lists the machine's network interfaces (platform adapter). Used on the event-loop thread.
class NetworkInterfaces {
public:
    virtual ~NetworkInterfaces() = default;

    // Interfaces in the order the system lists them. Throws Error when they cannot be listed.
    virtual QList<NetworkInterfaceInfo> interfaces() const = 0;
};

} // namespace orvanta
