#pragma once

#include <QString>

namespace orvanta {

// An open QR pairing session: 8 lower-case hex digits and a 44-character session key.
struct PendingPairing {
    QString sessionId;
    QString sessionKey;

    bool operator==(const PendingPairing &) const = default;
};

} // namespace orvanta
