#include "shared/services/connection_service.h"

#include "shared/platform/platform_word.h"
#include "shared/services/crypto_service.h"
#include "shared/services/device_identity.h"
#include "shared/services/json.h"
#include "shared/services/wire_protocol.h"

#include <QDateTime>
#include <QTcpSocket>

#include <openssl/rand.h>

namespace orvanta {

namespace {

// The link ended while a handshake was waiting on it.
class LinkClosedError : public Error {
public:
    LinkClosedError() : Error(QStringLiteral("link closed")) {}
};

class CancelledError : public Error {
public:
    CancelledError() : Error(QStringLiteral("cancelled")) {}
};

// Completes with the first message of `type` on the link, fails when the link ends. Armed
// before the message that provokes the answer is sent, so a quick answer is not missed; the
// subscription lives as long as `scope`.
OneShot<boost::json::object> firstOfType(PeerConnection *link, const char *type, QObject *scope)
{
    OneShot<boost::json::object> result;
    if (link->isClosed()) {
        result.fail(LinkClosedError());
        return result;
    }
    const std::string wanted(type);
    QObject::connect(link, &PeerConnection::messageReceived, scope,
                     [result, wanted](const boost::json::object &message) mutable {
                         auto it = message.find("type");
                         if (it != message.end() && it->value().is_string() && it->value().as_string() == wanted)
                             result.complete(message);
                     });
    QObject::connect(link, &PeerConnection::messagesEnded, scope,
                     [result]() mutable { result.fail(LinkClosedError()); });
    return result;
}

// Runs the approval hook to its end on its own, so that the handshake can stop waiting for it
// when the link closes first. The hook travels by value: its callable must outlive the question.
QCoro::Task<void> askUser(PinPairingHook hook, QString sasCode, QString deviceName, OneShot<Unit> ended,
                          OneShot<bool> answer)
{
    try {
        answer.complete(co_await hook(sasCode, deviceName, ended));
    } catch (const std::exception &e) {
        logFailure("PINペアリングの確認に失敗しました: ", e);
        answer.complete(false);
    }
}

QString addressText(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : address.toString();
}

QString randomNonce()
{
    QByteArray bytes(16, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), int(bytes.size())) != 1)
        throw Error(QStringLiteral("random source failed"));
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding));
}

boost::json::object envelope(const char *type, boost::json::object payload = {})
{
    boost::json::object message;
    message["type"] = type;
    message["payload"] = std::move(payload);
    return message;
}

std::optional<boost::json::object> payloadOf(const boost::json::object &message)
{
    auto it = message.find("payload");
    if (it == message.end() || !it->value().is_object())
        return std::nullopt;
    return it->value().as_object();
}

// The name and platform a PAIR_ACCEPT gives for the device it comes from, else what discovery
// recorded.
std::pair<QString, QString> acceptedIdentity(const boost::json::object &accepted, const DiscoveredDevice &device)
{
    const auto payload = payloadOf(accepted);
    if (!payload)
        throw Error(QStringLiteral("invalid accept"));
    return {json::text(*payload, "deviceName").value_or(device.deviceName),
            json::text(*payload, "platform").value_or(device.platform)};
}

} // namespace

ConnectionService::ConnectionService(CryptoService &crypto, DeviceIdentity &identity,
                                     ConnectionServiceOptions options, QObject *parent)
    : QObject(parent), m_crypto(crypto), m_identity(identity), m_options(std::move(options))
{
}

ConnectionService::~ConnectionService()
{
    // Links may outlive the service while a coroutine still holds them: cut them loose.
    for (auto &peer : m_peers) {
        QObject::disconnect(peer.messages);
        peer.link->setOnClose({});
    }
}

