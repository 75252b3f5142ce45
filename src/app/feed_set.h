#pragma once

// The application's observable values (`connectedPeersProvider`, ...), each following a
// service's channel or a store box, made once and shared by every observer.

#include "shared/feeds/app_feeds.h"

#include <QObject>

#include <memory>

namespace orvanta {

class ClipboardHistoryFeed;
class ConnectionService;
class FileTransferService;
class LocalDbService;
class NetworkScanner;
class PairedDeviceFeed;

// What the values follow. The store is required; a value whose service is not given stays
// loading (tests build only the part of the application they look at, and publish by hand).
struct FeedSources {
    LocalDbService &db;
    ConnectionService *connection = nullptr;
    NetworkScanner *scanner = nullptr;
    FileTransferService *transfers = nullptr;
};

// Owns the values; the services must outlive it. Event loop thread only.
class FeedSet : public QObject {
    Q_OBJECT
public:
    explicit FeedSet(FeedSources sources, QObject *parent = nullptr);
    ~FeedSet() override;

    // The bundle handed to the screens' states; valid while this object lives.
    AppFeeds feeds();

    Feed<QStringList> &connectedPeersProvider() { return m_connectedPeers; }
    Feed<QList<DiscoveredDevice>> &discoveredDevicesProvider() { return m_discovered; }
    Feed<QList<DevicePtr>> &pairedDevicesProvider() { return m_paired; }
    Feed<QList<ClipboardItemPtr>> &clipboardHistoryProvider();
    Feed<QList<TransferSessionPtr>> &transferSessionsProvider() { return m_transferSessions; }
    Feed<TransferSessionPtr> &incomingTransferProvider() { return m_incomingTransfer; }
    AutoSyncNotifier &autoSyncProvider() { return m_autoSync; }
    DownloadPathNotifier &downloadPathProvider() { return m_downloadPath; }

private:
    Feed<QStringList> m_connectedPeers;
    Feed<QList<DiscoveredDevice>> m_discovered;
    Feed<QList<DevicePtr>> m_paired;
    std::unique_ptr<PairedDeviceFeed> m_pairedSource;
    std::unique_ptr<ClipboardHistoryFeed> m_clipboardHistory;
    Feed<QList<TransferSessionPtr>> m_transferSessions;
    Feed<TransferSessionPtr> m_incomingTransfer;
    AutoSyncNotifier m_autoSync;
    DownloadPathNotifier m_downloadPath;
};

} // namespace orvanta
