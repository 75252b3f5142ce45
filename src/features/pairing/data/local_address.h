#pragma once

#include <QString>

#include <optional>

namespace orvanta {

class NetworkInterfaces;

// The local IPv4 address a QR pairing code carries: the first address, in the system's order,
// that is neither on a loopback interface nor link-local (169.254.x.x), passing over the
// hotspot range 192.168.137.x unless nothing else is found. nullopt when there is none or the
// interfaces cannot be listed (logged).
std::optional<QString> chooseLocalAddress(const NetworkInterfaces &interfaces);

} // namespace orvanta