QCoro::Task<void> ConnectionService::start()
{
    if (m_listener)
        co_return;
    auto *listener = new QTcpServer(this);
    if (!listener->listen(m_options.listenAddress, m_options.port)) {
        const QString reason = listener->errorString();
        const bool taken = listener->serverError() == QAbstractSocket::AddressInUseError;
        delete listener;
        if (taken)
            throw PortInUseError(m_options.port, reason);
        throw Error(reason);
    }
    m_listener = listener;
    connect(listener, &QTcpServer::newConnection, this, &ConnectionService::onNewConnections);
    connect(listener, &QTcpServer::acceptError, this, &ConnectionService::onAcceptError);
}

void ConnectionService::onNewConnections()
{
    while (m_listener && m_listener->hasPendingConnections()) {
        QTcpSocket *socket = m_listener->nextPendingConnection();
        m_acceptFailures = 0;
        if (m_handshakes >= m_options.maxHandshakes) {
            // Unproven peers hold no more than the cap of links, however many connect.
            if (m_refusedAtAccept++ == 0)
                logFailure("接続を拒否しました: ",
                           QStringLiteral("%1 handshakes are already in progress").arg(m_handshakes));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        m_refusedAtAccept = 0;
        socket->setParent(nullptr); // the link owns it from here on
        handleIncoming(socket);
    }
}

void ConnectionService::onAcceptError()
{
    // Out of descriptors (or another resource): the listener would report the same pending
    // connection again at once, so accepting rests a moment.
    QTcpServer *listener = m_listener.data();
    if (!listener)
        return;
    if (m_acceptFailures++ == 0)
        logFailure("接続の受け付けを一時停止しました: ", listener->errorString());
    listener->pauseAccepting();
    QTimer::singleShot(m_options.acceptPause, listener, [listener] { listener->resumeAccepting(); });
}

quint16 ConnectionService::serverPort() const
{
    return m_listener ? m_listener->serverPort() : 0;
}

bool ConnectionService::isConnected(const QString &deviceId) const
{
    return findPeer(deviceId) != nullptr;
}

QStringList ConnectionService::connectedPeerIds() const
{
    QStringList ids;
    for (const auto &peer : m_peers)
        ids.append(peer.deviceId);
    return ids;
}

QCoro::Task<bool> ConnectionService::sendTo(QString deviceId, boost::json::object message)
{
    const Peer *peer = findPeer(deviceId);
    if (!peer || peer->link->isClosed())
        co_return false;
    LinkPtr link = peer->link;
    co_await link->sendMessage(std::move(message));
    co_return !link->isClosed();
}

QCoro::Task<bool> ConnectionService::sendTextTo(QString deviceId, MessageText text)
{
    const Peer *peer = findPeer(deviceId);
    if (!peer || peer->link->isClosed())
        co_return false;
    LinkPtr link = peer->link;
    co_await link->sendText(std::move(text));
    co_return !link->isClosed();
}

QCoro::Task<void> ConnectionService::broadcast(boost::json::object message)
{
    std::vector<LinkPtr> links;
    for (const auto &peer : m_peers)
        links.push_back(peer.link);
    // Every send starts before any is awaited, so a peer whose link is busy delays no other.
    std::vector<QCoro::Task<void>> sends;
    sends.reserve(links.size());
    for (const LinkPtr &link : links)
        sends.push_back(link->sendMessage(message));
    for (QCoro::Task<void> &send : sends)
        co_await send;
}

QCoro::Task<void> ConnectionService::disconnectPeer(QString deviceId)
{
    QPointer<ConnectionService> self(this);
    if (const Peer *peer = findPeer(deviceId)) {
        LinkPtr link = peer->link;
        co_await link->close();
        if (!self)
            co_return;
        // The close hook normally removed it already; a link registered meanwhile stays.
        std::erase_if(m_peers, [&](const Peer &p) { return p.link == link; });
    }
    publishPeers();
}

QCoro::Task<void> ConnectionService::closeAll()
{
    QPointer<ConnectionService> self(this);
    std::vector<LinkPtr> links;
    for (const auto &peer : m_peers)
        links.push_back(peer.link);
    std::vector<OneShot<Unit>> closed;
    for (const LinkPtr &link : links) {
        OneShot<Unit> done;
        detail::forwardInto<void>(link->close(), done);
        closed.push_back(done);
    }
    // close() logs its own failures; anything else that ends one is logged here.
    for (auto &done : closed) {
        try {
            co_await done;
        } catch (const std::exception &e) {
            logFailure("ピア接続のクローズに失敗しました: ", e);
        }
    }
    if (!self)
        co_return;
    std::erase_if(m_peers, [&](const Peer &p) { return std::find(links.begin(), links.end(), p.link) != links.end(); });
    publishPeers();
}

QCoro::Task<void> ConnectionService::dispose()
{
    resetReconnectBackoff();
    m_disposed = true;
    if (m_listener) {
        m_listener->close();
        m_listener->deleteLater();
    }
    co_return;
}

PendingPairing ConnectionService::registerPending(PendingPairing pending)
{
    m_pendingPairings.insert(pending.sessionId, pending);
    return pending;
}

std::optional<PendingPairing> ConnectionService::unregisterPending(const QString &sessionId)
{
    auto it = m_pendingPairings.find(sessionId);
    if (it == m_pendingPairings.end())
        return std::nullopt;
    PendingPairing pending = it.value();
    m_pendingPairings.erase(it);
    return pending;
}

ConnectionService::LinkPtr ConnectionService::makeLink(QTcpSocket *socket, bool isIncoming, bool expectPlainReply,
                                                       std::optional<QString> key)
{
    // deleteLater: the last holder may be inside one of the link's own signals.
    return LinkPtr(new PeerConnection(m_crypto, isIncoming, socket, expectPlainReply, std::move(key), m_options.link),
                   [](PeerConnection *link) { link->deleteLater(); });
}

QCoro::Task<QTcpSocket *> ConnectionService::openSocket(QString address, quint16 port, std::chrono::milliseconds limit)
{
    auto *socket = new QTcpSocket;
    if (!m_options.outgoingAddress.isNull())
        socket->bind(m_options.outgoingAddress);
    OneShot<Unit> connected;
    std::exception_ptr failure;
    {
        // A refused connect reports through errorOccurred at once; racing it against the
        // limit keeps a closed port from costing the whole limit.
        QObject scope;
        connect(socket, &QAbstractSocket::connected, &scope, [connected]() mutable { connected.complete(); });
        connect(socket, &QAbstractSocket::errorOccurred, &scope,
                [connected, socket](QAbstractSocket::SocketError) mutable {
                    connected.fail(Error(socket->errorString()));
                });
        socket->connectToHost(address, port);
        try {
            co_await withTimeout(connected, limit, QStringLiteral("connect timeout"));
        } catch (const std::exception &) {
            failure = std::current_exception(); // passed on once the socket is cleaned up
        }
    }
    if (failure) {
        socket->abort(); // a timed-out socket would otherwise stay in ConnectingState
        socket->deleteLater();
        std::rethrow_exception(failure);
    }
    co_return socket;
}

QCoro::Task<void> ConnectionService::handleIncoming(QTcpSocket *socket)
{
    QPointer<ConnectionService> self(this);
    LinkPtr link = makeLink(socket, true, false, std::nullopt);
    ++m_handshakes;
    // Whatever the peer does, the handshake ends by this deadline; ending the link ends every
    // wait of the handshake at once (queued: the handshake, and this timer, may end with it).
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, link.get(), &PeerConnection::abort, Qt::QueuedConnection);
    deadline.start(m_options.handshakeLimit);
    bool failed = false;
    try {
        const boost::json::object hello =
            co_await withTimeout(link->hello(), m_options.helloLimit, QStringLiteral("no hello"));
        if (!self)
            throw LinkClosedError();
        const auto deviceId = json::text(hello, "deviceId");
        if (!deviceId)
            throw Error(QStringLiteral("invalid hello"));
        QString mode = QStringLiteral("pair");
        if (auto it = hello.find("mode"); it != hello.end()) {
            if (!it->value().is_string())
                throw Error(QStringLiteral("invalid hello"));
            mode = json::qstr(it->value().as_string());
        }
        const QString address = addressText(link->peerAddress());
        if (mode == QLatin1String("pair"))
            co_await acceptQrPairing(link, hello, *deviceId, address);
        else if (mode == QLatin1String("pair-pin"))
            co_await acceptPinPairing(link, hello, *deviceId, address, &deadline);
        else
            co_await acceptReconnect(link, *deviceId, address, json::text(hello, "deviceName").value_or(QString()));
    } catch (const Error &) {
        failed = true; // a refused handshake: silent by design, the peer sees the link close
    } catch (const std::exception &e) {
        logFailure("接続の受け入れに失敗しました: ", e);
        failed = true;
    }
    if (self)
        --m_handshakes;
    // A refused handshake leaves no trace: the link is closed (with DISCONNECT once it has a key).
    if (failed && !link->isClosed())
        co_await link->close();
}

