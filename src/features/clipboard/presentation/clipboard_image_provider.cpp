#include "features/clipboard/presentation/clipboard_image_provider.h"

#include <QBuffer>
#include <QImageReader>
#include <QMutexLocker>
#include <QQmlEngine>

#include <algorithm>

namespace orvanta {

ClipboardImageProvider::ClipboardImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

ClipboardImageProvider *ClipboardImageProvider::forEngine(QQmlEngine *engine)
{
    if (!engine)
        return nullptr;
    const QString name = QString::fromLatin1(kName);
    if (auto *existing = dynamic_cast<ClipboardImageProvider *>(engine->imageProvider(name)))
        return existing;
    auto *provider = new ClipboardImageProvider;
    engine->addImageProvider(name, provider); // the engine owns it from here
    return provider;
}

QImage ClipboardImageProvider::thumbnail(const QString &base64)
{
    // The same decoding the sync service applies before it writes a peer's image.
    const auto decoded = QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return {};
    QByteArray bytes = decoded.decoded;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    // The reader refuses pictures beyond its allocation limit, so a small file that claims
    // huge dimensions ends as "not readable" instead of exhausting memory.
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return {};

    // A row shows the picture cropped to a band far wider than high, so only the middle of a
    // tall picture can ever be seen.
    if (image.height() > image.width() / 2) {
        const int band = std::max(1, image.width() / 2);
        image = image.copy(0, (image.height() - band) / 2, image.width(), band);
    }
    const double scale = std::max(double(kThumbnailWidth) / image.width(), double(kThumbnailHeight) / image.height());
    if (scale < 1.0) {
        image = image.scaled(std::max(1, qRound(image.width() * scale)), std::max(1, qRound(image.height() * scale)),
                             Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return image;
}

void ClipboardImageProvider::replaceAll(QHash<QString, QImage> thumbnails)
{
    QMutexLocker lock(&m_mutex);
    m_thumbnails = std::move(thumbnails);
}

bool ClipboardImageProvider::contains(const QString &id) const
{
    QMutexLocker lock(&m_mutex);
    return m_thumbnails.contains(id);
}

QImage ClipboardImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    QImage image;
    {
        QMutexLocker lock(&m_mutex);
        image = m_thumbnails.value(id);
    }
    if (image.isNull())
        return image;
    if (size)
        *size = image.size();
    // A requested box is covered, never letterboxed: the view crops what overhangs.
    if (requestedSize.isValid() && requestedSize.width() > 0 && requestedSize.height() > 0
        && (image.width() > requestedSize.width() && image.height() > requestedSize.height())) {
        image = image.scaled(requestedSize, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    }
    return image;
}

} // namespace orvanta
