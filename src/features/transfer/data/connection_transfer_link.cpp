/*
 * Adapts ConnectionService to the TransferLink interface so that transfer code depends only on the
 * link. Each call is passed straight through to the service, and the constructor relays the
 * service's peer signals as this object's own. Because the connections use this object as their
 * context, the relays stop once it is destroyed.
 */
#include "features/transfer/data/connection_transfer_link.h"

#include "shared/services/connection_service.h"

namespace orvanta {

ConnectionTransferLink::ConnectionTransferLink(ConnectionService &connection, QObject *parent)
    : TransferLink(parent)
    , m_connection(connection)
{
    // The device list is forwarded unchanged, so listeners get the same list the service emitted.
    connect(&connection, &ConnectionService::connectedPeersChanged, this,
            [this](const QStringList &deviceIds) { Q_EMIT connectedPeersChanged(deviceIds); });
    connect(&connection, &ConnectionService::peerLinkReplaced, this,
            [this](const QString &deviceId) { Q_EMIT peerLinkReplaced(deviceId); });
}

void ConnectionTransferLink::subscribe(const QByteArrayList &types, QObject *context, MessageRouter::Handler handler)
{
    // The handler is moved on, so a later unsubscribe must pass the same context to remove it.
    m_connection.subscribe(types, context, std::move(handler));
}

void ConnectionTransferLink::unsubscribe(const QObject *context)
{
    m_connection.unsubscribe(context);
}

void ConnectionTransferLink::setReadingPaused(const QString &deviceId, bool paused)
{
    m_connection.setReadingPaused(deviceId, paused);
}

bool ConnectionTransferLink::isConnected(const QString &deviceId) const
{
    return m_connection.isConnected(deviceId);
}

QCoro::Task<bool> ConnectionTransferLink::sendTo(QString deviceId, boost::json::object message)
{
    // Started before the first suspension, so nothing here is touched after it.
    auto sending = m_connection.sendTo(std::move(deviceId), std::move(message));
    co_return co_await sending;
}

QCoro::Task<bool> ConnectionTransferLink::sendTextTo(QString deviceId, MessageText text)
{
    // As in sendTo, the service's send is started before any suspension, and its result is
    // returned as is.
    auto sending = m_connection.sendTextTo(std::move(deviceId), std::move(text));
    co_return co_await sending;
}

} // namespace orvanta