QCoro::Task<void> ConnectionService::acceptQrPairing(LinkPtr link, boost::json::object hello, QString deviceId,
                                                     QString address)
{
    QPointer<ConnectionService> self(this);
    const auto sessionId = json::text(hello, "sessionId");
    if (!sessionId || !m_pendingPairings.contains(*sessionId))
        throw Error(QStringLiteral("unknown session"));
    const PendingPairing pending = m_pendingPairings.value(*sessionId);
    link->setSessionKey(pending.sessionKey);
    DevicePtr device = makeDevice(deviceId, json::text(hello, "deviceName").value_or(QStringLiteral("Unknown")),
                                  json::text(hello, "platform").value_or(QStringLiteral("unknown")), address,
                                  pending.sessionKey);
    co_await link->sendMessage(pairAccept());
    if (!self || link->isClosed())
        throw LinkClosedError();
    // Two scans of one code may race through the send: only the first to get here pairs.
    if (!unregisterPending(*sessionId))
        throw Error(QStringLiteral("session already used"));
    emitDevicePaired(device);
    _register(deviceId, link);
}

QCoro::Task<void> ConnectionService::acceptPinPairing(LinkPtr link, boost::json::object hello, QString deviceId,
                                                      QString address, QTimer *deadline)
{
    QPointer<ConnectionService> self(this);
    const auto peerKey = json::text(hello, "publicKey");
    if (!peerKey)
        throw Error(QStringLiteral("missing public key"));
    const KeyPair own = m_crypto.generateEphemeralKeyPair();
    const QString ownKey = m_crypto.publicKeyBase64(own);
    const QByteArray secret = m_crypto.sharedSecretBytes(own, *peerKey);
    const QString sessionKey = m_crypto.deriveSessionKey(secret);
    const QString sasCode = m_crypto.deriveSasCode(secret, *peerKey, ownKey);

    boost::json::object reply;
    reply["type"] = wire::type::kPairPubkey;
    reply["publicKey"] = json::str(ownKey);
    reply["deviceId"] = json::str(m_identity.deviceId());
    reply["deviceName"] = json::str(m_identity.deviceName());
    reply["platform"] = json::str(platformWord());
    link->sendPlain(reply);
    link->setSessionKey(sessionKey);

    const QString peerName = json::text(hello, "deviceName").value_or(QStringLiteral("Unknown"));
    // One question at a time: a request made while one is open is refused as the user would
    // (DISCONNECT), so that a burst of requests neither stacks dialogs nor holds links.
    if (m_pinQuestionOpen) {
        if (m_pinRefusals++ == 0)
            logFailure("PINペアリング要求を拒否しました: ", QStringLiteral("another request is awaiting approval"));
        throw Error(QStringLiteral("refused"));
    }
    // The question ends with the link: the requester cancelled or gave up (it closes the link),
    // or the link dropped. The user's answer is then no longer waited for.
    OneShot<Unit> ended;
    OneShot<bool> answer;
    bool approved = false;
    bool approvalAsked = false;
    {
        QObject scope;
        connect(link.get(), &PeerConnection::messagesEnded, &scope, [answer]() mutable {
            answer.fail(LinkClosedError());
        });
        if (link->isClosed())
            answer.fail(LinkClosedError());
        else if (onPinPairingRequest) {
            m_pinQuestionOpen = approvalAsked = true;
            deadline->start(m_options.approvalLimit); // the user's time; the dialog ends with the link
            spawn(askUser(onPinPairingRequest, sasCode, peerName, ended, answer));
        } else {
            answer.complete(false);
        }
        try {
            approved = co_await answer;
        } catch (const LinkClosedError &) {
            approved = false; // the requester gave up or the link dropped
        }
    }
    // Answered, or the link is gone: either way the question is over.
    if (self && approvalAsked) {
        m_pinQuestionOpen = false;
        m_pinRefusals = 0;
    }
    ended.complete();
    if (!self || link->isClosed())
        throw LinkClosedError();
    deadline->start(m_options.handshakeLimit);
    if (!approved)
        throw Error(QStringLiteral("refused"));

    DevicePtr device = makeDevice(deviceId, peerName, json::text(hello, "platform").value_or(QStringLiteral("unknown")),
                                  address, sessionKey);
    QObject scope;
    auto confirm = firstOfType(link.get(), wire::type::kPairConfirm, &scope);
    co_await link->sendMessage(pairAccept());
    co_await withTimeout(confirm, m_options.confirmLimit, QStringLiteral("no confirmation"));
    if (!self)
        throw LinkClosedError();
    emitDevicePaired(device);
    _register(deviceId, link);
}

