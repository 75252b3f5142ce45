#pragma once

#include "shared/services/json.h"
#include "shared/services/message_router.h"
#include "shared/services/message_text.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <boost/json.hpp>

#include <vector>

namespace orvanta {

// What the features that talk to peers (file transfer, clipboard sync) need from the links:
// whether a peer is connected, sending to one peer or to all, the received messages of the
// types each handles, and the list of connected peers. The production form wraps the connection
// service (ConnectionPeerLink); tests put an in-memory hub in its place, delivering what they
// receive with deliver(). Event-loop thread only.
class PeerLink : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~PeerLink() override = default;

    virtual bool isConnected(const QString &deviceId) const = 0;
    // The ids of the peers connected now.
    virtual QStringList connectedPeerIds() const = 0;
    // Completes when the link has accepted the line for writing; false when there is no open link.
    virtual QCoro::Task<bool> sendTo(QString deviceId, boost::json::object message) = 0;
    // The same for a message already written as JSON text. Links that seal text as it is
    // override it; this form reads the text back into a message.
    virtual QCoro::Task<bool> sendTextTo(QString deviceId, MessageText text)
    {
        auto message = json::parseObject(text.joined());
        if (!message)
            co_return false;
        auto sending = sendTo(std::move(deviceId), std::move(*message));
        co_return co_await sending;
    }
    // Sends to every peer connected when the call starts. Every send starts before any is
    // awaited, so a peer whose link is busy delays no other.
    virtual QCoro::Task<void> broadcast(boost::json::object message)
    {
        std::vector<QCoro::Task<bool>> sends;
        const QStringList peers = connectedPeerIds();
        sends.reserve(std::size_t(peers.size()));
        for (const QString &peer : peers)
            sends.push_back(sendTo(peer, message));
        for (QCoro::Task<bool> &send : sends)
            co_await send;
    }

    // The `messages` channel, by type (see MessageRouter).
    virtual void subscribe(const QByteArrayList &types, QObject *context, MessageRouter::Handler handler)
    {
        m_router.subscribe(types, context, std::move(handler));
    }
    virtual void unsubscribe(const QObject *context) { m_router.unsubscribe(context); }
    // Back-pressure: stops (and resumes) reading what the peer sends, so that its link holds
    // back its sender. Links that cannot pause ignore it.
    virtual void setReadingPaused(const QString &deviceId, bool paused)
    {
        Q_UNUSED(deviceId);
        Q_UNUSED(paused);
    }

Q_SIGNALS:
    // The full list of connected device ids after each change (the `connectedPeers` channel).
    void connectedPeersChanged(const QStringList &deviceIds);
    // A new link to the peer took the place of one that was still registered (the list above
    // does not change): whatever the old link still held is lost.
    void peerLinkReplaced(const QString &deviceId);

protected:
    // Hands one received message to its subscribers.
    void deliver(const QString &deviceId, boost::json::object &message) { m_router.route(deviceId, message); }

private:
    MessageRouter m_router;
};

} // namespace orvanta
