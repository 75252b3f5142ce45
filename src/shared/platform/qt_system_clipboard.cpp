/*
 * Reaches the system clipboard through QClipboard when the application object is a
 * QGuiApplication, and finds none otherwise. The constructor takes the access level and decides
 * from the Qt platform name whether change counts can be trusted, then counts every dataChanged
 * signal of the clipboard. Reads and writes look the clipboard up again on each call and throw
 * Error when there is none, while holdsSecret answers false instead. Images are read as offered
 * PNG bytes before any decoding is tried, and written as both PNG bytes and an image.
 */
#include "shared/platform/qt_system_clipboard.h"

#include "shared/platform/clipboard_secret_mark.h"
#include "shared/services/errors.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

namespace orvanta {

namespace {
const QString kPngMime = QStringLiteral("image/png");
}

// Delegates with the access found from the running platform; for example "wayland-egl" gives
// foregroundOnly and "xcb" gives background.
QtSystemClipboard::QtSystemClipboard(QObject *parent)
    : QtSystemClipboard(accessOfPlatform(QGuiApplication::platformName()), parent)
{
}

QtSystemClipboard::QtSystemClipboard(ClipboardAccess access, QObject *parent)
    : SystemClipboard(parent), m_access(access)
{
    // Only platforms that notify about other programs' copies while this one is in the
    // background can be trusted to say "unchanged": X11 (XFixes), Windows (clipboard listener)
    // and the in-process offscreen clipboard. macOS and Wayland only tell a focused program.
    const QString platform = QGuiApplication::platformName();
    m_reportsChanges = platform == QLatin1String("xcb") || platform == QLatin1String("windows")
        || platform == QLatin1String("offscreen");
    // Without a GUI application there is no clipboard, so nothing is counted and access drops to
    // unavailable, whatever the caller passed.
    if (QClipboard *board = clipboard()) {
        connect(board, &QClipboard::dataChanged, this, [this] { ++m_changeCount; });
    } else {
        m_reportsChanges = false;
        m_access = ClipboardAccess::unavailable;
    }
}

ClipboardAccess QtSystemClipboard::accessOfPlatform(const QString &platformName)
{
    // An empty platform name means no GUI platform is loaded.
    if (platformName.isEmpty())
        return ClipboardAccess::unavailable;
    return platformName.startsWith(QLatin1String("wayland")) ? ClipboardAccess::foregroundOnly
                                                             : ClipboardAccess::background;
}

QString QtSystemClipboard::backendName() const
{
    return QStringLiteral("Qt (%1)").arg(QGuiApplication::platformName());
}

QClipboard *QtSystemClipboard::clipboard() const
{
    // QGuiApplication::clipboard is only asked for when the application object really is a
    // QGuiApplication; under a QCoreApplication, or with no application at all, the result is
    // null.
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}

QCoro::Task<std::optional<QString>> QtSystemClipboard::readText()
{
    QClipboard *board = clipboard();
    if (!board)
        throw Error(QStringLiteral("no clipboard is available"));
    const QMimeData *data = board->mimeData();
    if (!data || !data->hasText())
        co_return std::nullopt;
    co_return data->text();
}

QCoro::Task<std::optional<QByteArray>> QtSystemClipboard::readImagePng()
{
    QClipboard *board = clipboard();
    if (!board)
        throw Error(QStringLiteral("no clipboard is available"));
    const QMimeData *data = board->mimeData();
    if (!data)
        co_return std::nullopt;
    // Offered PNG bytes pass through unchanged, so an image written by writeImagePng reads back as
    // the same bytes; an empty payload falls through to decoding the image.
    if (data->hasFormat(kPngMime)) {
        QByteArray png = data->data(kPngMime);
        if (!png.isEmpty())
            co_return png;
    }
    if (!data->hasImage())
        co_return std::nullopt;
    const QImage image = qvariant_cast<QImage>(data->imageData());
    if (image.isNull())
        co_return std::nullopt;
    // Encodes into the byte array through an in-memory buffer; a failed save throws rather than
    // yielding empty data.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        throw Error(QStringLiteral("the clipboard image could not be encoded as PNG"));
    co_return png;
}

QCoro::Task<bool> QtSystemClipboard::holdsSecret()
{
    QClipboard *board = clipboard();
    // Unlike the reads, a missing clipboard is not an error here: it counts as not secret.
    const QMimeData *data = board ? board->mimeData() : nullptr;
    if (!data)
        co_return false;
    // The format list is fetched once per owner; a mark's value only when it is offered.
    const QStringList formats = data->formats();
    QHash<QString, QByteArray> values;
    for (const QString &format : secretMarkValueFormats(formats)) {
        const QByteArray value = data->data(format);
        // Values longer than the mark limit are left out of the map, not truncated; isMarkedSecret
        // decides how a missing value counts.
        if (value.size() <= kMaxSecretMarkValueBytes)
            values.insert(format, value);
    }
    co_return isMarkedSecret(formats, values);
}

QCoro::Task<void> QtSystemClipboard::writeText(QString text)
{
    QClipboard *board = clipboard();
    if (!board)
        throw Error(QStringLiteral("no clipboard is available"));
    board->setText(text);
    co_return;
}

void QtSystemClipboard::writeImagePng(const QByteArray &png)
{
    QClipboard *board = clipboard();
    if (!board)
        throw Error(QStringLiteral("no clipboard is available"));
    QImage image;
    // Decoding first rejects bytes that are not PNG before the clipboard's content is replaced.
    if (!image.loadFromData(png, "PNG"))
        throw Error(QStringLiteral("the data is not a PNG image"));
    // The exact bytes for readers that ask for PNG, the image for every other format.
    auto *data = new QMimeData;
    data->setData(kPngMime, png);
    data->setImageData(image);
    // QClipboard takes ownership of the QMimeData passed to setMimeData.
    board->setMimeData(data);
}

} // namespace orvanta

#include "moc_qt_system_clipboard.cpp"