QCoro::Task<void> ConnectionService::acceptReconnect(LinkPtr link, QString deviceId, QString address, QString name)
{
    QPointer<ConnectionService> self(this);
    DevicePtr stored = pairedDeviceLookup ? pairedDeviceLookup(deviceId) : nullptr;
    if (!stored)
        throw Error(QStringLiteral("unknown device"));
    if (yieldsToOwnAttempt(deviceId))
        throw Error(QStringLiteral("crossing reconnection"));
    link->setSessionKey(stored->sessionKey);
    const QString nonce = randomNonce();
    QObject scope;
    auto answer = firstOfType(link.get(), wire::type::kReconnectAck, &scope);
    boost::json::object challenge;
    challenge["nonce"] = json::str(nonce);
    co_await link->sendMessage(envelope(wire::type::kReconnectChallenge, std::move(challenge)));
    const boost::json::object ack = co_await withTimeout(answer, m_options.answerLimit, QStringLiteral("no answer"));
    if (!self)
        throw LinkClosedError();
    const auto payload = payloadOf(ack);
    if (!payload || json::text(*payload, "nonce") != nonce)
        throw Error(QStringLiteral("wrong answer"));
    stored->address = address;
    if (!m_disposed)
        Q_EMIT peerNameProven(deviceId, name);
    _register(deviceId, link);
}

