#include "features/clipboard/data/clipboard_watcher.h"

#include "shared/platform/system_clipboard.h"
#include "shared/services/async.h"
#include "shared/services/errors.h"

#include <QHash>
#include <QRegularExpression>
#include <QTimer>

namespace orvanta {

namespace {

const QRegularExpression &urlPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^(https?:\\/\\/)[^\\s]+$"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// Only the head of an image is hashed: cheap twice a second, and enough to tell copies apart.
size_t fingerprint(const QByteArray &png)
{
    return qHash(QByteArrayView(png).first(std::min<qsizetype>(png.size(), 256)), 0);
}

} // namespace

ClipboardWatcher::ClipboardWatcher(SystemClipboard &clipboard, ClipboardWatcherOptions options, QObject *parent)
    : QObject(parent), m_clipboard(clipboard), m_options(options)
{
    qRegisterMetaType<ClipboardChange>();
}

void ClipboardWatcher::start()
{
    if (m_timer)
        return;
    m_timer = new QTimer(this);
    m_timer->setInterval(m_options.pollInterval);
    connect(m_timer, &QTimer::timeout, this, [this] { spawn(poll()); });
    m_timer->start();
    // Where the platform tells of each new copy, it is looked at at once rather than at the
    // next tick. Queued: a part that has just written the clipboard records what it wrote
    // before this poll compares.
    connect(
        &m_clipboard, &SystemClipboard::changed, this, [this] { spawn(poll()); }, Qt::QueuedConnection);
}

void ClipboardWatcher::setLastImage(const QByteArray &png)
{
    if (!png.isEmpty())
        m_lastImageHash = fingerprint(png);
}

QString ClipboardWatcher::classifyText(const QString &text)
{
    return urlPattern().match(text.trimmed()).hasMatch() ? QStringLiteral("url") : QStringLiteral("text");
}

void ClipboardWatcher::publish(ClipboardChange change)
{
    // Subscribers hear of it from the event loop, never from inside the poll.
    QMetaObject::invokeMethod(
        this, [this, change = std::move(change)] { Q_EMIT changes(change); }, Qt::QueuedConnection);
}

QCoro::Task<void> ClipboardWatcher::poll()
{
    QPointer<ClipboardWatcher> self(this);
    std::optional<QString> text;
    bool textRead = false;
    try {
        text = co_await m_clipboard.readText();
        textRead = true;
    } catch (const std::exception &e) {
        logFailure("クリップボードテキストの監視読み取りに失敗しました: ", e);
    }
    if (!self)
        co_return;
    // Comparison and update happen together, so two polls that see the same new text
    // publish it once.
    if (textRead && text && !text->isEmpty() && text != m_lastText) {
        m_lastText = *text;
        publish(ClipboardChange{classifyText(*text), *text, std::nullopt});
        co_return;
    }
    co_await pollImage();
}

QCoro::Task<void> ClipboardWatcher::pollImage()
{
    QPointer<ClipboardWatcher> self(this);
    const bool trustCount = m_options.skipUnchangedImage && m_clipboard.reportsChanges();
    const quint64 countBefore = m_clipboard.changeCount();
    // An image read can take hundreds of milliseconds for a large picture. When the platform
    // says nothing changed since the last read, that read's finding still holds; it is reused
    // only where it leads to the same outcome as a fresh read (no image, or the image already
    // reported), so what is published and when stays the same.
    if (trustCount && m_lastImageReading && m_lastImageReading->changeCount == countBefore
        && (!m_lastImageReading->fingerprint || m_lastImageReading->fingerprint == m_lastImageHash))
        co_return;

    std::optional<QByteArray> png;
    try {
        png = co_await m_clipboard.readImagePng();
    } catch (const std::exception &e) {
        logFailure("クリップボード画像の監視読み取りに失敗しました: ", e);
        co_return;
    }
    if (!self)
        co_return;
    std::optional<size_t> hash;
    if (png && !png->isEmpty())
        hash = fingerprint(*png);
    if (!m_lastImageReading || m_lastImageReading->changeCount <= countBefore)
        m_lastImageReading = ImageReading{countBefore, hash};
    if (!hash || hash == m_lastImageHash)
        co_return;
    m_lastImageHash = hash;
    publish(ClipboardChange{QStringLiteral("image"), QString::fromLatin1(png->toBase64()),
                            QStringLiteral("image/png")});
}

} // namespace orvanta

#include "moc_clipboard_watcher.cpp"
