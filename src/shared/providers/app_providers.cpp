/*
 * Builds the application's observable values lazily, on top of ServiceProviders and the local
 * store. Each provider method creates its feed or notifier on first call, seeds it with the
 * service's present state where the service offers one, and forwards later service signals into
 * it. The object then keeps that instance and returns it to every later caller. The two settings
 * notifiers load their stored value once, at construction, and on each change update it, emit
 * changed and then write it back.
 */
#include "shared/providers/app_providers.h"

#include "features/clipboard/domain/clipboard_history_feed.h"
#include "features/pairing/data/network_scanner.h"
#include "features/transfer/data/file_transfer_service.h"
#include "features/pairing/domain/paired_device_feed.h"
#include "shared/providers/service_providers.h"
#include "shared/services/connection_service.h"
#include "shared/services/async.h"
#include "shared/services/local_db_service.h"

namespace orvanta {

// The stored setting is read once here; later changes go only through toggle and set.
AutoSyncNotifier::AutoSyncNotifier(LocalDbService &db, QObject *parent)
    : QObject(parent), m_db(db), m_value(db.getSetting(QStringLiteral("auto_sync"), true))
{
}

QCoro::Task<void> AutoSyncNotifier::toggle(bool value)
{
    // Observers hear only about a real change, but the setting is written on every call, even when
    // the value is unchanged.
    if (m_value != value) {
        m_value = value;
        Q_EMIT changed(value);
    }
    // The in-memory value and the signal already show the new value while this write is pending,
    // and also if it fails.
    co_await m_db.setSetting(QStringLiteral("auto_sync"), value);
}

void AutoSyncNotifier::set(bool value)
{
    // The coroutine takes the notifier and the value as parameters, not captures. Parameters are
    // copied into the coroutine frame, so they outlive the temporary lambda object.
    spawn([](AutoSyncNotifier *notifier, bool v) -> QCoro::Task<void> {
        try {
            co_await notifier->toggle(v);
        } catch (...) {
            // Caught here so the failure is logged with a message about this setting, not spawn's
            // generic one.
            logFailure("自動同期設定の保存に失敗しました: ", std::current_exception());
        }
    }(this, value));
}

DownloadPathNotifier::DownloadPathNotifier(LocalDbService &db, QObject *parent)
    : QObject(parent), m_db(db), m_value(db.getSetting(QStringLiteral("download_path"), QString()))
{
}

QCoro::Task<void> DownloadPathNotifier::setPath(QString path)
{
    // As in toggle: a signal only on a change, a write on every call.
    if (m_value != path) {
        m_value = path;
        Q_EMIT changed(path);
    }
    co_await m_db.setSetting(QStringLiteral("download_path"), path);
}

QCoro::Task<void> DownloadPathNotifier::reset()
{
    // Stores the empty path; the setting itself is not removed.
    co_await setPath(QString());
}

AppProviders::AppProviders(ServiceProviders &services, QObject *parent) : QObject(parent), m_services(services) {}

AppProviders::~AppProviders() = default;

Feed<QStringList> &AppProviders::connectedPeersProvider()
{
    if (!m_connectedPeers) {
        m_connectedPeers = std::make_unique<Feed<QStringList>>();
        ConnectionService &connection = m_services.connectionServiceProvider();
        // Starts from the registry as it is now, not from the next change.
        m_connectedPeers->publish(connection.connectedPeerIds());
        // The feed is the context object, so Qt drops this connection when the feed is destroyed
        // with this object. The lambda's raw pointer is then never used.
        connect(&connection, &ConnectionService::connectedPeersChanged, m_connectedPeers.get(),
                [feed = m_connectedPeers.get()](const QStringList &ids) { feed->publish(ids); });
    }
    return *m_connectedPeers;
}

Feed<QList<DiscoveredDevice>> &AppProviders::discoveredDevicesProvider()
{
    if (!m_discovered) {
        m_discovered = std::make_unique<Feed<QList<DiscoveredDevice>>>();
        NetworkScanner &scanner = m_services.networkScannerProvider();
        // Seeded with the scanner's current list, so a first observer does not wait for the next
        // scan result.
        m_discovered->publish(scanner.current());
        connect(&scanner, &NetworkScanner::devices, m_discovered.get(),
                [feed = m_discovered.get()](const QList<DiscoveredDevice> &list) { feed->publish(list); });
    }
    return *m_discovered;
}

Feed<QList<DevicePtr>> &AppProviders::pairedDevicesProvider()
{
    if (!m_paired) {
        m_paired = std::make_unique<Feed<QList<DevicePtr>>>();
        // This object owns the paired-device source that the feed mirrors, built over the local
        // store.
        m_pairedSource = std::make_unique<PairedDeviceFeed>(m_services.localDbServiceProvider());
        m_paired->publish(m_pairedSource->devices());
        connect(m_pairedSource.get(), &PairedDeviceFeed::devicesChanged, m_paired.get(),
                [feed = m_paired.get()](const QList<DevicePtr> &list) { feed->publish(list); });
    }
    return *m_paired;
}

Feed<QList<ClipboardItemPtr>> &AppProviders::clipboardHistoryProvider()
{
    // ClipboardHistoryFeed is itself the feed, built over the store's clipboard box, so no
    // forwarding connection is needed.
    if (!m_clipboardHistory)
        m_clipboardHistory = std::make_unique<ClipboardHistoryFeed>(m_services.localDbServiceProvider().clipboardBox());
    return *m_clipboardHistory;
}

Feed<QList<TransferSessionPtr>> &AppProviders::transferSessionsProvider()
{
    if (!m_transferSessions) {
        m_transferSessions = std::make_unique<Feed<QList<TransferSessionPtr>>>();
        FileTransferService &transfers = m_services.fileTransferServiceProvider();
        // An empty list until the service publishes.
        m_transferSessions->publish({});
        connect(&transfers, &FileTransferService::sessionsChanged, m_transferSessions.get(),
                [feed = m_transferSessions.get()](const QList<TransferSessionPtr> &list) { feed->publish(list); });
    }
    return *m_transferSessions;
}

Feed<TransferSessionPtr> &AppProviders::incomingTransferProvider()
{
    if (!m_incomingTransfer) {
        m_incomingTransfer = std::make_unique<Feed<TransferSessionPtr>>();
        FileTransferService &transfers = m_services.fileTransferServiceProvider();
        // No initial publish: the feed holds nothing until the service emits its first incoming
        // request, and each later request is published in turn.
        connect(&transfers, &FileTransferService::incomingRequestReceived, m_incomingTransfer.get(),
                [feed = m_incomingTransfer.get()](const TransferSessionPtr &session) { feed->publish(session); });
    }
    return *m_incomingTransfer;
}

AutoSyncNotifier &AppProviders::autoSyncProvider()
{
    // Created on first use, so the stored value is read then, not when AppProviders is made.
    if (!m_autoSync)
        m_autoSync = std::make_unique<AutoSyncNotifier>(m_services.localDbServiceProvider());
    return *m_autoSync;
}

DownloadPathNotifier &AppProviders::downloadPathProvider()
{
    if (!m_downloadPath)
        m_downloadPath = std::make_unique<DownloadPathNotifier>(m_services.localDbServiceProvider());
    return *m_downloadPath;
}

} // namespace orvanta
