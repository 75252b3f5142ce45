#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <boost/json.hpp>

namespace orvanta {

// What the transfer engine needs from the peer links: whether a peer is connected, sending one
// message to it, and the two channels it listens to. The production form wraps the connection
// service (ConnectionTransferLink); tests may put an in-memory pair in its place. Event-loop
// thread only.
class TransferLink : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~TransferLink() override = default;

    virtual bool isConnected(const QString &deviceId) const = 0;
    // Completes when the link has accepted the line for writing; false when there is no open link.
    virtual QCoro::Task<bool> sendTo(QString deviceId, boost::json::object message) = 0;

Q_SIGNALS:
    // One decoded message from a peer (the `messages` channel).
    void messageReceived(const QString &deviceId, const boost::json::object &message);
    // The full list of connected device ids after each change (the `connectedPeers` channel).
    void connectedPeersChanged(const QStringList &deviceIds);
};

} // namespace orvanta
