#pragma once

#include "features/transfer/data/transfer_link.h"

namespace orvanta {

class ConnectionService;

// The transfer engine's link to its peers through the connection service: subscribes to the
// service's `messages` by type and forwards its `connectedPeers` channel and its sendTo. The connection service is
// not owned and must outlive this object. Event-loop thread only.
class ConnectionTransferLink : public TransferLink {
    Q_OBJECT
public:
    explicit ConnectionTransferLink(ConnectionService &connection, QObject *parent = nullptr);

    bool isConnected(const QString &deviceId) const override;
    QCoro::Task<bool> sendTo(QString deviceId, boost::json::object message) override;
    QCoro::Task<bool> sendTextTo(QString deviceId, MessageText text) override;
    void subscribe(const QByteArrayList &types, QObject *context, MessageRouter::Handler handler) override;
    void unsubscribe(const QObject *context) override;
    void setReadingPaused(const QString &deviceId, bool paused) override;

private:
    ConnectionService &m_connection;
};

} // namespace orvanta