QCoro::Task<DevicePtr> ConnectionService::pairWithPin(DiscoveredDevice device, OneShot<Unit> cancelled,
                                                      std::function<void(QString)> onCode)
{
    QPointer<ConnectionService> self(this);
    LinkPtr link;
    DevicePtr paired;
    try {
        QTcpSocket *socket = co_await openSocket(device.address, m_options.peerPort.value_or(wire::kLinkPort),
                                                 m_options.pinConnectLimit);
        if (!self) {
            socket->abort();
            socket->deleteLater();
            co_return DevicePtr();
        }
        const KeyPair own = m_crypto.generateEphemeralKeyPair();
        const QString ownKey = m_crypto.publicKeyBase64(own);
        link = makeLink(socket, false, true, std::nullopt);
        boost::json::object hello = ownHello("pair-pin");
        hello["publicKey"] = json::str(ownKey);
        link->sendPlain(hello);

        const boost::json::object reply =
            co_await withTimeout(link->plainReply(), m_options.plainReplyLimit, QStringLiteral("no reply"));
        if (!self)
            throw LinkClosedError();
        const auto peerKey = json::text(reply, "publicKey");
        if (!peerKey)
            throw Error(QStringLiteral("missing public key"));
        const QByteArray secret = m_crypto.sharedSecretBytes(own, *peerKey);
        const QString sessionKey = m_crypto.deriveSessionKey(secret);
        const QString sasCode = m_crypto.deriveSasCode(secret, ownKey, *peerKey);

        QObject scope;
        auto accept = firstOfType(link.get(), wire::type::kPairAccept, &scope);
        link->setSessionKey(sessionKey);
        if (onCode)
            onCode(sasCode);
        // The user's cancel fails the wait at once (a callback: nothing stays parked on a
        // cancel that never comes).
        cancelled.whenSettled([accept]() mutable { accept.fail(CancelledError()); });

        // The peer's refusal (DISCONNECT) ends the link and fails the wait at once; the time
        // limit and the user's cancel count as no answer and close the link ourselves.
        const boost::json::object accepted =
            co_await withTimeout(accept, m_options.approvalLimit, QStringLiteral("no approval"));
        if (!self)
            throw LinkClosedError();
        const auto [name, platform] = acceptedIdentity(accepted, device);
        DevicePtr result = makeDevice(device.deviceId, name, platform, device.address, sessionKey);
        boost::json::object confirm;
        confirm["confirmed"] = true;
        co_await link->sendMessage(envelope(wire::type::kPairConfirm, std::move(confirm)));
        if (!self || link->isClosed())
            throw LinkClosedError();
        emitDevicePaired(result);
        _register(device.deviceId, link);
        paired = result;
    } catch (const Error &) {
        paired = nullptr; // refused, cancelled, timed out or the link closed: no pairing
    } catch (const std::exception &e) {
        logFailure("PINペアリングに失敗しました: ", e);
        paired = nullptr;
    }
    if (!paired && link && !link->isClosed())
        co_await link->close();
    co_return paired;
}

