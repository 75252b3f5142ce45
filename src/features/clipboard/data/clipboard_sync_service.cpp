#include "features/clipboard/data/clipboard_sync_service.h"

#include "features/clipboard/data/clipboard_sync_message.h"
#include "features/clipboard/data/clipboard_watcher.h"
#include "features/clipboard/domain/clipboard_repository.h"
#include "features/pairing/domain/pairing_repository.h"
#include "shared/platform/system_clipboard.h"
#include "shared/services/async.h"
#include "shared/services/envelope.h"
#include "shared/services/errors.h"
#include "shared/services/json.h"
#include "shared/services/local_db_service.h"
#include "shared/services/peer_link.h"
#include "shared/services/setting_keys.h"

#include <QDateTime>
#include <QDebug>
#include <QPointer>
#include <QUuid>

namespace orvanta {

// Arguments of a coroutine called inside co_await are named objects, never temporaries made
// by a conversion: g++ 12 destroys such temporaries twice.

namespace {

const char *kMessageType = wire::type::kClipboardSync;

// Event handlers run detached; what they do not catch themselves is logged here, and the
// subscriptions stay as they are.
void runHandler(QCoro::Task<void> task)
{
    [](QCoro::Task<void> t) -> QCoro::Task<void> {
        try {
            co_await t;
        } catch (const std::exception &e) {
            logFailure(lcClipboard(), "イベント処理中に未処理のエラーが発生しました: ", e);
        }
    }(std::move(task));
}

} // namespace

ClipboardSyncService::ClipboardSyncService(PeerLink &link, LocalDbService &db, PairingRepository &pairing,
                                           ClipboardRepository &history, ClipboardWatcher &watcher,
                                           SystemClipboard &clipboard, ClipboardSyncServiceOptions options,
                                           QObject *parent)
    : QObject(parent), m_link(link), m_db(db), m_pairing(pairing), m_history(history),
      m_watcher(watcher), m_clipboard(clipboard), m_options(options)
{
}

void ClipboardSyncService::start()
{
    if (m_started)
        return;
    m_started = true;
    m_watcher.start();
    connect(&m_watcher, &ClipboardWatcher::changes, this,
            [this](const ClipboardChange &change) { runHandler(_onLocalChange(change)); });
    // Read in place: the message stays whole for any handler after this one.
    m_link.subscribe({kMessageType}, this, [this](const QString &deviceId, boost::json::object &message) {
        auto change = decodeClipboardSync(message);
        if (!change)
            return logFailure(lcClipboard(), "不正なクリップボード同期メッセージを破棄しました: ", change.reason());
        runHandler(_onRemote(deviceId, std::move(*change)));
    });
}

bool ClipboardSyncService::_autoSync() const
{
    return m_db.getSetting(settings::kAutoSync, true);
}

boost::json::object ClipboardSyncService::buildMessage(const ClipboardChange &change)
{
    boost::json::object payload;
    payload["contentType"] = json::str(change.contentType);
    payload["content"] = json::str(change.content);
    if (change.mimeType)
        payload["mimeType"] = json::str(*change.mimeType);
    return makeEnvelope(kMessageType, std::move(payload));
}

qint64 ClipboardSyncService::sealedLineLength(const boost::json::object &message)
{
    return wire::sealedLineChars(json::serialize(message).size());
}

QCoro::Task<void> ClipboardSyncService::saveEntry(ClipboardChange change, std::optional<QString> sourceDeviceName)
{
    auto item = std::make_shared<ClipboardItem>();
    item->id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    item->contentType = change.contentType;
    item->content = change.content;
    item->mimeType = change.mimeType;
    item->sourceDeviceName = std::move(sourceDeviceName);
    item->timestamp = QDateTime::currentDateTime();
    co_await m_history.save(std::move(item));
}

QCoro::Task<void> ClipboardSyncService::_onLocalChange(ClipboardChange change)
{
    if (!_autoSync())
        co_return;
    co_await _sendChange(std::move(change));
}

QCoro::Task<void> ClipboardSyncService::_sendChange(ClipboardChange change)
{
    QPointer<ClipboardSyncService> self(this);
    std::optional<QString> ownEntry;
    co_await saveEntry(change, std::move(ownEntry));
    if (!self)
        co_return;
    boost::json::object message = buildMessage(change);
    // A line longer than a peer's link accepts makes that peer drop the whole link, so such
    // content stays in this device's history and is not sent.
    const qint64 line = sealedLineLength(message);
    if (line > m_options.peerLineLimit) {
        const QString size = change.contentType == QLatin1String("image")
            ? QStringLiteral("%1 バイトの画像 (暗号化後の行 %2 文字、上限 %3 文字)")
                  .arg(QByteArray::fromBase64(change.content.toLatin1()).size())
            : QStringLiteral("%1 文字のテキスト (暗号化後の行 %2 文字、上限 %3 文字)").arg(change.content.size());
        logFailure(lcClipboard(), "クリップボードの内容が大きすぎるため送信しませんでした: ",
                   size.arg(line).arg(m_options.peerLineLimit));
        co_return;
    }
    co_await m_link.broadcast(std::move(message));
}

QCoro::Task<ClipboardSyncService::ManualSyncOutcome> ClipboardSyncService::manualSync()
{
    QPointer<ClipboardSyncService> self(this);
    // The marks are looked at before and after each read: content a password manager puts
    // there meanwhile is still recognised.
    const bool markedBefore = co_await m_clipboard.holdsSecret();
    if (!self)
        co_return ManualSyncOutcome::nothing;
    const auto marked = [&]() -> QCoro::Task<bool> {
        const bool markedAfter = co_await m_clipboard.holdsSecret();
        if (markedBefore || markedAfter) {
            qCDebug(lcClipboard).noquote() << QStringLiteral(
                "パスワードマネージャーが秘密として指定した内容のため、手動同期では何も送りませんでした");
            co_return true;
        }
        co_return false;
    };
    try {
        const std::optional<QString> text = co_await m_clipboard.readText();
        if (!self)
            co_return ManualSyncOutcome::nothing;
        if (text && !text->isEmpty()) {
            m_watcher.setLastText(*text);
            if (co_await marked())
                co_return ManualSyncOutcome::secret;
            if (!self)
                co_return ManualSyncOutcome::nothing;
            ClipboardChange change{ClipboardWatcher::classifyText(*text), *text, std::nullopt};
            co_await _sendChange(std::move(change));
            co_return ManualSyncOutcome::sent;
        }
    } catch (const std::exception &e) {
        logFailure(lcClipboard(), "手動同期時のクリップボードテキスト取得に失敗しました: ", e);
    }
    if (!self)
        co_return ManualSyncOutcome::nothing;
    try {
        const std::optional<QByteArray> png = co_await m_clipboard.readImagePng();
        if (!self)
            co_return ManualSyncOutcome::nothing;
        if (png && !png->isEmpty()) {
            if (co_await marked())
                co_return ManualSyncOutcome::secret;
            if (!self)
                co_return ManualSyncOutcome::nothing;
            ClipboardChange change{QStringLiteral("image"), QString::fromLatin1(png->toBase64()),
                                   QStringLiteral("image/png")};
            co_await _sendChange(std::move(change));
            co_return ManualSyncOutcome::sent;
        }
    } catch (const std::exception &e) {
        logFailure(lcClipboard(), "手動同期時のクリップボード画像取得に失敗しました: ", e);
    }
    co_return ManualSyncOutcome::nothing;
}

QCoro::Task<void> ClipboardSyncService::_onRemote(QString deviceId, ClipboardChange change)
{
    QPointer<ClipboardSyncService> self(this);
    const DevicePtr sender = m_pairing.get(deviceId);
    std::optional<QString> senderName = sender ? sender->deviceName : QStringLiteral("相手");

    if (_autoSync()) {
        co_await _applyToClipboard(change);
        if (!self)
            co_return;
        if (m_inBackground)
            m_pendingRemote = change;
        else
            m_pendingRemote.reset();
    }
    co_await saveEntry(std::move(change), std::move(senderName));
}

QCoro::Task<void> ClipboardSyncService::_applyToClipboard(ClipboardChange change)
{
    if (change.contentType == QLatin1String("image")) {
        // Started, not waited for. The watcher learns the written image at once, before any
        // poll can see it: otherwise a peer's image whose head differs from the last image
        // seen here (none yet, or an older one, as after a peer's text) comes back as a copy
        // of this device's and is sent back to every peer.
        try {
            auto decoded = QByteArray::fromBase64Encoding(change.content.toLatin1(),
                                                          QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded)
                throw Error(QStringLiteral("invalid Base64"));
            m_clipboard.writeImagePng(*decoded);
            m_watcher.setLastImage(*decoded);
        } catch (const std::exception &e) {
            logFailure(lcClipboard(), "クリップボードへの画像書き込みに失敗しました: ", e);
        }
        co_return;
    }
    QPointer<ClipboardWatcher> watcher(&m_watcher);
    co_await m_clipboard.writeText(change.content);
    if (watcher)
        watcher->setLastText(change.content);
}

QCoro::Task<void> ClipboardSyncService::applyPendingRemote()
{
    if (!m_pendingRemote || !_autoSync())
        co_return;
    ClipboardChange change = *std::exchange(m_pendingRemote, std::nullopt);
    co_await _applyToClipboard(change);
    runHandler(rewriteLater(std::move(change)));
}

QCoro::Task<void> ClipboardSyncService::rewriteLater(ClipboardChange change)
{
    QPointer<ClipboardSyncService> self(this);
    co_await delay(m_options.rewriteDelay);
    if (self)
        co_await _applyToClipboard(std::move(change));
}

} // namespace orvanta

#include "moc_clipboard_sync_service.cpp"
