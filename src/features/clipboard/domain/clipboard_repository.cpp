#include "features/clipboard/domain/clipboard_repository.h"

#include "features/clipboard/domain/clipboard_history_feed.h"
#include "shared/services/box.h"
#include "shared/services/clipboard_item_adapter.h"
#include "shared/services/local_db_service.h"

namespace orvanta {

ClipboardRepository::ClipboardRepository(LocalDbService &db, QObject *parent) : QObject(parent), m_db(db) {}

ClipboardRepository::~ClipboardRepository() = default;

QCoro::Task<void> ClipboardRepository::save(ClipboardItemPtr item)
{
    // An entry read back from the store may have left its content there: it is written whole.
    if (item->storedContent) {
        item->content = item->loadContent();
        item->storedContent.reset();
    }
    // Named key and value: g++ 12 destroys temporaries made for a co_await's call twice.
    BoxKey key(item->id);
    BoxValue value(item);
    Box &box = m_db.clipboardBox();
    co_await box.put(std::move(key), std::move(value));
    // Written: a large content is read from the file from now on, so the history's memory
    // does not grow with what peers send.
    ClipboardItemAdapter::leaveInStore(*item, box);
}

QCoro::Task<void> ClipboardRepository::remove(QString id)
{
    BoxKey key(id);
    co_await m_db.clipboardBox().remove(std::move(key));
}

QCoro::Task<void> ClipboardRepository::clear()
{
    co_await m_db.clipboardBox().clear();
}

ClipboardHistoryFeed &ClipboardRepository::historyFeed()
{
    if (!m_feed)
        m_feed = std::make_unique<ClipboardHistoryFeed>(m_db.clipboardBox());
    return *m_feed;
}

} // namespace orvanta

#include "moc_clipboard_repository.cpp"
