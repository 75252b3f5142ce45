// Reconnection of paired devices, both sides, and its retry schedule: the connecting side
// sends HELLO of mode "reconnect" and answers the challenge sealed with the stored key; the
// accepting side checks that answer before the link is registered.

#include "shared/services/connection_service.h"

#include "shared/services/device_identity.h"
#include "shared/services/envelope.h"
#include "shared/services/json.h"
#include "shared/services/wire_protocol.h"

#include <openssl/rand.h>

namespace orvanta {

namespace {

QString randomNonce()
{
    QByteArray bytes(16, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), int(bytes.size())) != 1)
        throw Error(QStringLiteral("random source failed"));
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding));
}

} // namespace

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
    co_await link->sendMessage(makeEnvelope(wire::type::kReconnectChallenge, std::move(challenge)));
    const boost::json::object ack = co_await withTimeout(answer, m_options.answerLimit, QStringLiteral("no answer"));
    if (!self)
        throw LinkClosedError();
    const auto opened = readEnvelope(ack);
    if (!opened || json::text(*opened->payload, "nonce") != nonce)
        throw Error(QStringLiteral("wrong answer"));
    stored->address = address;
    if (!m_disposed)
        Q_EMIT peerNameProven(deviceId, name);
    _register(deviceId, link);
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
    bool connected = false;
    const OutgoingLink target{device->address, m_options.peerPort.value_or(quint16(device->port)),
                              m_options.reconnectConnectLimit, false, device->sessionKey};
    const OutgoingExchange exchange = [this, deviceId, &connected](LinkPtr link) {
        return reconnectExchange(std::move(link), deviceId, &connected);
    };
    QCoro::Task<bool> attempt = runOutgoingHandshake("再接続に失敗しました: ", target, exchange);
    const bool reachedRegistration = co_await attempt;
    if (!self)
        co_return false;
    // Once registration is reached, the registry takes over: the other side closes the link if
    // it refuses the answer, and losing the registered link schedules the retry.
    if (!reachedRegistration)
        _scheduleReconnect(deviceId);
    m_reconnectsInProgress.remove(deviceId);
    m_reconnectsReachedPeer.remove(deviceId);
    co_return connected;
}

QCoro::Task<void> ConnectionService::reconnectExchange(LinkPtr link, QString deviceId, bool *connected)
{
    QPointer<ConnectionService> self(this);
    m_reconnectsReachedPeer.insert(deviceId);
    QObject scope;
    auto challenge = firstOfType(link.get(), wire::type::kReconnectChallenge, &scope);
    link->sendPlain(ownHello("reconnect"));
    const boost::json::object message =
        co_await withTimeout(challenge, m_options.challengeLimit, QStringLiteral("no challenge"));
    if (!self)
        throw LinkClosedError();
    const auto opened = readEnvelope(message);
    if (!opened || opened->payloadMissing || !opened->payload->contains("nonce"))
        throw Error(QStringLiteral("invalid challenge"));
    boost::json::object ack;
    ack["nonce"] = opened->payload->at("nonce");
    co_await link->sendMessage(makeEnvelope(wire::type::kReconnectAck, std::move(ack)));
    if (!self || link->isClosed())
        throw LinkClosedError();
    *connected = _register(deviceId, link);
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

bool ConnectionService::yieldsToOwnAttempt(const QString &deviceId) const
{
    // Two devices reconnecting to each other at once would each keep the link registered last
    // and close the one the other side kept. While both attempts are under way, the device
    // with the smaller id refuses the incoming one before any key is used; the peer's attempt
    // fails, and both sides keep the one link this device opened. A peer without this rule
    // still sees only a refused attempt, never a second registered link.
    return m_reconnectsReachedPeer.contains(deviceId) && m_identity.deviceId() < deviceId;
}

} // namespace orvanta
