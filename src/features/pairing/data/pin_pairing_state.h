#pragma once

#include <QString>

#include <optional>

namespace orvanta {

enum class PinPairingPhase { connecting, awaitingApproval, success, failed };

// One step of a PIN pairing attempt started here, as the dialog shows it.
struct PinPairingState {
    PinPairingPhase phase = PinPairingPhase::connecting;
    // The six-digit code; present only while awaiting the other user's approval.
    std::optional<QString> code;

    bool operator==(const PinPairingState &) const = default;
};

} // namespace orvanta
