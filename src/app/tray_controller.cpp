/*
 * Carries out the tray's actions against the app's services and turns feed changes into the tray's
 * signals. Auto sync changes become syncPausedChanged, session list changes become
 * activeTransfersChanged, and new incoming requests become notifications while the window is
 * hidden. The window is held by a QPointer, so every window action first checks that it still
 * exists.
 */
#include "app/tray_controller.h"

#include "core/routing/navigator.h"
#include "features/pairing/domain/pairing_repository.h"
#include "features/transfer/data/file_transfer_service.h"
#include "features/transfer/presentation/receive_listener.h"
#include "features/transfer/presentation/transfer_progress_model.h"
#include "shared/feeds/auto_sync_notifier.h"
#include "shared/feeds/feed.h"
#include "shared/services/local_db_service.h"
#include "shared/services/async.h"
#include "shared/services/setting_keys.h"
#include "ui/app_controller.h"

#include <QWindow>

namespace orvanta {
namespace {
const QString kTransferLocation = QStringLiteral("/transfer");
}

TrayController::TrayController(Services services, QWindow *window, QObject *parent)
    : QObject(parent), m_s(services), m_window(window), m_lastRequest(services.incomingTransfer.value())
{
    connect(&m_s.autoSync, &AutoSyncNotifier::changed, this, [this](bool autoSync) {
        Q_EMIT syncPausedChanged(!autoSync);
    });
    connect(&m_s.incomingTransfer, &FeedBase::changed, this, &TrayController::onIncomingChanged);
    if (m_s.transferSessions) {
        connect(m_s.transferSessions, &FeedBase::changed, this, [this] {
            // Only the ids are compared, because the labels change with progress; the signal fires
            // when a transfer joins or leaves, not on each progress step.
            QStringList ids;
            for (const ActiveTransfer &transfer : activeTransfers())
                ids.append(transfer.transferId);
            if (ids == m_activeIds)
                return;
            m_activeIds = ids;
            Q_EMIT activeTransfersChanged();
        });
    }
}

bool TrayController::isWindowHidden() const
{
    // With no window, whether never given or already destroyed, this is false, so no hidden-window
    // notification is sent.
    return m_window && !m_window->isVisible();
}

void TrayController::openWindow()
{
    if (!m_window)
        return;
    // show() leaves a minimised window minimised, so that flag is cleared first; other states such
    // as maximised are kept.
    if (m_window->windowStates() & Qt::WindowMinimized)
        m_window->setWindowStates(m_window->windowStates() & ~Qt::WindowMinimized);
    m_window->show();
    m_window->raise();
    m_window->requestActivate();
}

void TrayController::sendFiles()
{
    openWindow();
    // Pushes only when elsewhere, so the transfer screen is not pushed again on top of itself.
    if (m_s.navigator.currentLocation() != kTransferLocation)
        m_s.navigator.push(kTransferLocation);
}

bool TrayController::isSyncPaused() const
{
    return !m_s.autoSync.value();
}

void TrayController::setSyncPaused(bool paused)
{
    m_s.autoSync.set(!paused);
}

void TrayController::quit()
{
    m_s.app.requestClose();
}

bool TrayController::hideOnClose()
{
    // Without a window, or with the setting off (false by default), the close sequence goes ahead.
    if (!m_window || !m_s.db.getSetting(settings::kCloseToTray, false))
        return false;
    m_window->hide();
    return true;
}

void TrayController::pinApprovalRequested(const QString &deviceName)
{
    // The dialog's own title and first line.
    if (isWindowHidden())
        Q_EMIT notificationRequested(QStringLiteral("ペアリングの確認"), deviceName + QStringLiteral(" が接続しようとしています"));
}

QList<TrayController::ActiveTransfer> TrayController::activeTransfers() const
{
    QList<ActiveTransfer> active;
    if (!m_s.transferSessions || !m_s.transfers)
        return active;
    for (const TransferSessionPtr &session : m_s.transferSessions->value()) {
        // Null entries and sessions that can no longer be cancelled are left out.
        if (!session || !TransferProgressModel::isCancellable(*session))
            continue;
        const bool sent = session->direction == TransferDirection::send;
        const DevicePtr peer = m_s.pairing.get(session->peerDeviceId);
        // Example: sending 3 files to a device named Pixel 8 at 45% gives the header's first
        // label; an unknown peer gets a generic name instead.
        const QString label = QStringLiteral("%1 %2 件 %3 %4（%5）")
                                  .arg(sent ? QStringLiteral("送信") : QStringLiteral("受信"))
                                  .arg(session->fileCount())
                                  .arg(sent ? QStringLiteral("→") : QStringLiteral("←"))
                                  .arg(peer ? peer->deviceName : QStringLiteral("相手"))
                                  .arg(TransferProgressModel::percentText(session->overallProgress()));
        active.append({session->transferId, label});
    }
    return active;
}

void TrayController::cancelTransfer(const QString &transferId)
{
    // The cancellation is handed to spawn rather than awaited here. Without the service the call
    // does nothing.
    if (m_s.transfers)
        spawn(m_s.transfers->cancelTransfer(transferId));
}

void TrayController::onIncomingChanged()
{
    // The same test as the receive prompt's: a request not seen before.
    const TransferSessionPtr session = m_s.incomingTransfer.value();
    // A null value or a repeat of the last request is ignored. m_lastRequest is updated before the
    // visibility check, so a request seen while the window was shown is not notified later when
    // the window hides.
    if (!session || session == m_lastRequest)
        return;
    m_lastRequest = session;
    if (!isWindowHidden())
        return;
    // A trusted device's transfer starts without a question: the notification policy tells
    // about it, also while the window is shown but not active.
    if (m_s.pairing.isTrusted(session->peerDeviceId))
        return;
    // Uses the title and heading the receive dialog would show, so the notification matches the
    // prompt.
    const QString name = ReceiveListener::requesterName(m_s.pairing, session->peerDeviceId);
    const QVariantMap prompt = ReceiveListener::dialogArguments(*session, name);
    Q_EMIT notificationRequested(prompt.value(QStringLiteral("title")).toString(),
                                 prompt.value(QStringLiteral("heading")).toString());
}

} // namespace orvanta
