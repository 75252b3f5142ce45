#pragma once

#include "shared/models/clipboard_item.h"
#include "shared/feeds/feed.h"

#include <QList>

namespace orvanta {

class Box;

// The clipboard history as an observable list, newest first (`clipboardHistoryProvider`):
// reads the box when made and again after every change of it; each publication is a fresh
// list. The box must outlive the feed. Event-loop thread only.
class ClipboardHistoryFeed : public Feed<QList<ClipboardItemPtr>> {
public:
    explicit ClipboardHistoryFeed(Box &box);

private:
    void scheduleReload();
    void reload();

    Box &m_box;
    bool m_reloadScheduled = false;
};

} // namespace orvanta