QCoro::Task<DevicePtr> ConnectionService::pairWithQr(DiscoveredDevice device, quint16 port, QString sessionId,
                                                     QString sessionKey)
{
    QPointer<ConnectionService> self(this);
    LinkPtr link;
    DevicePtr paired;
    try {
        QTcpSocket *socket = co_await openSocket(device.address, port, m_options.pinConnectLimit);
        if (!self) {
            socket->abort();
            socket->deleteLater();
            co_return DevicePtr();
        }
        // The code's key seals the link from the first message on.
        link = makeLink(socket, false, false, sessionKey);
        QObject scope;
        auto accept = firstOfType(link.get(), wire::type::kPairAccept, &scope);
        boost::json::object hello = ownHello("pair");
        hello["sessionId"] = json::str(sessionId);
        link->sendPlain(hello);
        const boost::json::object accepted =
            co_await withTimeout(accept, m_options.plainReplyLimit, QStringLiteral("no accept"));
        if (!self)
            throw LinkClosedError();
        const auto [name, platform] = acceptedIdentity(accepted, device);
        DevicePtr result = makeDevice(device.deviceId, name, platform, device.address, sessionKey);
        emitDevicePaired(result);
        _register(device.deviceId, link);
        paired = result;
    } catch (const Error &) {
        paired = nullptr; // refused, timed out or the link closed: no pairing
    } catch (const std::exception &e) {
        logFailure("QRペアリングに失敗しました: ", e);
        paired = nullptr;
    }
    if (!paired && link && !link->isClosed())
        co_await link->close();
    co_return paired;
}

