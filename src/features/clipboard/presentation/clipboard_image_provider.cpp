#include "features/clipboard/presentation/clipboard_image_provider.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QMutexLocker>
#include <QQmlEngine>
#include <QThreadPool>

#include <algorithm>
#include <memory>
#include <utility>

namespace orvanta {

namespace {

// A requested box is covered, never letterboxed: the view crops what overhangs.
QImage fitted(QImage image, const QSize &requestedSize)
{
    if (!image.isNull() && requestedSize.isValid() && requestedSize.width() > 0 && requestedSize.height() > 0
        && (image.width() > requestedSize.width() && image.height() > requestedSize.height())) {
        image = image.scaled(requestedSize, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    }
    return image;
}

class ThumbnailResponse : public QQuickImageResponse {
public:
    // Callable from any thread: the picture is set and announced in the response's own
    // thread, after the engine has connected to it.
    void finish(QImage image)
    {
        QMetaObject::invokeMethod(
            this,
            [this, image = std::move(image)] {
                m_image = image;
                Q_EMIT finished();
            },
            Qt::QueuedConnection);
    }
    QQuickTextureFactory *textureFactory() const override
    {
        return QQuickTextureFactory::textureFactoryForImage(m_image);
    }

private:
    QImage m_image;
};

// One request on its way through the event loop and a worker: answers the response exactly
// once, with nothing when the way ends early (the screen went away meanwhile), since the
// engine keeps waiting for every response it asked for.
struct PendingThumbnail {
    ThumbnailResponse *response = nullptr;
    QSize requestedSize;
    bool answered = false;

    void answer(const QImage &image)
    {
        if (!std::exchange(answered, true))
            response->finish(fitted(image, requestedSize));
    }
    ~PendingThumbnail() { answer({}); }
};

} // namespace

ClipboardImageProvider::ClipboardImageProvider() = default;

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
    QMutexLocker lock(&m_tables->mutex);
    m_tables->thumbnails = std::move(thumbnails);
}

bool ClipboardImageProvider::contains(const QString &id) const
{
    QMutexLocker lock(&m_tables->mutex);
    return m_tables->thumbnails.contains(id) || m_tables->made.contains(id);
}

void ClipboardImageProvider::setSource(QObject *context, ContentSource content, ThumbnailMade made)
{
    QMutexLocker lock(&m_tables->mutex);
    m_tables->context = context;
    m_tables->content = std::move(content);
    m_tables->onMade = std::move(made);
}

QQuickImageResponse *ClipboardImageProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    auto *response = new ThumbnailResponse;
    auto pending = std::make_shared<PendingThumbnail>();
    pending->response = response;
    pending->requestedSize = requestedSize;
    {
        QMutexLocker lock(&m_tables->mutex);
        if (const auto known = m_tables->thumbnails.constFind(id); known != m_tables->thumbnails.cend()) {
            pending->answer(known.value());
            return response;
        }
        if (const QImage *cached = m_tables->made.object(id)) {
            pending->answer(*cached);
            return response;
        }
        if (!m_tables->content)
            return response; // answered empty when `pending` goes
    }
    // The store is read on the event-loop thread, where the source lives; the picture is
    // decoded on a worker; the result is kept and reported on the event-loop thread again.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [tables = m_tables, id, pending] {
            QPointer<QObject> context;
            ContentSource content;
            {
                QMutexLocker lock(&tables->mutex);
                context = tables->context;
                content = tables->content;
            }
            if (!context || !content)
                return; // the screen went away
            const std::optional<QString> base64 = content(id);
            if (!base64)
                return;
            QThreadPool::globalInstance()->start([tables, id, pending, base64 = *base64] {
                const QImage image = thumbnail(base64);
                // Kept before the answer arrives, so that a row asking again finds it.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [tables, id, image] {
                        ThumbnailMade made;
                        {
                            QMutexLocker lock(&tables->mutex);
                            tables->made.insert(id, new QImage(image), std::max<qsizetype>(1, image.sizeInBytes()));
                            if (tables->context)
                                made = tables->onMade;
                        }
                        if (made)
                            made(id, image);
                    },
                    Qt::QueuedConnection);
                pending->answer(image);
            });
        },
        Qt::QueuedConnection);
    return response;
}

} // namespace orvanta
