#pragma once

#include "features/pairing/data/pin_pairing_stream.h"
#include "features/pairing/data/qr_payload.h"
#include "shared/services/wire_protocol.h"
#include "shared/models/discovered_device.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace orvanta {

class CryptoService;
class DeviceIdentity;
class NetworkInterfaces;
class PairingHandshakes;

struct PairingServiceOptions {
    // The port a QR code names: the connection service's listener.
    quint16 port = wire::kLinkPort;
};

// A PIN pairing attempt as its dialog sees it: the stream of its states and the cancel action
// (idempotent; harmless after the attempt has ended).
struct PinPairing {
    std::shared_ptr<PinPairingStream> states;
    std::function<void()> cancel;
};

// Starts the two ways of pairing: a one-time QR session registered with the pairing handshakes,
// and a PIN pairing with a discovered device. Keeps no state of its own: open QR sessions live
// in the handshakes' table. The collaborators must outlive it; event-loop thread only.
class PairingService {
public:
    PairingService(CryptoService &crypto, PairingHandshakes &handshakes, DeviceIdentity &identity,
                   NetworkInterfaces &interfaces, PairingServiceOptions options = {});

    // A new registered session and the payload for its code; nullopt (nothing registered) when
    // this device has no usable local IPv4 address.
    QCoro::Task<std::optional<QrPayload>> createPairingSession();
    // Removes that open session; an unknown id is ignored.
    void cancel(const QString &sessionId);
    // Starts PIN pairing with `device` and returns at once; the stream's first value is
    // `connecting`, its last `success` or `failed`.
    PinPairing startPinPairing(const DiscoveredDevice &device);

private:
    CryptoService &m_crypto;
    PairingHandshakes &m_handshakes;
    DeviceIdentity &m_identity;
    NetworkInterfaces &m_interfaces;
    PairingServiceOptions m_options;
};

} // namespace orvanta
