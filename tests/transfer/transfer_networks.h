#pragma once

// The networks the engine tests run over. Each makes a peer's store and transfer link, joins and
// cuts the link between two peers, and lets a test send a message as a peer would. A tap sees
// every message that reaches a peer's engine and says how often to hand it on (0 drops it).

#include "features/pairing/domain/pairing_repository.h"
#include "features/transfer/data/transfer_codec.h"
#include "shared/services/connection_peer_link.h"
#include "shared/services/connection_service.h"
#include "shared/services/crypto_service.h"
#include "shared/services/device_identity.h"
#include "shared/services/local_db_service.h"
#include "support/event_loop.h"
#include "support/fake_computer_name.h"
#include "support/fake_secret_store.h"
#include "support/loopback_peer_link.h"
#include "support/service_stack.h"

#include <QSet>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace orvanta::test {

enum class NetworkKind { memory, stacks };

inline std::vector<NetworkKind> networkKinds()
{
    return {NetworkKind::memory, NetworkKind::stacks};
}

inline std::string networkName(NetworkKind kind)
{
    return kind == NetworkKind::memory ? "InMemory" : "FullStacks";
}

struct NetworkNode {
    LocalDbService *store = nullptr;
    PeerLink *link = nullptr;
};

class TransferNetwork {
public:
    virtual ~TransferNetwork() = default;
    // A new peer with the given device id, its store in `dataFolder`.
    virtual NetworkNode add(const QString &deviceId, const QString &dataFolder) = 0;
    // Pairs (the first time) and connects two peers; true once both see the link.
    virtual bool join(const QString &a, const QString &b) = 0;
    virtual void cut(const QString &a, const QString &b) = 0;
    // Cuts at once, without waiting for either side to notice: nothing more goes over the link,
    // and what is on its way is lost.
    virtual void sever(const QString &a, const QString &b) = 0;
    virtual void inject(const QString &from, const QString &to, const boost::json::object &message) = 0;
    // Puts a new link in the place of the one between a and b before either saw it go, as when
    // a peer restarts and reconnects at once; what is on its way is lost. False: not supported.
    virtual bool replace(const QString &a, const QString &b)
    {
        Q_UNUSED(a);
        Q_UNUSED(b);
        return false;
    }

    std::function<int(const QString &from, const QString &to, const boost::json::object &message)> tap;
    // Sees every message a peer's engine hands to its link, before it is sent.
    std::function<void(const QString &from, const QString &to, const boost::json::object &message)> sendTap;
};

// In-memory links between engines (LoopbackHub).
class MemoryNetwork : public TransferNetwork {
public:
    MemoryNetwork()
    {
        m_hub.tap = [this](const QString &from, const QString &to, const boost::json::object &m) {
            return tap ? tap(from, to, m) : 1;
        };
        m_hub.sendTap = [this](const QString &from, const QString &to, const boost::json::object &m) {
            if (sendTap)
                sendTap(from, to, m);
        };
    }
    NetworkNode add(const QString &deviceId, const QString &dataFolder) override
    {
        auto &node = m_nodes[deviceId];
        node.secrets = std::make_unique<FakeSecretStore>();
        node.store = std::make_unique<LocalDbService>(LocalDbServiceOptions{dataFolder, node.secrets.get()});
        runTask(node.store->init());
        return NetworkNode{node.store.get(), &m_hub.endpoint(deviceId)};
    }
    bool join(const QString &a, const QString &b) override
    {
        m_hub.connectPeers(a, b);
        return true;
    }
    void cut(const QString &a, const QString &b) override { m_hub.cut(a, b); }
    void sever(const QString &a, const QString &b) override { m_hub.cut(a, b); }
    bool replace(const QString &a, const QString &b) override
    {
        m_hub.replace(a, b);
        return true;
    }
    void inject(const QString &from, const QString &to, const boost::json::object &message) override
    {
        spawn(m_hub.endpoint(from).sendTo(to, message));
    }

private:
    struct Node {
        std::unique_ptr<FakeSecretStore> secrets;
        std::unique_ptr<LocalDbService> store;
    };
    LoopbackHub m_hub;
    std::map<QString, Node> m_nodes;
};

// Full stacks on loopback (support/service_stack.h), each peer on its own 127.36.0.x address;
// the engine's link is the connection service's, seen through a tap. Peers pair by PIN the first time they are joined and reconnect
// afterwards. A cut drops everything still on its way between the two (as a broken wire does)
// and closes the link on both sides.
class StackNetwork : public TransferNetwork {
public:
    // Each peer says goodbye and is disposed while the cut table is still there.
    ~StackNetwork() override { m_nodes.clear(); }

    NetworkNode add(const QString &deviceId, const QString &dataFolder) override
    {
        auto node = std::make_unique<Node>(int(m_nodes.size()) + 2, deviceId, dataFolder);
        node->link = std::make_unique<TapLink>(*this, deviceId, *node->connection);
        node->services.start();
        NetworkNode made{node->store.get(), node->link.get()};
        m_nodes[deviceId] = std::move(node);
        return made;
    }

