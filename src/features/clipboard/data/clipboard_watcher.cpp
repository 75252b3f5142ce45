#include "features/clipboard/data/clipboard_watcher.h"

#include "shared/platform/system_clipboard.h"
#include "shared/services/async.h"
#include "shared/services/errors.h"

#include <QDebug>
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

const char *const kSecretWithheld =
    "パスワードマネージャーが秘密として指定したコピーは、ほかの端末へ送らず履歴にも残しません";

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
    if (!png.isEmpty()) {
        noteWrite();
        m_lastImageHash = fingerprint(png);
        m_imageWithheldAt.reset();
    }
}

void ClipboardWatcher::setLastText(const QString &text)
{
    noteWrite();
    m_lastText = text;
    m_textWithheldAt.reset();
    forgetImage();
}

void ClipboardWatcher::noteWrite()
{
    ++m_written;
    if (m_clipboard.reportsChanges())
        m_writtenAtCount = m_clipboard.changeCount();
}

void ClipboardWatcher::forgetImage()
{
    // A picture copied again after other content is a new copy: the peers hold that content now.
    // (Text keeps its rule: a clipboard that offers a text beside a picture would otherwise send
    // both in turn for ever.)
    m_lastImageHash.reset();
    m_imageWithheldAt.reset();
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

bool ClipboardWatcher::rejudged(const std::optional<quint64> &withheldAt, quint64 countBefore) const
{
    return withheldAt && m_clipboard.reportsChanges() && *withheldAt != countBefore;
}

QCoro::Task<ClipboardWatcher::Secrecy> ClipboardWatcher::secrecy(quint64 countBefore, bool markedBefore)
{
    QPointer<ClipboardWatcher> self(this);
    const bool markedAfter = co_await m_clipboard.holdsSecret();
    if (!self)
        co_return Secrecy::changedMeanwhile;
    if (markedBefore || markedAfter)
        co_return Secrecy::marked;
    // A platform that reports every change tells whether the content read is the content the
    // marks were looked at on; if it changed meanwhile, the poll its report starts looks again.
    if (m_clipboard.reportsChanges() && m_clipboard.changeCount() != countBefore)
        co_return Secrecy::changedMeanwhile;
    co_return Secrecy::ordinary;
}

QCoro::Task<void> ClipboardWatcher::poll()
{
    QPointer<ClipboardWatcher> self(this);
    // Marks are looked at before and after the read, so content that a password manager puts
    // on the clipboard while it is read is still recognised.
    const quint64 countBefore = m_clipboard.changeCount();
    // Our write not reported yet: the clipboard may still hold the old content, so what this
    // poll reads is not taken as a copy.
    const bool writePending = m_writtenAtCount && *m_writtenAtCount == countBefore;
    if (!writePending)
        m_writtenAtCount.reset();
    const quint64 writtenBefore = m_written;
    const bool markedBefore = co_await m_clipboard.holdsSecret();
    if (!self)
        co_return;
    std::optional<QString> text;
    bool textRead = false;
    try {
        text = co_await m_clipboard.readText();
        textRead = true;
    } catch (const std::exception &e) {
        logFailure(lcClipboard(), "クリップボードテキストの監視読み取りに失敗しました: ", e);
    }
    if (!self || m_written != writtenBefore || writePending)
        co_return;
    const auto isNewText = [&] { return text != m_lastText || rejudged(m_textWithheldAt, countBefore); };
    if (textRead && text && !text->isEmpty() && isNewText()) {
        const Secrecy found = co_await secrecy(countBefore, markedBefore);
        if (!self || found == Secrecy::changedMeanwhile || m_written != writtenBefore)
            co_return;
        // Comparison and update happen together (no wait between), so two polls that see the
        // same new text publish it once.
        if (!isNewText())
            co_return;
        const bool judgedAgain = text == m_lastText;
        m_lastText = *text;
        forgetImage();
        if (found == Secrecy::marked) {
            // Recorded as the latest copy, so the next ordinary copy is noticed, and nothing
            // else: it stays on this device and out of the history.
            m_textWithheldAt = countBefore;
            if (!judgedAgain)
                qCDebug(lcClipboard).noquote() << QString::fromUtf8(kSecretWithheld);
            co_return;
        }
        m_textWithheldAt.reset();
        publish(ClipboardChange{classifyText(*text), *text, std::nullopt});
        co_return;
    }
    co_await pollImage(countBefore, markedBefore, writtenBefore);
}

QCoro::Task<void> ClipboardWatcher::pollImage(quint64 countBefore, bool markedBefore, quint64 writtenBefore)
{
    QPointer<ClipboardWatcher> self(this);
    const bool trustCount = m_options.skipUnchangedImage && m_clipboard.reportsChanges();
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
        logFailure(lcClipboard(), "クリップボード画像の監視読み取りに失敗しました: ", e);
        co_return;
    }
    if (!self || m_written != writtenBefore)
        co_return;
    std::optional<size_t> hash;
    if (png && !png->isEmpty())
        hash = fingerprint(*png);
    if (!m_lastImageReading || m_lastImageReading->changeCount <= countBefore)
        m_lastImageReading = ImageReading{countBefore, hash};
    const auto isNewImage = [&] { return hash != m_lastImageHash || rejudged(m_imageWithheldAt, countBefore); };
    if (!hash || !isNewImage())
        co_return;
    const Secrecy found = co_await secrecy(countBefore, markedBefore);
    if (!self || found == Secrecy::changedMeanwhile || m_written != writtenBefore || !isNewImage())
        co_return;
    const bool judgedAgain = hash == m_lastImageHash;
    m_lastImageHash = hash;
    if (found == Secrecy::marked) {
        m_imageWithheldAt = countBefore;
        if (!judgedAgain)
            qCDebug(lcClipboard).noquote() << QString::fromUtf8(kSecretWithheld);
        co_return;
    }
    m_imageWithheldAt.reset();
    publish(ClipboardChange{QStringLiteral("image"), QString::fromLatin1(png->toBase64()),
                            QStringLiteral("image/png")});
}

} // namespace orvanta

#include "moc_clipboard_watcher.cpp"
