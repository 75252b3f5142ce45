#pragma once

#include "shared/services/peer_link.h"

namespace orvanta {

class ConnectionService;

// The peer link of the running application: subscribes to the connection service's `messages`
// by type and forwards its `connectedPeers` channel, its sends and its broadcast. The connection
// service is not owned and must outlive this object. Event-loop thread only.
class ConnectionPeerLink : public PeerLink {
    Q_OBJECT
public:
    explicit ConnectionPeerLink(ConnectionService &connection, QObject *parent = nullptr);

    bool isConnected(const QString &deviceId) const override;
    QStringList connectedPeerIds() const override;
    QCoro::Task<bool> sendTo(QString deviceId, boost::json::object message) override;
    QCoro::Task<bool> sendTextTo(QString deviceId, MessageText text) override;
    QCoro::Task<void> broadcast(boost::json::object message) override;
    void subscribe(const QByteArrayList &types, QObject *context, MessageRouter::Handler handler) override;
    void unsubscribe(const QObject *context) override;
    void setReadingPaused(const QString &deviceId, bool paused) override;

private:
    ConnectionService &m_connection;
};

} // namespace orvanta
