#pragma once

#include "shared/models/clipboard_item.h"

#include <QCoroTask>
#include <QObject>

#include <memory>

namespace orvanta {

class ClipboardHistoryFeed;
class LocalDbService;

// The clipboard history in the store's "clipboard_history" box: one record per entry under
// its id. The only writer of that box. The store must be initialised before the repository
// is made and outlive it. Event-loop thread only.
class ClipboardRepository : public QObject {
    Q_OBJECT
public:
    explicit ClipboardRepository(LocalDbService &db, QObject *parent = nullptr);
    ~ClipboardRepository() override;

    // Stores `item` under its id (replacing an entry with the same id); completes when written.
    // A content that `item` left in the store is loaded into it first.
    QCoro::Task<void> save(ClipboardItemPtr item);
    // Removes the entry stored under `id` (nothing when there is none); completes when done.
    QCoro::Task<void> remove(QString id);
    // Removes every entry; completes when done.
    QCoro::Task<void> clear();

    // The history feed (`clipboardHistoryProvider`), made on first use and kept. (Other owners
    // may make their own ClipboardHistoryFeed over the same box.)
    ClipboardHistoryFeed &historyFeed();

private:
    LocalDbService &m_db;
    std::unique_ptr<ClipboardHistoryFeed> m_feed;
};

} // namespace orvanta
