#pragma once

// The application's observable values: feeds that follow a service's channel or a store box,
// and settings values changed only through their own operations. Each value is made when it
// is first observed and then lives as long as this object; every observer sees the same one.

#include "shared/models/clipboard_item.h"
#include "shared/models/device.h"
#include "shared/models/discovered_device.h"
#include "shared/providers/feed.h"

#include <QCoroTask>
#include <QObject>
#include <QStringList>

#include <memory>

namespace orvanta {

class ServiceProviders;
class TransferSession;
using TransferSessionPtr = std::shared_ptr<TransferSession>;
class LocalDbService;
class PairedDeviceFeed;
class ClipboardHistoryFeed;

// `autoSyncProvider`: the setting "auto_sync" (true when never stored).
class AutoSyncNotifier : public QObject {
    Q_OBJECT
public:
    explicit AutoSyncNotifier(LocalDbService &db, QObject *parent = nullptr);
    bool value() const { return m_value; }
    // Sets the value at once, then writes the setting.
    QCoro::Task<void> toggle(bool value);
    // toggle() without waiting, for the screens' switches; a failed write is logged.
    void set(bool value);
Q_SIGNALS:
    void changed(bool value);

private:
    LocalDbService &m_db;
    bool m_value;
};

// `downloadPathProvider`: the setting "download_path"; the empty text means the default folder.
class DownloadPathNotifier : public QObject {
    Q_OBJECT
public:
    explicit DownloadPathNotifier(LocalDbService &db, QObject *parent = nullptr);
    QString value() const { return m_value; }
    QCoro::Task<void> setPath(QString path);
    QCoro::Task<void> reset();
Q_SIGNALS:
    void changed(const QString &value);

private:
    LocalDbService &m_db;
    QString m_value;
};

class AppProviders : public QObject {
    Q_OBJECT
public:
    explicit AppProviders(ServiceProviders &services, QObject *parent = nullptr);
    ~AppProviders() override;

    ServiceProviders &services() const { return m_services; }

    Feed<QStringList> &connectedPeersProvider();
    Feed<QList<DiscoveredDevice>> &discoveredDevicesProvider();
    Feed<QList<DevicePtr>> &pairedDevicesProvider();
    Feed<QList<ClipboardItemPtr>> &clipboardHistoryProvider();
    Feed<QList<TransferSessionPtr>> &transferSessionsProvider();
    // One incoming request at a time; loading until the first request arrives.
    Feed<TransferSessionPtr> &incomingTransferProvider();
    AutoSyncNotifier &autoSyncProvider();
    DownloadPathNotifier &downloadPathProvider();

private:
    ServiceProviders &m_services;
    std::unique_ptr<Feed<QStringList>> m_connectedPeers;
    std::unique_ptr<Feed<QList<DiscoveredDevice>>> m_discovered;
    std::unique_ptr<Feed<QList<DevicePtr>>> m_paired;
    std::unique_ptr<PairedDeviceFeed> m_pairedSource;
    std::unique_ptr<Feed<QList<ClipboardItemPtr>>> m_clipboardHistory;
    std::unique_ptr<Feed<QList<TransferSessionPtr>>> m_transferSessions;
    std::unique_ptr<Feed<TransferSessionPtr>> m_incomingTransfer;
    std::unique_ptr<AutoSyncNotifier> m_autoSync;
    std::unique_ptr<DownloadPathNotifier> m_downloadPath;
};

} // namespace orvanta
