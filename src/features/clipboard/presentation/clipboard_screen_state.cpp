#include "features/clipboard/presentation/clipboard_screen_state.h"

#include "features/clipboard/data/clipboard_sync_service.h"
#include "features/clipboard/data/clipboard_watcher.h"
#include "features/clipboard/domain/clipboard_repository.h"
#include "features/clipboard/presentation/clipboard_image_provider.h"
#include "shared/platform/clipboard_choice.h"
#include "shared/platform/system_clipboard.h"
#include "shared/platform/url_opener.h"
#include "shared/feeds/app_feeds.h"
#include "shared/services/async.h"
#include "shared/services/errors.h"
#include "core/routing/navigator.h"
#include "core/routing/screen_support.h"

#include <QSet>
#include <QUrl>

namespace orvanta {

namespace {

// More than two wrapped lines of any row width.
constexpr qsizetype kPreviewChars = ClipboardItem::kHeldPreviewChars;

QString iconFor(const QString &contentType)
{
    if (contentType == QLatin1String("url"))
        return QStringLiteral("link");
    if (contentType == QLatin1String("image"))
        return QStringLiteral("image");
    return QStringLiteral("text_snippet");
}

} // namespace

ClipboardScreenState::ClipboardScreenState(Services services, QObject *parent) : QObject(parent), m_s(services)
{
    bind();
}

ClipboardScreenState::~ClipboardScreenState() = default;

QString ClipboardScreenState::clipboardNotice() const
{
    return m_s.watcher ? clipboardLimitNotice(m_s.watcher->clipboard().access()) : QString();
}

void ClipboardScreenState::bind()
{
    connect(m_s.feeds.autoSync, &AutoSyncNotifier::changed, this, &ClipboardScreenState::autoSyncChanged);
    connect(m_s.feeds.clipboardHistory, &FeedBase::changed, this, &ClipboardScreenState::refresh);
    refresh();
}

void ClipboardScreenState::useImageProvider(ClipboardImageProvider *provider)
{
    m_provider = provider;
    if (m_provider) {
        QHash<QString, QImage> shown;
        for (auto it = m_thumbnails.cbegin(); it != m_thumbnails.cend(); ++it) {
            if (!it.value().isNull())
                shown.insert(it.key(), it.value());
        }
        m_provider->replaceAll(shown);
        // Pictures left in the store are read when their row asks for them.
        m_provider->setSource(
            this, [this](const QString &id) { return storedPicture(id); },
            [this](const QString &id, const QImage &thumbnail) {
                if (thumbnail.isNull())
                    markUnreadable(id);
            });
    }
}

std::optional<QString> ClipboardScreenState::storedPicture(const QString &id)
{
    const ClipboardItemPtr item = find(id);
    if (!item || item->contentType != QLatin1String("image"))
        return std::nullopt;
    try {
        return item->loadContent();
    } catch (const std::exception &e) {
        logFailure(lcClipboard(), "クリップボード履歴の画像を読み込めませんでした: ", e);
    }
    markUnreadable(id);
    return std::nullopt;
}

void ClipboardScreenState::markUnreadable(const QString &id)
{
    if (m_unreadable.contains(id))
        return;
    m_unreadable.insert(id);
    refresh();
}

QString ClipboardScreenState::previewText(const QString &content)
{
    return previewText(content.left(kPreviewChars), content.size());
}

QString ClipboardScreenState::previewText(const QString &head, qsizetype length)
{
    // The view cuts wrapped lines itself but not a text that goes on after a line break, so
    // the ellipsis for the lines it does not show is added here.
    QString preview = head.left(kPreviewChars);
    const qsizetype first = preview.indexOf(QLatin1Char('\n'));
    const qsizetype second = first >= 0 ? preview.indexOf(QLatin1Char('\n'), first + 1) : -1;
    if (second >= 0)
        preview.truncate(second);
    if (preview.size() < length)
        preview += QChar(0x2026);
    return preview;
}

void ClipboardScreenState::refresh()
{
    // A loading or failed feed shows as an empty history.
    const QList<ClipboardItemPtr> entries = m_s.feeds.clipboardHistory->value();
    QHash<QString, QImage> thumbnails;
    QHash<QString, QImage> shown;
    QSet<QString> unreadable;
    QVariantList rows;
    rows.reserve(entries.size());
    for (const ClipboardItemPtr &item : entries) {
        if (!item)
            continue;
        const bool isImage = item->contentType == QLatin1String("image");
        bool showsImage = false;
        QString title;
        if (isImage && item->storedContent) {
            // A picture left in the store is decoded when its row is shown (by the image
            // provider); until then it counts as readable.
            showsImage = !m_unreadable.contains(item->id);
            if (!showsImage) {
                unreadable.insert(item->id);
                title = QStringLiteral("画像");
            }
        } else if (isImage) {
            // Entries never change under the same id, so each picture is decoded once.
            const auto known = m_thumbnails.constFind(item->id);
            const QImage image =
                known != m_thumbnails.cend() ? known.value() : ClipboardImageProvider::thumbnail(item->content);
            thumbnails.insert(item->id, image);
            showsImage = !image.isNull();
            if (showsImage)
                shown.insert(item->id, image);
            else
                title = QStringLiteral("画像");
        } else {
            title = previewText(item->contentHead(kPreviewChars), item->contentLength());
        }
        rows.append(QVariantMap{
            {QStringLiteral("id"), item->id},
            {QStringLiteral("contentType"), item->contentType},
            {QStringLiteral("icon"), iconFor(item->contentType)},
            {QStringLiteral("title"), title},
            {QStringLiteral("showsImage"), showsImage},
            {QStringLiteral("imageSource"),
             showsImage ? QStringLiteral("image://%1/%2").arg(QLatin1String(ClipboardImageProvider::kName), item->id)
                        : QString()},
            {QStringLiteral("subtitle"), item->sourceDeviceName ? *item->sourceDeviceName + QStringLiteral(" から")
                                                                 : QStringLiteral("このデバイス")},
            {QStringLiteral("canOpen"), item->contentType == QLatin1String("url")}});
    }
    m_thumbnails = std::move(thumbnails);
    m_unreadable = std::move(unreadable);
    if (m_provider)
        m_provider->replaceAll(std::move(shown));
    m_rows = std::move(rows);
    Q_EMIT itemsChanged();
}

ClipboardItemPtr ClipboardScreenState::find(const QString &id) const
{
    for (const ClipboardItemPtr &item : m_s.feeds.clipboardHistory->value()) {
        if (item && item->id == id)
            return item;
    }
    return {};
}

void ClipboardScreenState::notice(const QString &text)
{
    if (m_s.navigator)
        m_s.navigator->showNotice(text);
}

bool ClipboardScreenState::autoSync() const
{
    return m_s.feeds.autoSync->value();
}

void ClipboardScreenState::setAutoSync(bool value)
{
    m_s.feeds.autoSync->set(value);
}

void ClipboardScreenState::manualSync()
{
    if (!m_s.sync)
        return;
    spawn([](QPointer<ClipboardScreenState> self, ClipboardSyncService *sync) -> QCoro::Task<void> {
        auto outcome = ClipboardSyncService::ManualSyncOutcome::nothing;
        try {
            outcome = co_await sync->manualSync();
        } catch (const std::exception &e) {
            // It catches its own failures; anything else still ends here, not in the loop.
            logFailure(lcClipboard(), "手動同期に失敗しました: ", e);
        }
        if (!self)
            co_return;
        // A password manager's copy is the one case that is said apart; otherwise shown
        // whether or not anything was sent.
        self->notice(outcome == ClipboardSyncService::ManualSyncOutcome::secret
                         ? QStringLiteral("秘密として指定された内容は送信しません")
                         : QStringLiteral("クリップボードを同期しました"));
    }(this, m_s.sync));
}

void ClipboardScreenState::clearHistory()
{
    if (!m_s.history || m_rows.isEmpty())
        return;
    spawn([](QPointer<Navigator> navigator, ClipboardRepository *history, qsizetype count) -> QCoro::Task<void> {
        // Named arguments: g++ 12 destroys temporaries made for a co_await's call twice.
        QString title = QStringLiteral("履歴をすべて削除しますか？");
        QString text = QStringLiteral("履歴 %1 件をすべて削除します。元に戻せません。").arg(count);
        QString yesLabel = QStringLiteral("すべて削除");
        QString noLabel = QStringLiteral("キャンセル");
        const bool yes = co_await askYesNo(navigator, std::move(title), std::move(text), std::move(yesLabel),
                                           std::move(noLabel));
        if (!yes)
            co_return;
        try {
            co_await history->clear();
        } catch (const std::exception &e) {
            logFailure(lcClipboard(), "クリップボード履歴の削除に失敗しました: ", e);
        }
    }(m_s.navigator, m_s.history, m_rows.size()));
}

void ClipboardScreenState::removeEntry(const QString &id)
{
    if (!m_s.history || !find(id))
        return;
    spawn([](ClipboardRepository *history, QString id) -> QCoro::Task<void> {
        try {
            co_await history->remove(id);
        } catch (const std::exception &e) {
            logFailure(lcClipboard(), "クリップボード履歴の削除に失敗しました: ", e);
        }
    }(m_s.history, id));
}

void ClipboardScreenState::copy(const QString &id)
{
    const ClipboardItemPtr item = find(id);
    if (!item || !m_s.watcher)
        return;
    if (item->contentType == QLatin1String("image")) {
        copyImage(*item);
        return;
    }
    QString text;
    try {
        text = item->loadContent(); // a long text is read from the store now
    } catch (const std::exception &e) {
        logFailure(lcClipboard(), "履歴のコピーに失敗しました: ", e);
        return;
    }
    spawn([](QPointer<ClipboardScreenState> self, ClipboardWatcher *watcher, QString text) -> QCoro::Task<void> {
        try {
            co_await watcher->clipboard().writeText(text);
        } catch (const std::exception &e) {
            logFailure(lcClipboard(), "履歴のコピーに失敗しました: ", e);
            co_return;
        }
        // Not a copy of the user's: the watcher must not report it, so it is neither stored
        // again nor sent to the peers.
        watcher->setLastText(text);
        if (self)
            self->notice(QStringLiteral("コピーしました"));
    }(this, m_s.watcher, std::move(text)));
}

void ClipboardScreenState::copyImage(const ClipboardItem &item)
{
    try {
        // A picture this screen cannot read is not handed to the clipboard either. One left in
        // the store is read now and checked the same way.
        const auto known = m_thumbnails.constFind(item.id);
        if ((known != m_thumbnails.cend() && known.value().isNull()) || m_unreadable.contains(item.id))
            throw Error(QStringLiteral("the entry is not a readable image"));
        const QString base64 = item.loadContent();
        if (known == m_thumbnails.cend() && ClipboardImageProvider::thumbnail(base64).isNull())
            throw Error(QStringLiteral("the entry is not a readable image"));
        const auto decoded = QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            throw Error(QStringLiteral("invalid Base64"));
        m_s.watcher->clipboard().writeImagePng(decoded.decoded);
        // Recorded at once, before any poll can see the written image.
        m_s.watcher->setLastImage(decoded.decoded);
    } catch (const std::exception &e) {
        logFailure(lcClipboard(), "クリップボードへの画像書き込みに失敗しました: ", e);
        return;
    }
    notice(QStringLiteral("コピーしました"));
}

void ClipboardScreenState::open(const QString &id)
{
    const ClipboardItemPtr item = find(id);
    if (!item || item->contentType != QLatin1String("url") || !m_s.urlOpener)
        return;
    QString link;
    try {
        link = item->loadContent();
    } catch (const std::exception &e) {
        logFailure(lcClipboard(), "リンクを開けませんでした: ", e);
        notice(QStringLiteral("開けませんでした"));
        return;
    }
    const QUrl url(link.trimmed(), QUrl::TolerantMode);
    if (!url.isValid() || url.isEmpty())
        return;
    // Only web addresses go to the system: a peer decides what a link entry holds.
    const QString scheme = url.scheme().toLower();
    const bool web = (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
    if (!web || !m_s.urlOpener->open(url))
        notice(QStringLiteral("開けませんでした"));
}

} // namespace orvanta
