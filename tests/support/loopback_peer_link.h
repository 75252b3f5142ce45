#pragma once

// In-memory stand-in for the peer link: endpoints named by device id exchange messages as
// JSON text (the wire form), each delivered one event-loop turn later and in order. A tap sees
// every message before delivery and says how often to deliver it (0 drops it), another sees it as
// it is sent; links can be cut and restored; a message lost with a cut link is not delivered.

#include "shared/services/async.h"
#include "shared/services/json.h"
#include "shared/services/peer_link.h"

#include <QHash>
#include <QSet>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>

namespace orvanta::test {

class LoopbackHub : public QObject {
public:
    class Endpoint : public PeerLink {
    public:
        Endpoint(LoopbackHub &hub, QString deviceId) : m_hub(hub), m_deviceId(std::move(deviceId)) {}
        bool isConnected(const QString &deviceId) const override { return m_hub.linked(m_deviceId, deviceId); }
        QStringList connectedPeerIds() const override { return m_hub.peersOf(m_deviceId); }
        QCoro::Task<bool> sendTo(QString deviceId, boost::json::object message) override
        {
            if (m_hub.sendTap)
                m_hub.sendTap(m_deviceId, deviceId, message);
            if (!isConnected(deviceId))
                co_return false;
            m_hub.post(m_deviceId, deviceId, json::serialize(message));
            // Like a real link, the caller resumes on a later turn of the event loop.
            co_await delay(std::chrono::milliseconds(0));
            co_return true;
        }
        QString deviceId() const { return m_deviceId; }
        void announcePeers() { Q_EMIT connectedPeersChanged(m_hub.peersOf(m_deviceId)); }
        void announceReplaced(const QString &peer) { Q_EMIT peerLinkReplaced(peer); }
        void receive(const QString &from, boost::json::object message) { deliver(from, message); }

    private:
        LoopbackHub &m_hub;
        QString m_deviceId;
    };

    Endpoint &endpoint(const QString &deviceId)
    {
        auto &slot = m_endpoints[deviceId];
        if (!slot)
            slot = std::make_unique<Endpoint>(*this, deviceId);
        return *slot;
    }

    void connectPeers(const QString &a, const QString &b)
    {
        m_links.insert(key(a, b));
        endpoint(a).announcePeers();
        endpoint(b).announcePeers();
    }
    void cut(const QString &a, const QString &b)
    {
        m_links.remove(key(a, b));
        ++m_generation; // messages in flight are lost with the link
        endpoint(a).announcePeers();
        endpoint(b).announcePeers();
    }
    // A new link between a and b takes the old one's place at once: messages in flight are lost.
    void replace(const QString &a, const QString &b)
    {
        m_links.insert(key(a, b));
        ++m_generation;
        endpoint(a).announcePeers();
        endpoint(a).announceReplaced(b);
        endpoint(b).announcePeers();
        endpoint(b).announceReplaced(a);
    }
    bool linked(const QString &a, const QString &b) const { return m_links.contains(key(a, b)); }
    QStringList peersOf(const QString &id) const
    {
        QStringList peers;
        for (const auto &[other, endpoint] : m_endpoints)
            if (other != id && linked(id, other))
                peers.append(other);
        return peers;
    }

    // Sees every message a peer hands to its link, before it is sent (it may cut the link).
    std::function<void(const QString &from, const QString &to, const boost::json::object &message)> sendTap;
    // Sees every message before delivery and answers how many times to deliver it.
    std::function<int(const QString &from, const QString &to, const boost::json::object &message)> tap;

private:
    friend class Endpoint;
    static QString key(const QString &a, const QString &b) { return a < b ? a + u'|' + b : b + u'|' + a; }

    void post(const QString &from, const QString &to, QByteArray wire)
    {
        const quint64 generation = m_generation;
        QTimer::singleShot(0, this, [this, from, to, wire = std::move(wire), generation]() {
            if (generation != m_generation || !linked(from, to))
                return;
            auto message = json::parseObject(wire);
            if (!message)
                return;
            const int copies = tap ? tap(from, to, *message) : 1;
            for (int i = 0; i < copies; ++i)
                endpoint(to).receive(from, *message);
        });
    }

    std::map<QString, std::unique_ptr<Endpoint>> m_endpoints;
    QSet<QString> m_links;
    quint64 m_generation = 0;
};

} // namespace orvanta::test
