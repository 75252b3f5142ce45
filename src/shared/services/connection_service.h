#pragma once

#include "shared/models/device.h"
#include "shared/services/async.h"
#include "shared/services/errors.h"
#include "shared/services/message_router.h"
#include "shared/services/peer_connection.h"
#include "shared/services/wire_protocol.h"

#include <QElapsedTimer>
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

// The link ended while a handshake was waiting on it.
class LinkClosedError : public Error {
public:
    LinkClosedError() : Error(QStringLiteral("link closed")) {}
};

// Completes with the first message of `type` on the link, fails (LinkClosedError) when the
// link ends. Armed before the message that provokes the answer is sent, so a quick answer is
// not missed; the subscription lives as long as `scope`.
OneShot<boost::json::object> firstOfType(PeerConnection *link, const char *type, QObject *scope);

struct ConnectionServiceOptions {
    QHostAddress listenAddress = QHostAddress::AnyIPv4;
    quint16 port = wire::kLinkPort;
    // Port of the peer's listener for outgoing links. Unset: PIN pairing connects to wire::kLinkPort and
    // a reconnection to the stored device's port. Set (tests): both use it.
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
    // The pairing handshakes, run outside this service on its links, take their limits from here.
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

// Owns every link of this device: the listener, which reads each accepted link's HELLO and
// runs the handshake its mode names (reconnection here, the others through the handlers
// installed for them), the connecting side of reconnection, the outgoing-handshake runner the
// other handshakes use, the registry of connected peers (at most one registered link per
// device id) and the retry schedule. Lives on the event loop's thread; the crypto service and
// the identity must outlive it.
class ConnectionService : public QObject {
    Q_OBJECT
public:
    // Shared by the handshake or registry entry that holds it and by every coroutine waiting
    // on it; the last holder hands it to deleteLater.
    using LinkPtr = std::shared_ptr<PeerConnection>;

    // An accepted link whose HELLO names a mode handled outside this service.
    struct AcceptedLink {
        LinkPtr link;
        boost::json::object hello;
        QString deviceId;   // the HELLO's, checked to be text
        QString address;    // the peer's address as text
        // Ends the handshake when it fires (handshakeLimit from the accept on); the handler may
        // restart it, for the time the local user is given to answer.
        QTimer *deadline = nullptr;
    };
    // Runs the rest of the handshake and ends by registering the link (registerPaired); throwing
    // refuses it: the listener logs the reason and closes the link.
    using HandshakeHandler = std::function<QCoro::Task<void>(AcceptedLink)>;

    // Where an outgoing handshake opens its link, and how the link starts.
    struct OutgoingLink {
        QString address;
        quint16 port = 0;
        std::chrono::milliseconds connectLimit{0};
        bool expectPlainReply = false;         // the peer's first line is a plain one
        std::optional<QString> sessionKey;     // seals the link from the first message on
    };
    // The rest of an outgoing handshake, on its open link: it ends by registering the link, and
    // throws on any failure.
    using OutgoingExchange = std::function<QCoro::Task<void>(LinkPtr)>;

    ConnectionService(CryptoService &crypto, DeviceIdentity &identity, ConnectionServiceOptions options = {},
                      QObject *parent = nullptr);
    ~ConnectionService() override;

    const ConnectionServiceOptions &options() const { return m_options; }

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

    // Accepted links whose HELLO names `mode` go to `handler` (an empty one removes it); a HELLO
    // without a mode counts as "pair". Modes without a handler, "reconnect" among them, are
    // taken as reconnection.
    void setHandshakeHandler(const QString &mode, HandshakeHandler handler);
    // The connecting side of a handshake: opens the link and runs `exchange` on it. Any failure
    // on the way (no connection in time, a refusal, a time limit, the link closing) closes the
    // link and writes one log line, `failureSentence` followed by the reason. True when the
    // exchange ran to its end.
    QCoro::Task<bool> runOutgoingHandshake(const char *failureSentence, OutgoingLink target,
                                           OutgoingExchange exchange);
    // The end of a pairing of either kind, on either side: devicePaired, then the link is
    // registered under the device's id.
    void registerPaired(const DevicePtr &device, LinkPtr link);
    // The plain HELLO this device opens a handshake of `mode` with.
    boost::json::object ownHello(const char *mode) const;

    // Installed by the paired-device registry: the stored device for an id, or null.
    std::function<DevicePtr(const QString &deviceId)> pairedDeviceLookup;

Q_SIGNALS:
    void connectedPeersChanged(const QStringList &deviceIds);    // the `connectedPeers` channel
    // A newly registered link replaced the peer's earlier one (the list above stays the same).
    void peerLinkReplaced(const QString &deviceId);
    void devicePaired(const orvanta::DevicePtr &device);
    // A paired peer proved itself on reconnection; `name` is the name its HELLO carried.
    void peerNameProven(const QString &deviceId, const QString &name);

private:
    struct Peer {
        QString deviceId;
        LinkPtr link;
        QMetaObject::Connection messages;
    };

    LinkPtr makeLink(QTcpSocket *socket, bool isIncoming, bool expectPlainReply, std::optional<QString> key);
    QCoro::Task<void> handleIncoming(QTcpSocket *socket);
    void onNewConnections();
    void onAcceptError();
    QCoro::Task<QTcpSocket *> openSocket(QString address, quint16 port, std::chrono::milliseconds limit);

    // Reconnection, both sides (reconnection_handshake.cpp).
    QCoro::Task<void> acceptReconnect(LinkPtr link, QString deviceId, QString address, QString name);
    QCoro::Task<void> reconnectExchange(LinkPtr link, QString deviceId, bool *connected);
    // True when an incoming reconnection from the device must give way to this device's own
    // attempt, which has reached the peer already.
    bool yieldsToOwnAttempt(const QString &deviceId) const;
    void _scheduleReconnect(const QString &deviceId);

    // Registers an open link in place of any earlier one (true when the device ends up
    // connected). A link torn down before this point is not registered; the retry schedule
    // takes over instead.
    bool _register(const QString &deviceId, LinkPtr link);
    // Starts the graceful close of a link without waiting for it.
    static void closeLater(LinkPtr link);
    void publishPeers();
    Peer *findPeer(const QString &deviceId);
    const Peer *findPeer(const QString &deviceId) const;

    CryptoService &m_crypto;
    DeviceIdentity &m_identity;
    ConnectionServiceOptions m_options;
    QPointer<QTcpServer> m_listener;
    std::vector<Peer> m_peers;
    QHash<QString, HandshakeHandler> m_handshakeHandlers;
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
    // Refused handshakes: at most one line per wire::kRefusalLogIntervalMs, with the count of
    // those left out since the last one.
    void logRefusedHandshake(const std::exception &error);
    QElapsedTimer m_lastRefusalLog;
    int m_refusalsNotLogged = 0;
    MessageRouter m_router;
    bool m_disposed = false;
};

} // namespace orvanta
