#pragma once

#include "features/transfer/data/transfer_link.h"

namespace orvanta {

class ConnectionService;

// The transfer engine's link to its peers through the connection service: forwards the
// service's `messages` and `connectedPeers` channels and its sendTo. The connection service is
// not owned and must outlive this object. Event-loop thread only.
class ConnectionTransferLink : public TransferLink {
    Q_OBJECT
public:
    explicit ConnectionTransferLink(ConnectionService &connection, QObject *parent = nullptr);

    bool isConnected(const QString &deviceId) const override;
    QCoro::Task<bool> sendTo(QString deviceId, boost::json::object message) override;

private:
    ConnectionService &m_connection;
};

} // namespace orvanta
