#pragma once

#include "shared/models/clipboard_item.h"

#include <QList>
#include <QObject>

namespace orvanta {

class Box;

// The clipboard history as an observable list, newest first (`clipboardHistoryProvider`).
// Reads the box when made and again after every change of it; each publication is a fresh
// list. The box must outlive the feed. Event-loop thread only.
class ClipboardHistoryFeed : public QObject {
    Q_OBJECT
public:
    explicit ClipboardHistoryFeed(Box &box, QObject *parent = nullptr);

    // False until the first list has been published (the loading state).
    bool isLoaded() const { return m_loaded; }
    // The latest published list.
    const QList<ClipboardItemPtr> &items() const { return m_items; }

Q_SIGNALS:
    void itemsChanged(const QList<orvanta::ClipboardItemPtr> &items);

private:
    void scheduleReload();
    void reload();

    Box &m_box;
    QList<ClipboardItemPtr> m_items;
    bool m_loaded = false;
    bool m_reloadScheduled = false;
};

} // namespace orvanta
