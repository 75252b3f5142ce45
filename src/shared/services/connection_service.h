#pragma once

#include "shared/models/device.h"
#include "shared/models/discovered_device.h"
#include "shared/models/pending_pairing.h"
#include "shared/services/async.h"
#include "shared/services/message_router.h"
#include "shared/services/peer_connection.h"
#include "shared/services/wire_protocol.h"

#include <QHash>
#include <QHostAddress>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTcpServer>
#include <QTimer>

#include <boost/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace orvanta {

class CryptoService;
class DeviceIdentity;

// One message received on a registered link, tagged with the link's device id (for consumers
// that keep a message beyond its delivery).
struct PeerMessage {
    QString deviceId;
    boost::json::object data;
};

// How the connection service asks the local user to approve a PIN pairing: with the SAS code,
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

struct ConnectionServiceOptions {
    QHostAddress listenAddress = QHostAddress::AnyIPv4;
    quint16 port = wire::kLinkPort;
    // Port of the peer's listener for outgoing links. Unset: PIN pairing connects to wire::kLinkPort and
    // a reconnection to the stored device's port. Set (tests): every outgoing link uses it.
    std::optional<quint16> peerPort;
    // Source address of outgoing links; null lets the system choose (tests bind 127.0.0.x so
    // that the peer sees each instance at its own address).
    QHostAddress outgoingAddress;

    std::chrono::milliseconds helloLimit{10000};        // accepting side: the peer's HELLO
    // Accepting side: the whole handshake, apart from the local user's PIN approval, which has
    // approvalLimit (the requester gives up by then).
    std::chrono::milliseconds handshakeLimit{wire::kHandshakeLimit};
    // Accepted links in handshake at once; further ones are closed at accept.
    int maxHandshakes = wire::kMaxHandshakes;
    // Out of descriptors: accepting pauses this long instead of spinning on the listener.
    std::chrono::milliseconds acceptPause{1000};
    std::chrono::milliseconds confirmLimit{30000};      // accepting side, PIN: PAIR_CONFIRM
    std::chrono::milliseconds pinConnectLimit{8000};    // connecting side, PIN: TCP connect
    std::chrono::milliseconds plainReplyLimit{10000};   // connecting side, PIN: PAIR_PUBKEY
    std::chrono::milliseconds approvalLimit{90000};     // connecting side, PIN: PAIR_ACCEPT
    std::chrono::milliseconds reconnectConnectLimit{5000};
    std::chrono::milliseconds challengeLimit{8000};     // connecting side: RECONNECT_CHALLENGE
    std::chrono::milliseconds answerLimit{8000};        // accepting side: RECONNECT_ACK
    std::chrono::milliseconds retryBase{wire::kRetryBase};          // n-th retry after retryBase * 2^n
    int maxRetries = wire::kMaxRetries;

    PeerConnectionOptions link;
};

// Owns every link of this device: the listener and the accepting side of the handshakes
// (QR pairing, PIN pairing, reconnection), the connecting side of PIN pairing and of
// reconnection, the open QR sessions, the registry of connected peers (at most one registered
// link per device id) and the retry schedule. Lives on the event loop's thread; the crypto
// service and the identity must outlive it.
class ConnectionService : public QObject {
    Q_OBJECT
public:
    ConnectionService(CryptoService &crypto, DeviceIdentity &identity, ConnectionServiceOptions options = {},
                      QObject *parent = nullptr);
    ~ConnectionService() override;

    // Opens the listener; a second call does nothing. Fails (Error) when the port is taken.
    QCoro::Task<void> start();
    // The port the listener is bound to (0 before start).
    quint16 serverPort() const;

    bool isConnected(const QString &deviceId) const;
    QStringList connectedPeerIds() const;
    // Accepted links whose handshake has not ended yet (registered or refused).
    int handshakesInProgress() const { return m_handshakes; }

    // The `messages` channel, by type: every message of `types` from any registered link goes to
    // `handler` (with the link's device id) while `context` lives; messages of other types are
    // dropped. See MessageRouter for several handlers of one type.
    void subscribe(const QByteArrayList &types, QObject *context, MessageRouter::Handler handler);
    void unsubscribe(const QObject *context);
    // Delivers a message as if a registered link of `deviceId` had received it.
    void route(const QString &deviceId, boost::json::object &message);
    // Stops (and resumes) reading the registered link of the device (PeerConnection::setReadingPaused).
    void setReadingPaused(const QString &deviceId, bool paused);

    // False when no open link is registered for the id or the link is torn down while sending.
    QCoro::Task<bool> sendTo(QString deviceId, boost::json::object message);
    // The same for a message already written as JSON text.
    QCoro::Task<bool> sendTextTo(QString deviceId, MessageText text);
    // Sends to every link registered when the call starts, in registry order, one at a time.
    QCoro::Task<void> broadcast(boost::json::object message);
    QCoro::Task<void> disconnectPeer(QString deviceId);
    QCoro::Task<void> closeAll();
    // Cancels the retry schedule, closes the listener and ends the channels.
    QCoro::Task<void> dispose();

