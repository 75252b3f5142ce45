#pragma once

#include "shared/services/json.h"
#include "shared/services/message_router.h"
#include "shared/services/message_text.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <boost/json.hpp>

namespace orvanta {

// What the transfer engine needs from the peer links: whether a peer is connected, sending one
// message to it, the messages of the types it handles, and the list of connected peers. The
// production form wraps the connection service (ConnectionTransferLink); tests may put an
// in-memory pair in its place, delivering what they receive with deliver(). Event-loop thread
// only.
class TransferLink : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~TransferLink() override = default;

    virtual bool isConnected(const QString &deviceId) const = 0;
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
