#pragma once

#include <QDateTime>
#include <QString>

namespace orvanta {

// A device seen by discovery. Entries are replaced, never changed.
struct DiscoveredDevice {
    QString deviceId;
    QString deviceName; // "Unknown" when the peer gave none
    QString platform;   // "unknown" when the peer gave none
    QString address;
    QDateTime lastSeen;

    bool operator==(const DiscoveredDevice &) const = default;
};

} // namespace orvanta
