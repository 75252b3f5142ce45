#pragma once

// The networks the engine tests run over. Each makes a peer's store and transfer link, joins and
// cuts the link between two peers, and lets a test send a message as a peer would. A tap sees
// every message that reaches a peer's engine and says how often to hand it on (0 drops it).

#include "features/transfer/data/transfer_link.h"
#include "shared/services/local_db_service.h"
#include "support/event_loop.h"
#include "support/fake_secret_store.h"
#include "transfer/loopback_hub.h"

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace orvanta::test {

enum class NetworkKind { memory };

inline std::vector<NetworkKind> networkKinds()
{
    return {NetworkKind::memory};
}

inline std::string networkName(NetworkKind kind)
{
    return kind == NetworkKind::memory ? "InMemory" : "FullStacks";
}

struct NetworkNode {
    LocalDbService *store = nullptr;
    TransferLink *link = nullptr;
};

class TransferNetwork {
public:
    virtual ~TransferNetwork() = default;
    // A new peer with the given device id, its store in `dataFolder`.
    virtual NetworkNode add(const QString &deviceId, const QString &dataFolder) = 0;
    // Pairs (the first time) and connects two peers; true once both see the link.
    virtual bool join(const QString &a, const QString &b) = 0;
    virtual void cut(const QString &a, const QString &b) = 0;
    virtual void inject(const QString &from, const QString &to, const boost::json::object &message) = 0;

    std::function<int(const QString &from, const QString &to, const boost::json::object &message)> tap;
};

// In-memory links between engines (LoopbackHub).
class MemoryNetwork : public TransferNetwork {
public:
    MemoryNetwork()
    {
        m_hub.tap = [this](const QString &from, const QString &to, const boost::json::object &m) {
            return tap ? tap(from, to, m) : 1;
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

inline std::unique_ptr<TransferNetwork> makeNetwork(NetworkKind kind)
{
    return std::make_unique<MemoryNetwork>();
}

} // namespace orvanta::test
