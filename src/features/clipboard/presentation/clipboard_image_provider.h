#pragma once

#include <QHash>
#include <QImage>
#include <QMutex>
#include <QQuickImageProvider>
#include <QSet>

class QQmlEngine;

namespace orvanta {

// Serves the thumbnails of the clipboard history's image entries to QML as
// "image://clipboard/<entry id>". The clipboard screen decodes the entries and hands the
// thumbnails over; the provider only hands them out. Owned by the QML engine it is installed
// in; requests may come from the engine's image loading threads, so the table is locked.
class ClipboardImageProvider : public QQuickImageProvider {
public:
    static constexpr char kName[] = "clipboard";
    // The largest thumbnail kept: wide enough for a history row on a high-density screen,
    // twice the 80 units of a row's picture high.
    static constexpr int kThumbnailWidth = 720;
    static constexpr int kThumbnailHeight = 160;

    ClipboardImageProvider();

    // The engine's provider, installed on first use (none without an engine).
    static ClipboardImageProvider *forEngine(QQmlEngine *engine);

    // The thumbnail of an image entry's standard Base64 PNG text: scaled down (never up) so
    // that it still covers a kThumbnailWidth x kThumbnailHeight box, and cut to at most half
    // as high as wide (a row never shows more of it). A null image when the text is not
    // Base64 or its bytes are not a readable image.
    static QImage thumbnail(const QString &base64);

    // Makes exactly these thumbnails available, keyed by entry id.
    void replaceAll(QHash<QString, QImage> thumbnails);
    bool contains(const QString &id) const;

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

private:
    mutable QMutex m_mutex;
    QHash<QString, QImage> m_thumbnails;
};

} // namespace orvanta
