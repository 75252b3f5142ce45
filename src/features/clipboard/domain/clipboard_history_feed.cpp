#include "features/clipboard/domain/clipboard_history_feed.h"

#include "shared/services/box.h"

#include <algorithm>

namespace orvanta {

ClipboardHistoryFeed::ClipboardHistoryFeed(Box &box) : m_box(box)
{
    connect(&m_box, &Box::changed, this, [this] { scheduleReload(); });
    reload();
}

void ClipboardHistoryFeed::scheduleReload()
{
    // A clear or a multi-key write notifies once per key; the memory copy already holds the
    // end result, so one reading on the next turn of the loop serves them all.
    if (m_reloadScheduled)
        return;
    m_reloadScheduled = true;
    QMetaObject::invokeMethod(this, [this] { reload(); }, Qt::QueuedConnection);
}

void ClipboardHistoryFeed::reload()
{
    m_reloadScheduled = false;
    QList<ClipboardItemPtr> items = m_box.values<ClipboardItem>();
    std::stable_sort(items.begin(), items.end(),
                     [](const ClipboardItemPtr &a, const ClipboardItemPtr &b) { return a->timestamp > b->timestamp; });
    publish(std::move(items));
}

} // namespace orvanta
