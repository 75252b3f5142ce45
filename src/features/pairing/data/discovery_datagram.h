#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace orvanta {

// What a DISCOVER or DISCOVER_RESPONSE datagram says about its sender. Optional members are
// absent when the datagram leaves them out.
struct DiscoveryDatagram {
    bool isDiscover = false; // DISCOVER (asks for a reply); otherwise DISCOVER_RESPONSE
    QString deviceId;
    std::optional<QString> deviceName;
    std::optional<QString> platform;
};

// Reads one datagram; nullopt when it is not a JSON object of one of the two types with a
// text deviceId, or when any of type, deviceId, deviceName and platform is not text.
std::optional<DiscoveryDatagram> parseDiscoveryDatagram(QByteArrayView data);

} // namespace orvanta
