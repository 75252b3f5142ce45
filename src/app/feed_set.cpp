/*
 * Builds the application's shared feeds from the services in FeedSources and keeps each one
 * following its source. The constructor first publishes each source's current value into its feed,
 * then connects the source's change signal so that later values are published too. Each connection
 * uses the feed as its context object, so it ends when the feed is destroyed. A feed whose service
 * pointer is null is never published here. feeds() hands out pointers into this object, so the
 * bundle is valid only while it lives.
 */
#include "app/feed_set.h"

#include "features/clipboard/domain/clipboard_history_feed.h"
#include "features/pairing/data/network_scanner.h"
#include "features/pairing/domain/paired_device_feed.h"
#include "features/transfer/data/file_transfer_service.h"
#include "shared/services/connection_service.h"
#include "shared/services/local_db_service.h"

namespace orvanta {

FeedSet::FeedSet(FeedSources sources, QObject *parent)
    : QObject(parent), m_autoSync(sources.db), m_downloadPath(sources.db)
{
    // Each value starts from its source as it is now, not from the next change.
    if (ConnectionService *connection = sources.connection) {
        // Publishing before connecting means a reader right after construction sees the peers
        // connected now, not a loading value that waits for the first change.
        m_connectedPeers.publish(connection->connectedPeerIds());
        connect(connection, &ConnectionService::connectedPeersChanged, &m_connectedPeers,
                [feed = &m_connectedPeers](const QStringList &ids) { feed->publish(ids); });
    }
    if (NetworkScanner *scanner = sources.scanner) {
        m_discovered.publish(scanner->current());
        connect(scanner, &NetworkScanner::devices, &m_discovered,
                [feed = &m_discovered](const QList<DiscoveredDevice> &list) { feed->publish(list); });
    }
    // The paired list comes from a PairedDeviceFeed owned here; its devicesChanged is relayed into
    // m_paired, so observers only ever see m_paired.
    m_pairedSource = std::make_unique<PairedDeviceFeed>(sources.db);
    m_paired.publish(m_pairedSource->devices());
    connect(m_pairedSource.get(), &PairedDeviceFeed::devicesChanged, &m_paired,
            [feed = &m_paired](const QList<DevicePtr> &list) { feed->publish(list); });
    m_clipboardHistory = std::make_unique<ClipboardHistoryFeed>(sources.db.clipboardBox());
    if (FileTransferService *transfers = sources.transfers) {
        // The list as it stands: transfers restored at start-up are in it already.
        m_transferSessions.publish(transfers->allSessions());
        connect(transfers, &FileTransferService::sessionsChanged, &m_transferSessions,
                [feed = &m_transferSessions](const QList<TransferSessionPtr> &list) { feed->publish(list); });
        // Each incoming request is published as the feed's value, one session at a time.
        connect(transfers, &FileTransferService::incomingRequestReceived, &m_incomingTransfer,
                [feed = &m_incomingTransfer](const TransferSessionPtr &session) { feed->publish(session); });
    }
}

FeedSet::~FeedSet() = default;

Feed<QList<ClipboardItemPtr>> &FeedSet::clipboardHistoryProvider()
{
    // No null check is needed: the constructor creates m_clipboardHistory every time.
    return *m_clipboardHistory;
}

AppFeeds FeedSet::feeds()
{
    return AppFeeds{&m_connectedPeers,         &m_discovered,       &m_paired,     m_clipboardHistory.get(),
                    &m_transferSessions,       &m_incomingTransfer, &m_autoSync,   &m_downloadPath};
}

} // namespace orvanta
