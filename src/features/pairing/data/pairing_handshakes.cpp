#include "features/pairing/data/pairing_handshakes.h"
#include "shared/services/log.h"

#include "shared/platform/platform_word.h"
#include "shared/services/crypto_service.h"
#include "shared/services/device_identity.h"
#include "shared/services/envelope.h"
#include "shared/services/json.h"
#include "shared/services/wire_protocol.h"

#include <QDateTime>
#include <QPointer>

namespace orvanta {

namespace {

const QString kQrMode = QStringLiteral("pair");
const QString kPinMode = QStringLiteral("pair-pin");

class CancelledError : public Error {
public:
    CancelledError() : Error(QStringLiteral("cancelled")) {}
};

// Runs the approval hook to its end on its own, so that the handshake can stop waiting for it
// when the link closes first. The hook travels by value: its callable must outlive the question.
QCoro::Task<void> askUser(PinPairingHook hook, QString sasCode, QString deviceName, OneShot<Unit> ended,
                          OneShot<bool> answer)
{
    try {
        answer.complete(co_await hook(sasCode, deviceName, ended));
    } catch (const std::exception &e) {
        logFailure(lcPairing(), "PINペアリングの確認に失敗しました: ", e);
        answer.complete(false);
    }
}

// The name and platform a PAIR_ACCEPT gives for the device it comes from, else what discovery
// recorded.
std::pair<QString, QString> acceptedIdentity(const boost::json::object &accepted, const DiscoveredDevice &device)
{
    const auto opened = readEnvelope(accepted);
    if (!opened || opened->payloadMissing)
        throw Error(QStringLiteral("invalid accept"));
    return {json::text(*opened->payload, "deviceName").value_or(device.deviceName),
            json::text(*opened->payload, "platform").value_or(device.platform)};
}

} // namespace

PairingHandshakes::PairingHandshakes(CryptoService &crypto, DeviceIdentity &identity, ConnectionService &connection,
                                     QObject *parent)
    : QObject(parent), m_crypto(crypto), m_identity(identity), m_connection(connection)
{
    m_connection.setHandshakeHandler(kQrMode, [this](ConnectionService::AcceptedLink accepted) {
        return acceptQrPairing(std::move(accepted));
    });
    m_connection.setHandshakeHandler(kPinMode, [this](ConnectionService::AcceptedLink accepted) {
        return acceptPinPairing(std::move(accepted));
    });
}

PairingHandshakes::~PairingHandshakes()
{
    m_connection.setHandshakeHandler(kQrMode, {});
    m_connection.setHandshakeHandler(kPinMode, {});
}

PendingPairing PairingHandshakes::registerPending(PendingPairing pending)
{
    m_pendingPairings.insert(pending.sessionId, pending);
    return pending;
}

std::optional<PendingPairing> PairingHandshakes::unregisterPending(const QString &sessionId)
{
    auto it = m_pendingPairings.find(sessionId);
    if (it == m_pendingPairings.end())
        return std::nullopt;
    PendingPairing pending = it.value();
    m_pendingPairings.erase(it);
    return pending;
}

QCoro::Task<void> PairingHandshakes::acceptQrPairing(ConnectionService::AcceptedLink accepted)
{
    QPointer<PairingHandshakes> self(this);
    const LinkPtr link = accepted.link;
    const auto sessionId = json::text(accepted.hello, "sessionId");
    if (!sessionId || !m_pendingPairings.contains(*sessionId))
        throw Error(QStringLiteral("unknown session"));
    const PendingPairing pending = m_pendingPairings.value(*sessionId);
    link->setSessionKey(pending.sessionKey);
    DevicePtr device =
        makeDevice(accepted.deviceId, json::text(accepted.hello, "deviceName").value_or(QStringLiteral("Unknown")),
                   json::text(accepted.hello, "platform").value_or(QStringLiteral("unknown")), accepted.address,
                   pending.sessionKey);
    co_await link->sendMessage(pairAccept());
    if (!self || link->isClosed())
        throw LinkClosedError();
    // Two scans of one code may race through the send: only the first to get here pairs.
    if (!unregisterPending(*sessionId))
        throw Error(QStringLiteral("session already used"));
    m_connection.registerPaired(device, link);
}

QCoro::Task<void> PairingHandshakes::acceptPinPairing(ConnectionService::AcceptedLink accepted)
{
    QPointer<PairingHandshakes> self(this);
    const LinkPtr link = accepted.link;
    // A copy: the limits are read after waits that may outlive this object.
    const ConnectionServiceOptions options = m_connection.options();
    const auto peerKey = json::text(accepted.hello, "publicKey");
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

    const QString peerName = json::text(accepted.hello, "deviceName").value_or(QStringLiteral("Unknown"));
    // One question at a time: a request made while one is open is refused as the user would
    // (DISCONNECT), so that a burst of requests neither stacks dialogs nor holds links. The burst
    // is logged once, here, rather than a line per request.
    if (m_pinQuestionOpen) {
        if (m_pinRefusals++ == 0)
            logFailure(lcPairing(), "PINペアリング要求を拒否しました: ", QStringLiteral("another request is awaiting approval"));
        co_await link->close();
        co_return;
    }
    // The question ends with the link: the requester cancelled or gave up (it closes the link),
    // or the link dropped. The user's answer is then no longer waited for, and counts as no.
    OneShot<Unit> ended;
    OneShot<bool> answer;
    bool approved = false;
    bool approvalAsked = false;
    {
        QObject scope;
        connect(link.get(), &PeerConnection::messagesEnded, &scope, [answer]() mutable { answer.complete(false); });
        if (link->isClosed())
            answer.complete(false);
        else if (onPinPairingRequest) {
            m_pinQuestionOpen = approvalAsked = true;
            accepted.deadline->start(options.approvalLimit); // the user's time; the dialog ends with the link
            spawn(askUser(onPinPairingRequest, sasCode, peerName, ended, answer));
        } else {
            answer.complete(false);
        }
        approved = co_await answer;
    }
    // Answered, or the link is gone: either way the question is over.
    if (self && approvalAsked) {
        m_pinQuestionOpen = false;
        m_pinRefusals = 0;
    }
    ended.complete();
    if (!self || link->isClosed())
        throw LinkClosedError();
    accepted.deadline->start(options.handshakeLimit);
    if (!approved)
        throw Error(QStringLiteral("refused"));

    DevicePtr device =
        makeDevice(accepted.deviceId, peerName,
                   json::text(accepted.hello, "platform").value_or(QStringLiteral("unknown")), accepted.address,
                   sessionKey);
    QObject scope;
    auto confirm = firstOfType(link.get(), wire::type::kPairConfirm, &scope);
    co_await link->sendMessage(pairAccept());
    co_await withTimeout(confirm, options.confirmLimit, QStringLiteral("no confirmation"));
    if (!self)
        throw LinkClosedError();
    m_connection.registerPaired(device, link);
}

QCoro::Task<DevicePtr> PairingHandshakes::pairWithPin(DiscoveredDevice device, OneShot<Unit> cancelled,
                                                      std::function<void(QString)> onCode)
{
    DevicePtr paired;
    const ConnectionServiceOptions &options = m_connection.options();
    const ConnectionService::OutgoingLink target{device.address, options.peerPort.value_or(wire::kLinkPort),
                                                 options.pinConnectLimit, true, std::nullopt};
    const ConnectionService::OutgoingExchange exchange = [self = QPointer<PairingHandshakes>(this), device,
                                                          cancelled, onCode, &paired](LinkPtr link) {
        if (!self)
            throw LinkClosedError();
        return self->pinExchange(std::move(link), device, cancelled, onCode, &paired);
    };
    // Made before it is awaited: g++ 12 destroys a temporary made inside a co_await expression twice.
    QCoro::Task<bool> attempt = m_connection.runOutgoingHandshake("PINペアリングに失敗しました: ", target, exchange);
    co_await attempt;
    co_return paired;
}

QCoro::Task<void> PairingHandshakes::pinExchange(LinkPtr link, DiscoveredDevice device, OneShot<Unit> cancelled,
                                                 std::function<void(QString)> onCode, DevicePtr *paired)
{
    QPointer<PairingHandshakes> self(this);
    const ConnectionServiceOptions options = m_connection.options(); // a copy, as above
    const KeyPair own = m_crypto.generateEphemeralKeyPair();
    const QString ownKey = m_crypto.publicKeyBase64(own);
    boost::json::object hello = m_connection.ownHello("pair-pin");
    hello["publicKey"] = json::str(ownKey);
    link->sendPlain(hello);

    const boost::json::object reply =
        co_await withTimeout(link->plainReply(), options.plainReplyLimit, QStringLiteral("no reply"));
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
    // The user's cancel fails the wait at once (a callback: nothing stays parked on a cancel
    // that never comes).
    cancelled.whenSettled([accept]() mutable { accept.fail(CancelledError()); });

    // The peer's refusal (DISCONNECT) ends the link and fails the wait at once; the time limit
    // and the user's cancel count as no answer and close the link ourselves.
    const boost::json::object accepted =
        co_await withTimeout(accept, options.approvalLimit, QStringLiteral("no approval"));
    if (!self)
        throw LinkClosedError();
    const auto [name, platform] = acceptedIdentity(accepted, device);
    DevicePtr result = makeDevice(device.deviceId, name, platform, device.address, sessionKey);
    boost::json::object confirm;
    confirm["confirmed"] = true;
    co_await link->sendMessage(makeEnvelope(wire::type::kPairConfirm, std::move(confirm)));
    if (!self || link->isClosed())
        throw LinkClosedError();
    m_connection.registerPaired(result, link);
    *paired = result;
}

QCoro::Task<DevicePtr> PairingHandshakes::pairWithQr(DiscoveredDevice device, quint16 port, QString sessionId,
                                                     QString sessionKey)
{
    DevicePtr paired;
    // The code's key seals the link from the first message on.
    const ConnectionService::OutgoingLink target{device.address, port, m_connection.options().pinConnectLimit, false,
                                                 sessionKey};
    const ConnectionService::OutgoingExchange exchange = [self = QPointer<PairingHandshakes>(this), device,
                                                          sessionId, sessionKey, &paired](LinkPtr link) {
        if (!self)
            throw LinkClosedError();
        return self->qrExchange(std::move(link), device, sessionId, sessionKey, &paired);
    };
    // Made before it is awaited: g++ 12 destroys a temporary made inside a co_await expression twice.
    QCoro::Task<bool> attempt = m_connection.runOutgoingHandshake("QRペアリングに失敗しました: ", target, exchange);
    co_await attempt;
    co_return paired;
}

QCoro::Task<void> PairingHandshakes::qrExchange(LinkPtr link, DiscoveredDevice device, QString sessionId,
                                                QString sessionKey, DevicePtr *paired)
{
    QPointer<PairingHandshakes> self(this);
    QObject scope;
    auto accept = firstOfType(link.get(), wire::type::kPairAccept, &scope);
    boost::json::object hello = m_connection.ownHello("pair");
    hello["sessionId"] = json::str(sessionId);
    link->sendPlain(hello);
    const boost::json::object accepted =
        co_await withTimeout(accept, m_connection.options().plainReplyLimit, QStringLiteral("no accept"));
    if (!self)
        throw LinkClosedError();
    const auto [name, platform] = acceptedIdentity(accepted, device);
    DevicePtr result = makeDevice(device.deviceId, name, platform, device.address, sessionKey);
    m_connection.registerPaired(result, link);
    *paired = result;
}

boost::json::object PairingHandshakes::pairAccept() const
{
    boost::json::object payload;
    payload["deviceId"] = json::str(m_identity.deviceId());
    payload["deviceName"] = json::str(m_identity.deviceName());
    payload["platform"] = json::str(platformWord());
    return makeEnvelope(wire::type::kPairAccept, std::move(payload));
}

DevicePtr PairingHandshakes::makeDevice(const QString &deviceId, const QString &name, const QString &platform,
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
