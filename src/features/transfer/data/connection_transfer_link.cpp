#include "features/transfer/data/connection_transfer_link.h"

#include "shared/services/connection_service.h"

namespace orvanta {

ConnectionTransferLink::ConnectionTransferLink(ConnectionService &connection, QObject *parent)
    : TransferLink(parent)
    , m_connection(connection)
{
    connect(&connection, &ConnectionService::messageReceived, this,
            [this](const PeerMessage &message) { Q_EMIT messageReceived(message.deviceId, message.data); });
    connect(&connection, &ConnectionService::connectedPeersChanged, this,
            [this](const QStringList &deviceIds) { Q_EMIT connectedPeersChanged(deviceIds); });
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

} // namespace orvanta
