#pragma once

#include "shared/services/wire_protocol.h"

#include <QByteArray>
#include <QString>

namespace orvanta {

// What a pairing QR code carries: enough for a phone to open a link to this device and name
// the one-time session whose key seals it.
struct QrPayload {
    QString deviceId;
    QString deviceName;
    QString platform;
    QString ip;
    int port = wire::kLinkPort;
    QString sessionId;
    QString sessionKey;
    QString appVersion;

    // One line of compact JSON, members in the order above, `port` as a number and non-ASCII
    // text kept as UTF-8. This text, unchanged, is the QR code's content.
    QByteArray encode() const;

    bool operator==(const QrPayload &) const = default;
};

} // namespace orvanta
