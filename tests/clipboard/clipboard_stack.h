#pragma once

// One complete installation of the clipboard feature on its own loopback address: store,
// identity, crypto, connection service, paired-device registry, history, watcher (on a fake
// clipboard, or on the one given) and the sync service, with shrunk time limits. The sync service
// talks to peers through the connection service, or through the peer link given (an in-memory one).

#include "features/clipboard/data/clipboard_sync_service.h"
#include "features/clipboard/data/clipboard_watcher.h"
#include "features/clipboard/domain/clipboard_history_feed.h"
#include "features/clipboard/domain/clipboard_repository.h"
#include "shared/platform/computer_name.h"
#include "shared/platform/secret_store.h"
#include "shared/services/connection_peer_link.h"
#include "support/event_loop.h"
#include "support/fake_system_clipboard.h"
#include "support/service_stack.h"

#include <QHash>
#include <QTemporaryDir>

#include <memory>

namespace orvanta::test {

// Addresses and a port of the clipboard suite's own, so that suites may run side by side.
inline constexpr quint16 kClipboardTestPort = 45238;
inline QString clipboardTestAddress(int n)
{
    return QStringLiteral("127.36.0.%1").arg(n);
}

class MemorySecretStore : public SecretStore {
public:
    QCoro::Task<std::optional<QString>> read(QString entry) override
    {
        if (!m_entries.contains(entry))
            co_return std::nullopt;
        co_return m_entries.value(entry);
    }
    QCoro::Task<void> write(QString entry, QString value) override
    {
        m_entries.insert(entry, value);
        co_return;
    }

private:
    QHash<QString, QString> m_entries;
};

class FixedComputerName : public ComputerName {
public:
    explicit FixedComputerName(QString name) : m_name(std::move(name)) {}
    QString name() override { return m_name; }

private:
    QString m_name;
};

inline ConnectionServiceOptions clipboardTestOptions(int n)
{
    ConnectionServiceOptions options;
    options.listenAddress = QHostAddress(clipboardTestAddress(n));
    options.port = kClipboardTestPort;
    options.peerPort = kClipboardTestPort;
    options.outgoingAddress = QHostAddress(clipboardTestAddress(n));
    options.pinConnectLimit = std::chrono::milliseconds(1500);
    options.plainReplyLimit = std::chrono::milliseconds(1500);
    options.approvalLimit = std::chrono::milliseconds(3000);
    options.confirmLimit = std::chrono::milliseconds(1500);
    options.helloLimit = std::chrono::milliseconds(1500);
    options.retryBase = std::chrono::milliseconds(60000);
    return options;
}

struct ClipboardStack {
    explicit ClipboardStack(int n, std::chrono::milliseconds rewriteDelay = std::chrono::milliseconds(40),
                            SystemClipboard *system = nullptr, PeerLink *peerLink = nullptr)
        : number(n), computerName(QStringLiteral("Desk-%1").arg(n)),
          services({folder.path(), &secrets, &computerName, clipboardTestOptions(n), {}})
    {
        history = std::make_unique<ClipboardRepository>(*db);
        SystemClipboard &board = system ? *system : static_cast<SystemClipboard &>(clipboard);
        watcher = std::make_unique<ClipboardWatcher>(board, ClipboardWatcherOptions{std::chrono::milliseconds(20)});
        ClipboardSyncServiceOptions syncOptions;
        syncOptions.rewriteDelay = rewriteDelay;
        link = std::make_unique<ConnectionPeerLink>(*connection);
        sync = std::make_unique<ClipboardSyncService>(peerLink ? *peerLink : *link, *db, *pairing, *history, *watcher,
                                                      board, syncOptions);
        // Before the sync service's own subscription.
        connection->subscribe({"CLIPBOARD_SYNC"}, connection.get(),
                              [this](const QString &id, boost::json::object &m) { received.append(PeerMessage{id, m}); });
        services.start();
    }

    // A peer's CLIPBOARD_SYNC of `change`, as its link would deliver it (from a device that is
    // not paired here).
    void fromPeer(const ClipboardChange &change)
    {
        boost::json::object message = ClipboardSyncService::buildMessage(change);
        connection->route(QStringLiteral("a-peer"), message);
    }

    QString id() const { return identity->deviceId(); }
    QString name() const { return identity->deviceName(); }
    QString address() const { return clipboardTestAddress(number); }
    DiscoveredDevice asDiscovered() const
    {
        return DiscoveredDevice{id(), name(), QStringLiteral("linux"), address(), QDateTime()};
    }
    // The history, newest first.
    QList<ClipboardItemPtr> entries() { return history->historyFeed().value(); }
    void setAutoSync(bool on) { runTask(db->setSetting(settings::kAutoSync, on)); }

    int number;
    QTemporaryDir folder;
    MemorySecretStore secrets;
    FixedComputerName computerName;
    FakeSystemClipboard clipboard;
    QList<PeerMessage> received;
    ServiceStack services;
    CryptoService &crypto = services.crypto;
    std::unique_ptr<LocalDbService> &db = services.db;
    std::unique_ptr<DeviceIdentity> &identity = services.identity;
    std::unique_ptr<ConnectionService> &connection = services.connection;
    std::unique_ptr<PairingRepository> &pairing = services.repository;
    // Made on top of the services and gone before them.
    std::unique_ptr<ConnectionPeerLink> link;
    std::unique_ptr<ClipboardRepository> history;
    std::unique_ptr<ClipboardWatcher> watcher;
    std::unique_ptr<ClipboardSyncService> sync;
};

} // namespace orvanta::test