    // True when a link to the device is registered at the end; false when an attempt for the
    // device is already running or this one failed (a failure schedules the next retry).
    QCoro::Task<bool> reconnect(DevicePtr device);
    void resetReconnectBackoff();

    PendingPairing registerPending(PendingPairing pending);
    std::optional<PendingPairing> unregisterPending(const QString &sessionId);

    // Connecting side of PIN pairing: `onCode` gets the six-digit code once; `cancelled`
    // completing ends the wait for the other user's approval. Null on any failure.
    QCoro::Task<DevicePtr> pairWithPin(DiscoveredDevice device, OneShot<Unit> cancelled,
                                       std::function<void(QString)> onCode);
    // Connecting side of QR pairing, as a phone that scanned `device`'s code: names the session
    // in a plain HELLO of mode "pair" and waits for the sealed PAIR_ACCEPT. Null on any failure.
    QCoro::Task<DevicePtr> pairWithQr(DiscoveredDevice device, quint16 port, QString sessionId, QString sessionKey);

    // Installed by the paired-device registry: the stored device for an id, or null.
    std::function<DevicePtr(const QString &deviceId)> pairedDeviceLookup;
    // Installed at start-up: asks the local user to approve a PIN pairing. The handshake stops
    // waiting for the answer when the link closes; an answer given after that pairs nothing.
    // One question at a time: a request that arrives while one is open is refused at once.
    PinPairingHook onPinPairingRequest;

Q_SIGNALS:
    void connectedPeersChanged(const QStringList &deviceIds);    // the `connectedPeers` channel
    // A newly registered link replaced the peer's earlier one (the list above stays the same).
    void peerLinkReplaced(const QString &deviceId);
    void devicePaired(const orvanta::DevicePtr &device);
    // A paired peer proved itself on reconnection; `name` is the name its HELLO carried.
    void peerNameProven(const QString &deviceId, const QString &name);

private:
    // Shared by the handshake or registry entry that holds it and by every coroutine waiting
    // on it; the last holder hands it to deleteLater.
    using LinkPtr = std::shared_ptr<PeerConnection>;

    struct Peer {
        QString deviceId;
        LinkPtr link;
        QMetaObject::Connection messages;
    };

    LinkPtr makeLink(QTcpSocket *socket, bool isIncoming, bool expectPlainReply, std::optional<QString> key);
    QCoro::Task<void> handleIncoming(QTcpSocket *socket);
    QCoro::Task<void> acceptQrPairing(LinkPtr link, boost::json::object hello, QString deviceId, QString address);
    QCoro::Task<void> acceptPinPairing(LinkPtr link, boost::json::object hello, QString deviceId, QString address,
                                       QTimer *deadline);
    void onNewConnections();
    void onAcceptError();
    QCoro::Task<void> acceptReconnect(LinkPtr link, QString deviceId, QString address, QString name);
    QCoro::Task<QTcpSocket *> openSocket(QString address, quint16 port, std::chrono::milliseconds limit);

    // Registers an open link in place of any earlier one (true when the device ends up
    // connected). A link torn down before this point is not registered; the retry schedule
    // takes over instead.
    bool _register(const QString &deviceId, LinkPtr link);
    // True when an incoming reconnection from the device must give way to this device's own
    // attempt, which has reached the peer already.
    bool yieldsToOwnAttempt(const QString &deviceId) const;
    // Starts the graceful close of a link without waiting for it.
    static void closeLater(LinkPtr link);
    void _scheduleReconnect(const QString &deviceId);
    void publishPeers();
    Peer *findPeer(const QString &deviceId);
    const Peer *findPeer(const QString &deviceId) const;
    void emitDevicePaired(const DevicePtr &device);

    boost::json::object ownHello(const char *mode) const;
    boost::json::object pairAccept() const;
    DevicePtr makeDevice(const QString &deviceId, const QString &name, const QString &platform,
                         const QString &address, const QString &sessionKey) const;

    CryptoService &m_crypto;
    DeviceIdentity &m_identity;
    ConnectionServiceOptions m_options;
    QPointer<QTcpServer> m_listener;
    std::vector<Peer> m_peers;
    QHash<QString, PendingPairing> m_pendingPairings;
    QHash<QString, int> m_reconnectAttempts;
    QHash<QString, QTimer *> m_reconnectTimers;
    QSet<QString> m_reconnectsInProgress;
    // Ids of m_reconnectsInProgress whose link to the peer is open (the handshake is under way).
    QSet<QString> m_reconnectsReachedPeer;
    int m_handshakes = 0;
    // Connections closed at accept (handshakes at their cap) and accept failures, since the
    // last successful accept: each burst is logged once.
    int m_refusedAtAccept = 0;
    int m_acceptFailures = 0;
    // A PIN approval question is open; requests refused while it is (logged once per question).
    bool m_pinQuestionOpen = false;
    int m_pinRefusals = 0;
    MessageRouter m_router;
    bool m_disposed = false;
};

} // namespace orvanta
