/*
 * Builds QR pairing sessions and runs PIN pairing attempts on top of the handshakes object. A QR
 * session gets a local address, a fresh session key and a short id, is registered as pending with
 * the handshakes, and returns the data the code shows; cancel withdraws it. A PIN attempt runs
 * detached and reports through a shared stream of states, while the returned cancel function
 * completes the one-shot that the handshake watches.
 */
#include "features/pairing/data/pairing_service.h"
#include "shared/services/log.h"

#include "features/pairing/data/local_address.h"
#include "features/pairing/data/pairing_handshakes.h"
#include "shared/platform/platform_word.h"
#include "shared/services/async.h"
#include "shared/services/crypto_service.h"
#include "shared/services/device_identity.h"

#include <QPointer>
#include <QUuid>

namespace orvanta {

PairingService::PairingService(CryptoService &crypto, PairingHandshakes &handshakes, DeviceIdentity &identity,
                               NetworkInterfaces &interfaces, PairingServiceOptions options)
    : m_crypto(crypto), m_handshakes(handshakes), m_identity(identity), m_interfaces(interfaces),
      m_options(options)
{
}

QCoro::Task<std::optional<QrPayload>> PairingService::createPairingSession()
{
    const std::optional<QString> address = chooseLocalAddress(m_interfaces);
    // With no usable local address, nothing is registered and no payload is returned.
    if (!address)
        co_return std::nullopt;
    const QString sessionKey = m_crypto.generateSessionKey();
    // The first eight characters of a random UUID, for example "3f2a9c1d".
    const QString sessionId = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    m_handshakes.registerPending(PendingPairing{sessionId, sessionKey});
    co_return QrPayload{m_identity.deviceId(), m_identity.deviceName(), platformWord(), *address,
                        int(m_options.port), sessionId, sessionKey, appVersion()};
}

void PairingService::cancel(const QString &sessionId)
{
    // An unknown or already used id leaves the sessions as they were.
    m_handshakes.unregisterPending(sessionId);
}

PinPairing PairingService::startPinPairing(const DiscoveredDevice &device)
{
    auto states = std::make_shared<PinPairingStream>();
    OneShot<Unit> cancelled;
    // Put before the attempt starts, so a reader always sees connecting first.
    states->put(PinPairingState{PinPairingPhase::connecting, std::nullopt});

    // The attempt holds the stream until pairWithPin yields; the handshakes outlive it.
    spawn([](PairingHandshakes *handshakes, DiscoveredDevice target, OneShot<Unit> cancelSignal,
             std::shared_ptr<PinPairingStream> stream) -> QCoro::Task<void> {
        DevicePtr paired;
        // A named local: g++ 12 destroys a temporary made inside a co_await expression twice.
        std::function<void(QString)> onCode = [stream](QString code) {
            stream->put(PinPairingState{PinPairingPhase::awaitingApproval, code});
        };
        try {
            paired = co_await handshakes->pairWithPin(target, cancelSignal, onCode);
        } catch (const std::exception &e) {
            logFailure(lcPairing(), "PINペアリングに失敗しました: ", e);
            paired = nullptr;
        }
        // Every attempt ends with one final state and then closes the stream, whether it returned
        // null or threw.
        stream->put(PinPairingState{paired ? PinPairingPhase::success : PinPairingPhase::failed, std::nullopt});
        stream->close();
    }(&m_handshakes, device, cancelled, states));

    // Completing the shared one-shot fails the wait for the peer's approval at once.
    return PinPairing{states, [cancelled]() mutable { cancelled.complete(); }};
}

} // namespace orvanta
