#pragma once

#include "shared/services/wire_protocol.h"

#include <QDateTime>
#include <QList>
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

// The name to show for `device` among `all` paired devices: its name, and when another device
// has the same name, its address (or the start of its id, when the address does not tell them
// apart either) beside it.
inline QString deviceLabel(const Device &device, const QList<DevicePtr> &all)
{
    bool namesake = false;
    bool sameAddress = device.address.isEmpty();
    for (const DevicePtr &other : all) {
        if (!other || other->deviceId == device.deviceId || other->deviceName != device.deviceName)
            continue;
        namesake = true;
        sameAddress = sameAddress || other->address == device.address;
    }
    if (!namesake)
        return device.deviceName;
    return QStringLiteral("%1（%2）").arg(device.deviceName, sameAddress ? device.deviceId.left(8) : device.address);
}

} // namespace orvanta