QCoro::Task<bool> ConnectionService::reconnect(DevicePtr device)
{
    if (!device || m_disposed)
        co_return false;
    const QString deviceId = device->deviceId;
    if (isConnected(deviceId))
        co_return true;
    if (m_reconnectsInProgress.contains(deviceId))
        co_return false;
    m_reconnectsInProgress.insert(deviceId);

    QPointer<ConnectionService> self(this);
    LinkPtr link;
    bool reachedRegistration = false;
    bool connected = false;
    try {
        const quint16 port = m_options.peerPort.value_or(quint16(device->port));
        QTcpSocket *socket = co_await openSocket(device->address, port, m_options.reconnectConnectLimit);
        if (!self) {
            socket->abort();
            socket->deleteLater();
            co_return false;
        }
        link = makeLink(socket, false, false, device->sessionKey);
        m_reconnectsReachedPeer.insert(deviceId);
        QObject scope;
        auto challenge = firstOfType(link.get(), wire::type::kReconnectChallenge, &scope);
        link->sendPlain(ownHello("reconnect"));
        const boost::json::object message =
            co_await withTimeout(challenge, m_options.challengeLimit, QStringLiteral("no challenge"));
        if (!self)
            throw LinkClosedError();
        const auto payload = payloadOf(message);
        if (!payload || !payload->contains("nonce"))
            throw Error(QStringLiteral("invalid challenge"));
        boost::json::object ack;
        ack["nonce"] = payload->at("nonce");
        co_await link->sendMessage(envelope(wire::type::kReconnectAck, std::move(ack)));
        if (!self || link->isClosed())
            throw LinkClosedError();
        // The other side checks the answer and closes the link if it refuses it; losing the
        // registered link then schedules the retry.
        reachedRegistration = true;
        connected = _register(deviceId, link);
    } catch (const Error &) {
        // Refused, too slow or closed: failures of an attempt are silent; the schedule moves on.
    } catch (const std::exception &e) {
        logFailure("再接続に失敗しました: ", e);
    }
    if (!self)
        co_return false;
    if (!reachedRegistration) {
        if (link && !link->isClosed())
            closeLater(link);
        _scheduleReconnect(deviceId);
    }
    m_reconnectsInProgress.remove(deviceId);
    m_reconnectsReachedPeer.remove(deviceId);
    co_return connected;
}

void ConnectionService::resetReconnectBackoff()
{
    for (QTimer *timer : std::as_const(m_reconnectTimers)) {
        timer->stop();
        timer->deleteLater();
    }
    m_reconnectTimers.clear();
    m_reconnectAttempts.clear();
}

void ConnectionService::_scheduleReconnect(const QString &deviceId)
{
    if (m_disposed)
        return;
    const int attempt = m_reconnectAttempts.value(deviceId, 0);
    if (attempt >= m_options.maxRetries) {
        m_reconnectAttempts.remove(deviceId);
        return;
    }
    m_reconnectAttempts.insert(deviceId, attempt + 1);
    if (QTimer *old = m_reconnectTimers.take(deviceId)) {
        old->stop();
        old->deleteLater();
    }
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, timer, deviceId] {
        if (m_reconnectTimers.value(deviceId) == timer)
            m_reconnectTimers.remove(deviceId);
        timer->deleteLater();
        if (isConnected(deviceId) || !pairedDeviceLookup)
            return;
        if (DevicePtr device = pairedDeviceLookup(deviceId))
            spawn(reconnect(device));
    });
    m_reconnectTimers.insert(deviceId, timer);
    timer->start(m_options.retryBase * (1 << attempt));
}

bool ConnectionService::_register(const QString &deviceId, LinkPtr link)
{
    if (m_disposed) {
        closeLater(link);
        return false;
    }
    if (link->isClosed()) {
        // Torn down between its handshake and here: nothing would ever take it out again.
        _scheduleReconnect(deviceId);
        return false;
    }
    if (QTimer *timer = m_reconnectTimers.take(deviceId)) {
        timer->stop();
        timer->deleteLater();
    }
    m_reconnectAttempts.insert(deviceId, 0);

    // The last registered link replaces the earlier one, which is cut off from the messages
    // channel at once and says DISCONNECT to the peer; no longer in the registry, its closing
    // schedules nothing.
    Peer *existing = findPeer(deviceId);
    LinkPtr replaced;
    if (existing) {
        QObject::disconnect(existing->messages);
        replaced = std::exchange(existing->link, link);
    } else {
        m_peers.push_back(Peer{deviceId, link, {}});
        existing = &m_peers.back();
    }
    existing->messages = connect(link.get(), &PeerConnection::messageReceived, this,
                                 [this, deviceId](boost::json::object &message) { route(deviceId, message); });
    if (replaced)
        closeLater(std::move(replaced));

    link->startHeartbeat();
    QPointer<ConnectionService> self(this);
    PeerConnection *raw = link.get();
    link->setOnClose([self, raw, deviceId] {
        if (!self)
            return;
        Peer *peer = self->findPeer(deviceId);
        if (!peer || peer->link.get() != raw)
            return;
        std::erase_if(self->m_peers, [raw](const Peer &p) { return p.link.get() == raw; });
        self->publishPeers();
        self->_scheduleReconnect(deviceId);
    });
    publishPeers();
    if (replaced && !m_disposed)
        Q_EMIT peerLinkReplaced(deviceId);
    return true;
}

