#pragma once

// What the tray icon's menu, its clicks and its notifications do. The icon itself (TrayIcon)
// only forwards here, so all of it runs, and is tested, without a system tray.

#include "shared/models/transfer_session.h"

#include <QList>
#include <QObject>
#include <QPointer>

class QWindow;

namespace orvanta {

class AppController;
class AutoSyncNotifier;
template<typename T>
class Feed;
class FileTransferService;
class LocalDbService;
class Navigator;
class PairingRepository;

// Event loop thread only. Everything in Services outlives it; the window may go first.
class TrayController : public QObject {
    Q_OBJECT
public:
    struct Services {
        AppController &app;                         // the close sequence
        Navigator &navigator;
        LocalDbService &db;                         // the setting "close_to_tray"
        AutoSyncNotifier &autoSync;
        Feed<TransferSessionPtr> &incomingTransfer; // requests to notify about
        PairingRepository &pairing;                 // the requesting device's name
        // The transfers the menu offers to cancel; without them the menu offers none.
        Feed<QList<TransferSessionPtr>> *transferSessions = nullptr;
        FileTransferService *transfers = nullptr;
    };

    // A transfer the menu offers to cancel, and what the menu calls it.
    struct ActiveTransfer {
        QString transferId;
        QString label; // "送信 3 件 → Pixel 8（45%）" / "受信 1 件 ← Pixel 8（0%）"
        bool operator==(const ActiveTransfer &) const = default;
    };

    TrayController(Services services, QWindow *window, QObject *parent = nullptr);

    // "開く", and a click on the icon or on a notification: the window shown, raised, active.
    void openWindow();
    // "ファイルを送信…": the window, on the transfer screen.
    void sendFiles();
    // "クリップボード同期を一時停止" is the auto sync setting turned round, both ways.
    bool isSyncPaused() const;
    void setSyncPaused(bool paused);
    // "終了": the close sequence, as closing the window does without the tray.
    void quit();

    // The window's close request: with "close_to_tray" on, the window is hidden and the answer
    // is true; false lets the close sequence run.
    bool hideOnClose();
    // A PIN approval is about to be asked in the window: notified while the window is hidden.
    void pinApprovalRequested(const QString &deviceName);

    bool isWindowHidden() const;

    // Transfers that run, wait for their link, or (sent ones) wait for their answer, in the
    // service's order.
    QList<ActiveTransfer> activeTransfers() const;
    // "転送をキャンセル" on one of them: asks the service to cancel it.
    void cancelTransfer(const QString &transferId);

Q_SIGNALS:
    void syncPausedChanged(bool paused);
    // A desktop notification for the icon to show; clicking it calls openWindow().
    void notificationRequested(const QString &title, const QString &text);
    // A transfer started or ended: the menu's list of transfers to cancel is out of date.
    void activeTransfersChanged();

private:
    void onIncomingChanged();

    Services m_s;
    QPointer<QWindow> m_window;
    TransferSessionPtr m_lastRequest;
    QStringList m_activeIds;
};

} // namespace orvanta
