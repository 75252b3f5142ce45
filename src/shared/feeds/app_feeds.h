#pragma once

#include "shared/feeds/auto_sync_notifier.h"
#include "shared/feeds/download_path_notifier.h"
#include "shared/feeds/feed.h"
#include "shared/models/clipboard_item.h"
#include "shared/models/device.h"
#include "shared/models/discovered_device.h"
#include "shared/models/transfer_session.h"

#include <QList>
#include <QStringList>

namespace orvanta {

// The observable values that screens follow, as one bundle handed to each screen's state.
// Not owned: whoever made the feeds (the composition root, or a test) keeps them alive longer
// than every state that holds this bundle. Event loop thread only.
struct AppFeeds {
    Feed<QStringList> *connectedPeers = nullptr;
    Feed<QList<DiscoveredDevice>> *discoveredDevices = nullptr;
    Feed<QList<DevicePtr>> *pairedDevices = nullptr;
    Feed<QList<ClipboardItemPtr>> *clipboardHistory = nullptr;
    Feed<QList<TransferSessionPtr>> *transferSessions = nullptr;
    // One incoming request at a time; loading until the first request arrives.
    Feed<TransferSessionPtr> *incomingTransfer = nullptr;
    AutoSyncNotifier *autoSync = nullptr;
    DownloadPathNotifier *downloadPath = nullptr;
};

} // namespace orvanta
