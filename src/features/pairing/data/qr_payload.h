#pragma once

#include "shared/services/wire_protocol.h"

#include <QByteArray>
#include <QString>

#include <optional>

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
    // Reads that text back; none when it is not a JSON object with text `deviceId`, `ip`,
    // `sessionId` and `sessionKey` and a `port` from 1 to 65535 (the other members may be missing).
    static std::optional<QrPayload> decode(const QByteArray &text);

    bool operator==(const QrPayload &) const = default;
};

} // namespace orvanta
