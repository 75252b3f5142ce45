#pragma once

// One complete installation of the clipboard feature on its own loopback address: store,
// identity, crypto, connection service, paired-device registry, history, watcher (on a fake
// clipboard, or on the one given) and the sync service, with shrunk time limits.

#include "features/clipboard/data/clipboard_sync_service.h"
#include "features/clipboard/data/clipboard_watcher.h"
#include "features/clipboard/domain/clipboard_history_feed.h"
#include "features/clipboard/domain/clipboard_repository.h"
#include "features/pairing/domain/pairing_repository.h"
#include "shared/platform/computer_name.h"
#include "shared/platform/secret_store.h"
#include "shared/services/connection_service.h"
#include "shared/services/crypto_service.h"
#include "shared/services/device_identity.h"
#include "shared/services/local_db_service.h"
#include "support/event_loop.h"
#include "support/fake_system_clipboard.h"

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

struct ClipboardStack {
    explicit ClipboardStack(int n, std::chrono::milliseconds rewriteDelay = std::chrono::milliseconds(40),
                            SystemClipboard *system = nullptr)
        : number(n), computerName(QStringLiteral("Desk-%1").arg(n))
    {
        LocalDbServiceOptions dbOptions;
        dbOptions.dataFolder = folder.path();
        dbOptions.secretStore = &secrets;
        db = std::make_unique<LocalDbService>(dbOptions);
        runTask(db->init());
        identity = std::make_unique<DeviceIdentity>(*db, computerName);
        runTask(identity->init());

        ConnectionServiceOptions options;
        options.listenAddress = QHostAddress(address());
        options.port = kClipboardTestPort;
        options.peerPort = kClipboardTestPort;
        options.outgoingAddress = QHostAddress(address());
        options.pinConnectLimit = std::chrono::milliseconds(1500);
        options.plainReplyLimit = std::chrono::milliseconds(1500);
        options.approvalLimit = std::chrono::milliseconds(3000);
        options.confirmLimit = std::chrono::milliseconds(1500);
        options.helloLimit = std::chrono::milliseconds(1500);
        options.retryBase = std::chrono::milliseconds(60000);
        connection = std::make_unique<ConnectionService>(crypto, *identity, options);
        pairing = std::make_unique<PairingRepository>(*connection, *db);
        pairing->wireConnectionService();
        history = std::make_unique<ClipboardRepository>(*db);
        SystemClipboard &board = system ? *system : static_cast<SystemClipboard &>(clipboard);
        watcher = std::make_unique<ClipboardWatcher>(board, ClipboardWatcherOptions{std::chrono::milliseconds(20)});
        ClipboardSyncServiceOptions syncOptions;
        syncOptions.rewriteDelay = rewriteDelay;
        sync = std::make_unique<ClipboardSyncService>(*connection, *db, *pairing, *history, *watcher, board,
                                                      syncOptions);
        // Before the sync service's own subscription, which moves the message away.
        connection->subscribe({"CLIPBOARD_SYNC"}, connection.get(),
                              [this](const QString &id, boost::json::object &m) { received.append(PeerMessage{id, m}); });
        runTask(connection->start());
    }

    ~ClipboardStack()
    {
        sync.reset();
        watcher.reset();
        runTask(connection->closeAll());
        runTask(connection->dispose());
        runTask(pairing->dispose());
        history.reset();
        pairing.reset();
        connection.reset();
        identity.reset();
        db.reset();
        runFor(std::chrono::milliseconds(20)); // deferred deletes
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
    void setAutoSync(bool on) { runTask(db->setSetting(QStringLiteral("auto_sync"), on)); }

    int number;
    QTemporaryDir folder;
    MemorySecretStore secrets;
    FixedComputerName computerName;
    CryptoService crypto;
    FakeSystemClipboard clipboard;
    std::unique_ptr<LocalDbService> db;
    std::unique_ptr<DeviceIdentity> identity;
    std::unique_ptr<ConnectionService> connection;
    std::unique_ptr<PairingRepository> pairing;
    std::unique_ptr<ClipboardRepository> history;
    std::unique_ptr<ClipboardWatcher> watcher;
    std::unique_ptr<ClipboardSyncService> sync;
    QList<PeerMessage> received;
};

} // namespace orvanta::test
