#pragma once

#include "shared/services/wire_protocol.h"

#include <QDateTime>
#include <QString>

#include <memory>

namespace orvanta {

// A paired device as stored in the "devices" box (record type 0). The store hands out one
// shared instance per key: a change to a field (the address, when discovery sees the device
// elsewhere) is seen by every reader and reaches the disk with the next save.
struct Device {
    QString deviceId;
    QString deviceName;
    QString platform;
    QString address;
    int port = wire::kLinkPort;
    QString sessionKey;
    QDateTime pairedAt;

    bool operator==(const Device &) const = default;
};

using DevicePtr = std::shared_ptr<Device>;

} // namespace orvanta
