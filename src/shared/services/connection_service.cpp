#include "shared/services/connection_service.h"
#include "shared/services/log.h"

#include "shared/platform/platform_word.h"
#include "shared/services/crypto_service.h"
#include "shared/services/device_identity.h"
#include "shared/services/envelope.h"
#include "shared/services/json.h"
#include "shared/services/wire_protocol.h"

#include <QScopeGuard>
#include <QTcpSocket>

namespace orvanta {

namespace {

QString addressText(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : address.toString();
}

} // namespace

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
                         if (envelopeType(message) == wanted)
                             result.complete(message);
                     });
    QObject::connect(link, &PeerConnection::messagesEnded, scope,
                     [result]() mutable { result.fail(LinkClosedError()); });
    return result;
}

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
                logFailure(lcConnection(), "接続を拒否しました: ",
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
        logFailure(lcConnection(), "接続の受け付けを一時停止しました: ", listener->errorString());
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
            logFailure(lcConnection(), "ピア接続のクローズに失敗しました: ", e);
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
    // Until it has connected, leaving (the failure passes on to the caller) aborts the socket: a
    // timed-out one would otherwise stay in ConnectingState.
    auto discard = qScopeGuard([socket] {
        socket->abort();
        socket->deleteLater();
    });
    OneShot<Unit> connected;
    // A refused connect reports through errorOccurred at once; racing it against the limit
    // keeps a closed port from costing the whole limit. (Declared after the guard: it goes
    // first, so the abort reports to nobody.)
    QObject scope;
    connect(socket, &QAbstractSocket::connected, &scope, [connected]() mutable { connected.complete(); });
    connect(socket, &QAbstractSocket::errorOccurred, &scope, [connected, socket](QAbstractSocket::SocketError) mutable {
        connected.fail(Error(socket->errorString()));
    });
    socket->connectToHost(address, port);
    co_await withTimeout(connected, limit, QStringLiteral("connect timeout"));
    discard.dismiss();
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
        // The handler is a copy: it may be replaced while its handshake runs. The task is made
        // before it is awaited: g++ 12 destroys a temporary made inside a co_await expression twice.
        const HandshakeHandler handler = m_handshakeHandlers.value(mode);
        QCoro::Task<void> handshake =
            handler ? handler(AcceptedLink{link, hello, *deviceId, address, &deadline})
                    : acceptReconnect(link, *deviceId, address, json::text(hello, "deviceName").value_or(QString()));
        co_await handshake;
    } catch (const std::exception &e) {
        // Refused: the peer sees the link close, and nothing is stored.
        logRefusedHandshake(e);
        failed = true;
    }
    if (self)
        --m_handshakes;
    // A refused handshake leaves no other trace: the link is closed (with DISCONNECT once it has a key).
    if (failed && !link->isClosed())
        co_await link->close();
}

void ConnectionService::setHandshakeHandler(const QString &mode, HandshakeHandler handler)
{
    if (handler)
        m_handshakeHandlers.insert(mode, std::move(handler));
    else
        m_handshakeHandlers.remove(mode);
}

QCoro::Task<bool> ConnectionService::runOutgoingHandshake(const char *failureSentence, OutgoingLink target,
                                                          OutgoingExchange exchange)
{
    QPointer<ConnectionService> self(this);
    LinkPtr link;
    bool finished = false;
    try {
        QTcpSocket *socket = co_await openSocket(target.address, target.port, target.connectLimit);
        if (!self) {
            // Torn down while connecting: there is nothing left to hand the link to.
            socket->abort();
            socket->deleteLater();
            co_return false;
        }
        link = makeLink(socket, false, target.expectPlainReply, std::move(target.sessionKey));
        QCoro::Task<void> run = exchange(link); // made before it is awaited (see handleIncoming)
        co_await run;
        finished = true;
    } catch (const std::exception &e) {
        logFailure(lcConnection(), failureSentence, e);
    }
    if (!finished && link && !link->isClosed())
        co_await link->close();
    co_return finished;
}

void ConnectionService::registerPaired(const DevicePtr &device, LinkPtr link)
{
    if (!m_disposed)
        Q_EMIT devicePaired(device);
    _register(device->deviceId, std::move(link));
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

void ConnectionService::logRefusedHandshake(const std::exception &error)
{
    if (m_lastRefusalLog.isValid() && m_lastRefusalLog.elapsed() < wire::kRefusalLogIntervalMs) {
        ++m_refusalsNotLogged;
        return;
    }
    m_lastRefusalLog.start();
    QString text = QString::fromUtf8(error.what());
    if (m_refusalsNotLogged > 0)
        text += QStringLiteral(" (%1 more since the last line)").arg(m_refusalsNotLogged);
    m_refusalsNotLogged = 0;
    logFailure(lcConnection(), "接続の受け入れに失敗しました: ", text);
}

} // namespace orvanta
