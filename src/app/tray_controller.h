#pragma once

// What the tray icon's menu, its clicks and its notifications do. The icon itself (TrayIcon)
// only forwards here, so all of it runs, and is tested, without a system tray.

#include "shared/models/transfer_session.h"

#include <QObject>
#include <QPointer>

class QWindow;

namespace orvanta {

class AppController;
class AutoSyncNotifier;
template<typename T>
class Feed;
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

Q_SIGNALS:
    void syncPausedChanged(bool paused);
    // A desktop notification for the icon to show; clicking it calls openWindow().
    void notificationRequested(const QString &title, const QString &text);

private:
    void onIncomingChanged();

    Services m_s;
    QPointer<QWindow> m_window;
    TransferSessionPtr m_lastRequest;
};

} // namespace orvanta
