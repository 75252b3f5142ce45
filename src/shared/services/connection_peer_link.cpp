/*
 * Fits the connection service to the PeerLink interface: each call is passed straight to the
 * service, and the service's connectedPeersChanged and peerLinkReplaced signals are re-emitted as
 * this object's own, so users of the link need not know the service.
 */
#include "shared/services/connection_peer_link.h"

#include "shared/services/connection_service.h"

namespace orvanta {

ConnectionPeerLink::ConnectionPeerLink(ConnectionService &connection, QObject *parent)
    : PeerLink(parent)
    , m_connection(connection)
{
    // Connected with this object as context, so the relays end once it is destroyed.
    connect(&connection, &ConnectionService::connectedPeersChanged, this,
            [this](const QStringList &deviceIds) { Q_EMIT connectedPeersChanged(deviceIds); });
    connect(&connection, &ConnectionService::peerLinkReplaced, this,
            [this](const QString &deviceId) { Q_EMIT peerLinkReplaced(deviceId); });
}

void ConnectionPeerLink::subscribe(const QByteArrayList &types, QObject *context, MessageRouter::Handler handler)
{
    m_connection.subscribe(types, context, std::move(handler));
}

void ConnectionPeerLink::unsubscribe(const QObject *context)
{
    m_connection.unsubscribe(context);
}

void ConnectionPeerLink::setReadingPaused(const QString &deviceId, bool paused)
{
    m_connection.setReadingPaused(deviceId, paused);
}

bool ConnectionPeerLink::isConnected(const QString &deviceId) const
{
    return m_connection.isConnected(deviceId);
}

QStringList ConnectionPeerLink::connectedPeerIds() const
{
    return m_connection.connectedPeerIds();
}

// Each call is started before the first suspension, so nothing here is touched after it.

QCoro::Task<bool> ConnectionPeerLink::sendTo(QString deviceId, boost::json::object message)
{
    auto sending = m_connection.sendTo(std::move(deviceId), std::move(message));
    // Yields the service's answer: false when the device has no registered link, or its link was
    // closed by the end of the send.
    co_return co_await sending;
}

QCoro::Task<bool> ConnectionPeerLink::sendTextTo(QString deviceId, MessageText text)
{
    auto sending = m_connection.sendTextTo(std::move(deviceId), std::move(text));
    co_return co_await sending;
}

QCoro::Task<void> ConnectionPeerLink::broadcast(boost::json::object message)
{
    // The service starts every registered peer's send before awaiting any, so one busy link delays
    // no other.
    auto sending = m_connection.broadcast(std::move(message));
    co_await sending;
}

} // namespace orvanta
