#pragma once

#include "shared/models/device.h"
#include "shared/models/discovered_device.h"
#include "shared/models/pending_pairing.h"
#include "shared/services/async.h"
#include "shared/services/connection_service.h"

#include <QHash>
#include <QObject>

#include <boost/json.hpp>

#include <functional>
#include <optional>
#include <type_traits>

namespace orvanta {

class CryptoService;
class DeviceIdentity;

// How the PIN pairing handshake asks the local user to approve a request: with the SAS code,
// the peer's name and `ended`, which completes once the answer is no longer waited for: when the
// request's link closes first (the requester cancelled or gave up, or the link dropped), and
// otherwise right after the answer. A hook that shows a question withdraws it then. A callable
// of the first two arguments only serves where the question cannot be withdrawn.
class PinPairingHook {
public:
    using Ask = std::function<QCoro::Task<bool>(QString sasCode, QString deviceName, OneShot<Unit> ended)>;

    PinPairingHook() = default;
    template<typename F>
        requires std::is_invocable_r_v<QCoro::Task<bool>, F &, QString, QString, OneShot<Unit>>
    PinPairingHook(F ask) : m_ask(std::move(ask))
    {
    }
    template<typename F>
        requires(!std::is_invocable_v<F &, QString, QString, OneShot<Unit>>
                 && std::is_invocable_r_v<QCoro::Task<bool>, F &, QString, QString>)
    PinPairingHook(F ask)
        : m_ask([ask = std::move(ask)](QString sasCode, QString deviceName, OneShot<Unit>) mutable {
              return ask(std::move(sasCode), std::move(deviceName));
          })
    {
    }

    explicit operator bool() const { return bool(m_ask); }
    QCoro::Task<bool> operator()(QString sasCode, QString deviceName, OneShot<Unit> ended) const
    {
        return m_ask(std::move(sasCode), std::move(deviceName), std::move(ended));
    }

private:
    Ask m_ask;
};

// The pairing handshakes, both sides, on the connection service's links: accepting a phone that
// names an open QR session (HELLO mode "pair", or no mode) and a PIN request the local user
// approves (mode "pair-pin"); connecting as PIN pairing's requester and as a phone that scanned
// a QR code. Keeps the open QR sessions. Installs its two HELLO modes with the connection service
// when made and removes them when destroyed. The crypto service, the identity and the
// connection service must outlive it; event-loop thread only.
class PairingHandshakes : public QObject {
    Q_OBJECT
public:
    PairingHandshakes(CryptoService &crypto, DeviceIdentity &identity, ConnectionService &connection,
                      QObject *parent = nullptr);
    ~PairingHandshakes() override;

    // Stores an open QR session under its id (replacing one of the same id) and returns it.
    PendingPairing registerPending(PendingPairing pending);
    // Removes and returns that session, or nothing.
    std::optional<PendingPairing> unregisterPending(const QString &sessionId);

    // Connecting side of PIN pairing: `onCode` gets the six-digit code once; `cancelled`
    // completing ends the wait for the other user's approval. Null on any failure.
    QCoro::Task<DevicePtr> pairWithPin(DiscoveredDevice device, OneShot<Unit> cancelled,
                                       std::function<void(QString)> onCode);
    // Connecting side of QR pairing, as a phone that scanned `device`'s code: names the session
    // in a plain HELLO of mode "pair" and waits for the sealed PAIR_ACCEPT. Null on any failure.
    QCoro::Task<DevicePtr> pairWithQr(DiscoveredDevice device, quint16 port, QString sessionId, QString sessionKey);

    // Installed at start-up: asks the local user to approve a PIN pairing. The handshake stops
    // waiting for the answer when the link closes; an answer given after that pairs nothing.
    // One question at a time: a request that arrives while one is open is refused at once.
    PinPairingHook onPinPairingRequest;

private:
    using LinkPtr = ConnectionService::LinkPtr;

    QCoro::Task<void> acceptQrPairing(ConnectionService::AcceptedLink accepted);
    QCoro::Task<void> acceptPinPairing(ConnectionService::AcceptedLink accepted);
    QCoro::Task<void> pinExchange(LinkPtr link, DiscoveredDevice device, OneShot<Unit> cancelled,
                                  std::function<void(QString)> onCode, DevicePtr *paired);
    QCoro::Task<void> qrExchange(LinkPtr link, DiscoveredDevice device, QString sessionId, QString sessionKey,
                                 DevicePtr *paired);

    boost::json::object pairAccept() const;
    DevicePtr makeDevice(const QString &deviceId, const QString &name, const QString &platform,
                         const QString &address, const QString &sessionKey) const;

    CryptoService &m_crypto;
    DeviceIdentity &m_identity;
    ConnectionService &m_connection;
    QHash<QString, PendingPairing> m_pendingPairings;
    // A PIN approval question is open; requests refused while it is (logged once per question).
    bool m_pinQuestionOpen = false;
    int m_pinRefusals = 0;
};

} // namespace orvanta
