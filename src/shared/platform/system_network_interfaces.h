#pragma once

#include "shared/platform/network_interfaces.h"

namespace orvanta {

// NetworkInterfaces over QNetworkInterface. Stateless; every call asks the system again.
class SystemNetworkInterfaces : public NetworkInterfaces {
public:
    QList<NetworkInterfaceInfo> interfaces() const override;
};

} // namespace orvanta
