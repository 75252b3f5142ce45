#pragma once

#include "shared/feeds/app_feeds.h"
#include "shared/models/clipboard_item.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace orvanta {

class ClipboardImageProvider;
class ClipboardRepository;
class ClipboardSyncService;
class ClipboardWatcher;
class Navigator;
class UrlOpener;

// Behaviour of the clipboard screen: the history rows (newest first), the auto-sync switch,
// manual sync, deleting one entry or (once confirmed) the whole history, copying an entry back to the clipboard without it being
// reported or sent again, and opening link entries. Image entries held in memory are decoded
// here; those that stayed in the store are read and decoded when their row is shown. The
// thumbnails are served to QML by the engine's ClipboardImageProvider. Event-loop thread;
// the services must outlive it (they live for the whole run).
class ClipboardScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the window's screen factory")
    Q_PROPERTY(bool autoSync READ autoSync WRITE setAutoSync NOTIFY autoSyncChanged)
    Q_PROPERTY(QVariantList items READ items NOTIFY itemsChanged)
    Q_PROPERTY(bool hasHistory READ hasHistory NOTIFY itemsChanged)
    Q_PROPERTY(QString clipboardNotice READ clipboardNotice CONSTANT)
public:
    struct Services {
        AppFeeds feeds;
        ClipboardSyncService *sync = nullptr;
        ClipboardRepository *history = nullptr;
        ClipboardWatcher *watcher = nullptr;
        Navigator *navigator = nullptr;
        UrlOpener *urlOpener = nullptr;
    };

    ClipboardScreenState(Services services, QObject *parent = nullptr);
    ~ClipboardScreenState() override;

    bool autoSync() const;
    void setAutoSync(bool value);

    // One map per history entry, newest first: id, contentType, icon (a Material icon name),
    // title (the text, or "画像" for an image that cannot be shown), showsImage, imageSource
    // ("image://clipboard/<id>" while showsImage), subtitle ("このデバイス" or "<name> から"),
    // canOpen (links only).
    QVariantList items() const { return m_rows; }
    bool hasHistory() const { return !m_rows.isEmpty(); }
    // What the screen says when this desktop lets the clipboard be used only with the window in
    // front (empty otherwise).
    QString clipboardNotice() const;
    // The decoded thumbnail of an image entry held in memory (null for other entries, unreadable
    // images and pictures that stayed in the store, which the image provider decodes).
    QImage thumbnail(const QString &id) const { return m_thumbnails.value(id); }

    Q_INVOKABLE void manualSync();
    // "すべて削除": asks first, and clears the whole history only on yes.
    Q_INVOKABLE void clearHistory();
    // Removes one entry from the history (the row's delete button).
    Q_INVOKABLE void removeEntry(const QString &id);
    Q_INVOKABLE void copy(const QString &id);
    Q_INVOKABLE void open(const QString &id);

    // The text shown for a text or link entry: at most its first two lines (the view wraps
    // and cuts them to two), with an ellipsis when more follows.
    static QString previewText(const QString &content);
    // The same from the start of a text (at least as long as a preview shows) and its length.
    static QString previewText(const QString &head, qsizetype length);

    // Inside a window the thumbnails are served by the engine's image provider: from now on
    // this state hands it the thumbnails it shows.
    void useImageProvider(ClipboardImageProvider *provider);

Q_SIGNALS:
    void autoSyncChanged();
    void itemsChanged();

private:
    void bind();
    void refresh();
    ClipboardItemPtr find(const QString &id) const;
    void notice(const QString &text);
    void copyImage(const ClipboardItem &item);
    // The Base64 text of an image entry whose row asks for its picture (none when gone or
    // unreadable).
    std::optional<QString> storedPicture(const QString &id);
    void markUnreadable(const QString &id);

    Services m_s;
    QVariantList m_rows;
    // Decoded once per entry id; a null image marks an entry that cannot be shown.
    QHash<QString, QImage> m_thumbnails;
    // Entries whose picture stayed in the store and turned out unreadable when asked for.
    QSet<QString> m_unreadable;
    ClipboardImageProvider *m_provider = nullptr;
};

} // namespace orvanta