bool ConnectionService::yieldsToOwnAttempt(const QString &deviceId) const
{
    // Two devices reconnecting to each other at once would each keep the link registered last
    // and close the one the other side kept. While both attempts are under way, the device
    // with the smaller id refuses the incoming one before any key is used; the peer's attempt
    // fails, and both sides keep the one link this device opened. A peer without this rule
    // still sees only a refused attempt, never a second registered link.
    return m_reconnectsReachedPeer.contains(deviceId) && m_identity.deviceId() < deviceId;
}

void ConnectionService::closeLater(LinkPtr link)
{
    spawn([](LinkPtr l) -> QCoro::Task<void> { co_await l->close(); }(std::move(link)));
}

void ConnectionService::subscribe(const QByteArrayList &types, QObject *context, MessageRouter::Handler handler)
{
    m_router.subscribe(types, context, std::move(handler));
}

void ConnectionService::unsubscribe(const QObject *context)
{
    m_router.unsubscribe(context);
}

void ConnectionService::route(const QString &deviceId, boost::json::object &message)
{
    if (!m_disposed)
        m_router.route(deviceId, message);
}

void ConnectionService::setReadingPaused(const QString &deviceId, bool paused)
{
    if (Peer *peer = findPeer(deviceId))
        peer->link->setReadingPaused(paused);
}

void ConnectionService::publishPeers()
{
    if (!m_disposed)
        Q_EMIT connectedPeersChanged(connectedPeerIds());
}

ConnectionService::Peer *ConnectionService::findPeer(const QString &deviceId)
{
    for (auto &peer : m_peers)
        if (peer.deviceId == deviceId)
            return &peer;
    return nullptr;
}

const ConnectionService::Peer *ConnectionService::findPeer(const QString &deviceId) const
{
    for (const auto &peer : m_peers)
        if (peer.deviceId == deviceId)
            return &peer;
    return nullptr;
}

void ConnectionService::emitDevicePaired(const DevicePtr &device)
{
    if (!m_disposed)
        Q_EMIT devicePaired(device);
}

boost::json::object ConnectionService::ownHello(const char *mode) const
{
    boost::json::object hello;
    hello["type"] = wire::type::kHello;
    hello["deviceId"] = json::str(m_identity.deviceId());
    hello["deviceName"] = json::str(m_identity.deviceName());
    hello["platform"] = json::str(platformWord());
    hello["mode"] = mode;
    return hello;
}

boost::json::object ConnectionService::pairAccept() const
{
    boost::json::object payload;
    payload["deviceId"] = json::str(m_identity.deviceId());
    payload["deviceName"] = json::str(m_identity.deviceName());
    payload["platform"] = json::str(platformWord());
    return envelope(wire::type::kPairAccept, std::move(payload));
}

DevicePtr ConnectionService::makeDevice(const QString &deviceId, const QString &name, const QString &platform,
                                        const QString &address, const QString &sessionKey) const
{
    auto device = std::make_shared<Device>();
    device->deviceId = deviceId;
    device->deviceName = name;
    device->platform = platform;
    device->address = address;
    device->port = wire::kLinkPort;
    device->sessionKey = sessionKey;
    device->pairedAt = QDateTime::currentDateTime();
    return device;
}

} // namespace orvanta
