/*
 * Turns changes in three feeds into desktop notifications: the transfer list, the connected peers
 * and the incoming request. The constructor records what the feeds already hold, so only later
 * changes are told. Each handler compares the new feed value with what it remembers: the last
 * status per transfer, the peers seen and the last request. The static builders make the texts,
 * and notifyIfAway drops any with an empty title or that would arrive while the window is focused.
 * A click on a notification comes back through activate, which opens the save folder or emits
 * windowRequested.
 */
#include "app/notification_policy.h"

#include "features/pairing/domain/pairing_repository.h"
#include "features/transfer/data/file_transfer_service.h"
#include "features/transfer/data/save_folder_opener.h"
#include "features/transfer/presentation/receive_listener.h"
#include "features/transfer/presentation/transfer_progress_model.h"
#include "shared/feeds/feed.h"
#include "shared/services/async.h"
#include "shared/services/errors.h"

#include <QWindow>

namespace orvanta {
namespace {

// The location windowRequested carries for a transfer's notification; device notifications ask for
// the window with an empty location.
const QString kTransferLocation = QStringLiteral("/transfer");
// A notification's key is one of these prefixes followed by a transfer id or device id; activate
// looks only at the prefix to choose the screen.
const QString kTransferKey = QStringLiteral("transfer:");
const QString kDeviceKey = QStringLiteral("device:");

} // namespace

// m_lastRequest starts as the request pending now, so onIncomingChanged does not tell it later as
// if it were new.
NotificationPolicy::NotificationPolicy(Services services, DesktopNotifier &notifier,
                                       std::function<WindowPresence()> presence, QObject *parent)
    : QObject(parent), m_s(services), m_notifier(&notifier), m_presence(std::move(presence)),
      m_lastRequest(services.incomingTransfer.value())
{
    // What is there already happened before anyone could be told: only what follows counts.
    for (const TransferSessionPtr &session : m_s.transferSessions.value())
        if (session)
            m_statuses.insert(session->transferId, session->status);
    // Every peer connected now counts as seen, paired or not, so a device already online at
    // construction is never announced in this run, even if it is paired later.
    for (const QString &id : m_s.connectedPeers.value())
        m_seenPeers.insert(id);
    // Each handler re-reads the whole feed value on every change; the feeds carry no delta.
    connect(&m_s.transferSessions, &FeedBase::changed, this, &NotificationPolicy::onSessionsChanged);
    connect(&m_s.connectedPeers, &FeedBase::changed, this, &NotificationPolicy::onPeersChanged);
    connect(&m_s.incomingTransfer, &FeedBase::changed, this, &NotificationPolicy::onIncomingChanged);
    connect(&notifier, &DesktopNotifier::activated, this, &NotificationPolicy::activate);
}

NotificationPolicy::WindowPresence NotificationPolicy::presenceOf(const QWindow *window)
{
    // A null window, a hidden one and a minimised one all count as hidden, so notifications go out
    // for each of them.
    if (!window || !window->isVisible() || (window->windowStates() & Qt::WindowMinimized))
        return WindowPresence::hidden;
    return window->isActive() ? WindowPresence::focused : WindowPresence::unfocused;
}

void NotificationPolicy::activate(const QString &key, const QString &action)
{
    if (action == kOpenFolderAction) {
        if (!m_s.transfers || !m_s.folders)
            return;
        // The coroutine is started and not awaited, so activate returns at once; a failure thrown
        // as std::exception while reading or opening the folder is only logged.
        spawn([](QPointer<FileTransferService> transfers, SaveFolderOpener *folders) -> QCoro::Task<void> {
            try {
                const QString dir = co_await transfers->saveDir();
                co_await folders->open(dir);
            } catch (const std::exception &e) {
                logFailure(lcApp(), "保存先を開けませんでした: ", e);
            }
        }(m_s.transfers, m_s.folders));
        return;
    }
    // Every other action, the plain click included, asks for the window: "transfer:..." keys on
    // /transfer, "device:..." keys with no location.
    Q_EMIT windowRequested(key.startsWith(kTransferKey) ? kTransferLocation : QString());
}

DesktopNotification NotificationPolicy::receivedNotification(const TransferSession &session,
                                                             const QString &deviceName)
{
    DesktopNotification n;
    n.key = kTransferKey + session.transferId;
    n.title = QStringLiteral("%1 件のファイルを受信しました").arg(session.fileCount());
    n.body = QStringLiteral("%1 から").arg(deviceName);
    n.actions = {{kOpenFolderAction, QStringLiteral("フォルダを開く")}};
    // A balloon offers only its click: it opens what the notification is about, the files.
    n.clickAction = kOpenFolderAction;
    return n;
}

DesktopNotification NotificationPolicy::endedNotification(const TransferSession &session,
                                                          const QString &deviceName)
{
    const bool sent = session.direction == TransferDirection::send;
    // Told only for unsuccessful ends not caused here. A receive this user rejected is silent
    // unless it ended as expired; a send the peer rejected is told; completed and cancelledHere
    // are never told.
    const bool told = isFinished(session.status) && session.status != TransferStatus::completed
                      && session.endReason != TransferEndReason::cancelledHere
                      // This user's own "拒否" of a request; its expiry is told.
                      && !(!sent && session.status == TransferStatus::rejected
                           && session.endReason != TransferEndReason::expired);
    // An empty notification has an empty title, which notifyIfAway drops.
    if (!told)
        return {};
    DesktopNotification n;
    n.key = kTransferKey + session.transferId;
    n.title = sent ? QStringLiteral("送信できませんでした") : QStringLiteral("受信できませんでした");
    // The card's own line: "3 件 ・ 相手がキャンセルしました".
    n.body = QStringLiteral("%1 ・ %2").arg(deviceName, TransferProgressModel::summary(session, true));
    return n;
}

DesktopNotification NotificationPolicy::connectedNotification(const QString &deviceId, const QString &deviceName)
{
    DesktopNotification n;
    n.key = kDeviceKey + deviceId;
    n.title = QStringLiteral("デバイスが接続されました");
    n.body = QStringLiteral("%1 が接続されました").arg(deviceName);
    return n;
}

DesktopNotification NotificationPolicy::trustedNotification(const TransferSession &session,
                                                            const QString &deviceName)
{
    DesktopNotification n;
    n.key = kTransferKey + session.transferId;
    n.title = QStringLiteral("ファイルを受信しています");
    n.body = ReceiveListener::trustedReceiveText(session, deviceName);
    return n;
}

void NotificationPolicy::onSessionsChanged()
{
    QHash<QString, TransferStatus> statuses;
    for (const TransferSessionPtr &session : m_s.transferSessions.value()) {
        if (!session)
            continue;
        statuses.insert(session->transferId, session->status);
        const auto before = m_statuses.constFind(session->transferId);
        // Only the step into a finished status is told. A transfer that was running is told when
        // it finishes; one already finished at the last change is skipped. One that first appears
        // already finished is told, since it has no earlier status.
        if (!isFinished(session->status) || (before != m_statuses.cend() && isFinished(*before)))
            continue;
        const QString name = nameOf(session->peerDeviceId);
        // A completed send is silent; only a completed receive gets the "received" notification
        // with its open-folder action.
        if (session->status == TransferStatus::completed) {
            if (session->direction == TransferDirection::receive)
                notifyIfAway(receivedNotification(*session, name));
            continue;
        }
        notifyIfAway(endedNotification(*session, name));
    }
    // Transfers the list no longer holds are forgotten.
    m_statuses = std::move(statuses);
}

void NotificationPolicy::onPeersChanged()
{
    for (const QString &id : m_s.connectedPeers.value()) {
        // A device that is not paired (yet) is not remembered: it is told once it is.
        if (m_seenPeers.contains(id) || !m_s.pairing.get(id))
            continue;
        m_seenPeers.insert(id);
        notifyIfAway(connectedNotification(id, nameOf(id)));
    }
}

void NotificationPolicy::onIncomingChanged()
{
    // The same test as the receive prompt's: a request not seen before.
    const TransferSessionPtr session = m_s.incomingTransfer.value();
    // Compares the shared pointers, not contents. A cleared request (null) leaves m_lastRequest as
    // it was, so the same session object returning after a null is not told again.
    if (!session || session == m_lastRequest)
        return;
    m_lastRequest = session;
    // Requests from devices that are not trusted get no notification here.
    if (m_s.pairing.isTrusted(session->peerDeviceId))
        notifyIfAway(trustedNotification(*session, nameOf(session->peerDeviceId)));
}

void NotificationPolicy::notifyIfAway(const DesktopNotification &notification)
{
    // m_notifier is a QPointer and turns null once the notifier is destroyed; then nothing is
    // sent.
    if (notification.title.isEmpty() || !m_notifier)
        return;
    // Without a presence function every notification goes out.
    if (m_presence && m_presence() == WindowPresence::focused)
        return;
    m_notifier->notify(notification);
}

QString NotificationPolicy::nameOf(const QString &deviceId) const
{
    // The same name the receive prompt shows for this device.
    return ReceiveListener::requesterName(m_s.pairing, deviceId);
}

} // namespace orvanta
