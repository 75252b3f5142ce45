#pragma once

#include <QCache>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QPointer>
#include <QQuickAsyncImageProvider>

#include <functional>
#include <memory>
#include <optional>

class QQmlEngine;

namespace orvanta {

// Serves the thumbnails of the clipboard history's image entries to QML as
// "image://clipboard/<entry id>". The clipboard screen hands over the thumbnails it has made
// and names a source for the others: a picture that stayed in the store is read there on the
// event-loop thread when its row asks for it, decoded on a worker thread, and kept in a cache
// of bounded size. Owned by the QML engine it is installed in; requests come from the
// engine's image loading thread, so the tables are locked.
class ClipboardImageProvider : public QQuickAsyncImageProvider {
public:
    static constexpr char kName[] = "clipboard";
    // The largest thumbnail kept: wide enough for a history row on a high-density screen,
    // twice the 80 units of a row's picture high.
    static constexpr int kThumbnailWidth = 720;
    static constexpr int kThumbnailHeight = 160;
    // The bytes of thumbnails made on request that are kept for rows shown again.
    static constexpr qsizetype kMadeCacheBytes = 24 * 1024 * 1024;

    // Gives an entry's Base64 text (none when the entry is gone); runs on the event-loop thread.
    using ContentSource = std::function<std::optional<QString>(const QString &id)>;
    // Told on the event-loop thread of each thumbnail made on request (null: not readable).
    using ThumbnailMade = std::function<void(const QString &id, const QImage &thumbnail)>;

    ClipboardImageProvider();

    // The engine's provider, installed on first use (none without an engine).
    static ClipboardImageProvider *forEngine(QQmlEngine *engine);

    // The thumbnail of an image entry's standard Base64 PNG text: scaled down (never up) so
    // that it still covers a kThumbnailWidth x kThumbnailHeight box, and cut to at most half
    // as high as wide (a row never shows more of it). A null image when the text is not
    // Base64 or its bytes are not a readable image.
    static QImage thumbnail(const QString &base64);

    // Makes exactly these thumbnails available, keyed by entry id (besides those made on request).
    void replaceAll(QHash<QString, QImage> thumbnails);
    bool contains(const QString &id) const;
    // Where thumbnails not handed over come from, while `context` (on the event-loop thread)
    // lives. Replaces the previous source.
    void setSource(QObject *context, ContentSource content, ThumbnailMade made);

    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;

private:
    // Shared with the requests on their way, which may outlive the provider.
    struct Tables {
        QMutex mutex;
        QHash<QString, QImage> thumbnails;
        QCache<QString, QImage> made{kMadeCacheBytes};
        QPointer<QObject> context;
        ContentSource content;
        ThumbnailMade onMade;
    };
    std::shared_ptr<Tables> m_tables = std::make_shared<Tables>();
};

} // namespace orvanta
