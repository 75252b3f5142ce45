#pragma once

#include "shared/platform/network_interfaces.h"

namespace orvanta {

// A fixed interface list given on the command line (tests, network namespaces): one interface
// per address, up, not loopback (so that discovery sweeps its /24 and a QR code names it).
class FixedNetworkInterfaces : public NetworkInterfaces {
public:
    explicit FixedNetworkInterfaces(QList<QHostAddress> addresses);

    QList<NetworkInterfaceInfo> interfaces() const override { return m_interfaces; }

private:
    QList<NetworkInterfaceInfo> m_interfaces;
};

} // namespace orvanta