    bool join(const QString &a, const QString &b) override
    {
        Node &na = *m_nodes.at(a);
        Node &nb = *m_nodes.at(b);
        m_severed.remove(key(a, b));
        if (!na.repository->get(b)) {
            nb.services.handshakes->onPinPairingRequest = [](QString, QString) -> QCoro::Task<bool> { co_return true; };
            const DiscoveredDevice target{b, nb.identity->deviceName(), QStringLiteral("linux"),
                                          address(nb.number), QDateTime()};
            if (!runTask(na.services.handshakes->pairWithPin(target, OneShot<Unit>(), {})))
                return false;
        } else if (!runTask(na.connection->reconnect(na.repository->get(b)))) {
            return false;
        }
        return runUntil([&] { return na.connection->isConnected(b) && nb.connection->isConnected(a); });
    }

    void cut(const QString &a, const QString &b) override
    {
        sever(a, b);
        runUntil([&] {
            return !m_nodes.at(a)->connection->isConnected(b) && !m_nodes.at(b)->connection->isConnected(a);
        });
    }

    void sever(const QString &a, const QString &b) override
    {
        m_severed.insert(key(a, b));
        spawn(m_nodes.at(a)->connection->disconnectPeer(b));
        spawn(m_nodes.at(b)->connection->disconnectPeer(a));
    }

    void inject(const QString &from, const QString &to, const boost::json::object &message) override
    {
        spawn(m_nodes.at(from)->connection->sendTo(to, message));
    }

private:
    static constexpr quint16 kPort = 45239;
    static QString address(int n) { return QStringLiteral("127.36.0.%1").arg(n); }
    static ConnectionServiceOptions linkOptions(int n)
    {
        ConnectionServiceOptions o;
        o.listenAddress = QHostAddress(address(n));
        o.outgoingAddress = o.listenAddress;
        o.port = kPort;
        o.peerPort = kPort;
        o.retryBase = std::chrono::milliseconds(60000); // the tests reconnect by hand
        return o;
    }
    static QString key(const QString &a, const QString &b) { return a < b ? a + u'|' + b : b + u'|' + a; }

    class TapLink : public PeerLink {
    public:
        TapLink(StackNetwork &network, QString self, ConnectionService &connection)
            : m_network(network), m_self(std::move(self)), m_inner(connection)
        {
            m_inner.subscribe(transfer_codec::fileTransferTypes(), this, [this](const QString &from, boost::json::object &m) {
                if (m_network.m_severed.contains(key(from, m_self)))
                    return;
                const int copies = m_network.tap ? m_network.tap(from, m_self, m) : 1;
                for (int i = 0; i < copies; ++i) {
                    boost::json::object copy = m;
                    deliver(from, copy);
                }
            });
            connect(&m_inner, &PeerLink::connectedPeersChanged, this, &PeerLink::connectedPeersChanged);
            connect(&m_inner, &PeerLink::peerLinkReplaced, this, &PeerLink::peerLinkReplaced);
        }
        bool isConnected(const QString &deviceId) const override { return m_inner.isConnected(deviceId); }
        QStringList connectedPeerIds() const override { return m_inner.connectedPeerIds(); }
        void setReadingPaused(const QString &deviceId, bool paused) override
        {
            m_inner.setReadingPaused(deviceId, paused);
        }
        QCoro::Task<bool> sendTo(QString deviceId, boost::json::object message) override
        {
            if (m_network.sendTap)
                m_network.sendTap(m_self, deviceId, message);
            if (m_network.m_severed.contains(key(m_self, deviceId)))
                co_return false;
            co_return co_await m_inner.sendTo(std::move(deviceId), std::move(message));
        }

    private:
        StackNetwork &m_network;
        QString m_self;
        ConnectionPeerLink m_inner;
    };

    struct Node {
        Node(int n, const QString &deviceId, const QString &dataFolder)
            : number(n), services({dataFolder, &secrets, &computerName, linkOptions(n), deviceId})
        {
        }
        int number = 0;
        FakeSecretStore secrets;
        FakeComputerName computerName{QStringLiteral("Desk")};
        ServiceStack services;
        std::unique_ptr<LocalDbService> &store = services.db;
        std::unique_ptr<DeviceIdentity> &identity = services.identity;
        std::unique_ptr<ConnectionService> &connection = services.connection;
        std::unique_ptr<PairingRepository> &repository = services.repository;
        std::unique_ptr<TapLink> link;
    };
    std::map<QString, std::unique_ptr<Node>> m_nodes;
    QSet<QString> m_severed;
};

inline std::unique_ptr<TransferNetwork> makeNetwork(NetworkKind kind)
{
    if (kind == NetworkKind::stacks)
        return std::make_unique<StackNetwork>();
    return std::make_unique<MemoryNetwork>();
}

} // namespace orvanta::test
