#pragma once

// The windowed front end: one consumer of the composition root. It builds the navigator from
// the onboarding flag, makes the screens' states from the root's services, shows Main.qml and
// routes the window's life cycle back to the root. Everything about windows and QML that the
// application has lives here and under ui/, never in the root.

#include "features/transfer/data/save_folder_opener.h"
#include "shared/platform/autostart.h"
#include "ui/screen_states.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>

class QQmlApplicationEngine;
class QQuickWindow;

namespace orvanta {

class AppController;
class AppRoot;
class AppScope;
class DesktopNotifier;
class DialogFileChooser;
class FolderOpener;
class Navigator;
class NotificationPolicy;
class TrayController;
class TransferHandover;
class TrayIcon;
class UrlOpener;

// The desktop helpers screens use; owned by the caller, outliving the front end.
struct DesktopAdapters {
    FolderOpener &folders;
    UrlOpener &urls;
};

// What the screens of a started root are built from.
ScreenServices screenServicesOf(AppRoot &root, Navigator &navigator, SaveFolderOpener *saveFolderOpener,
                                UrlOpener *urlOpener);

class WindowFrontEnd : public QObject {
    Q_OBJECT
public:
    // Installs the root's window hooks (is the navigator mounted, the PIN approval dialog);
    // made before the root starts, since a PIN request may come before the first screen.
    WindowFrontEnd(AppRoot &root, DesktopAdapters desktop, QQmlApplicationEngine &engine, QObject *parent = nullptr);
    ~WindowFrontEnd() override;

    // After a successful start: the main window with the first screen, and the tray icon
    // where the desktop has a tray. False (the reason printed) when the window could not be
    // loaded.
    bool showMainWindow();
    // Transfers from paired devices are accepted without asking (set before showMainWindow).
    void setAcceptFromPaired(bool accept) { m_acceptFromPaired = accept; }
    // Started with --minimized (at login): the window starts hidden in the tray where there is
    // one, else minimised (set before showMainWindow).
    void setStartMinimized(bool minimized) { m_startMinimized = minimized; }
    // After a failed start: the message on stderr and, where the user can see windows, in a
    // window whose closing ends the process with status 1; elsewhere the process ends at once.
    void showStartupError(const QString &message);

    // Files and folders given on this start's command line (absolute paths): once the window is
    // up, the transfer screen shows them chosen; a --minimized start keeps them chosen there
    // without showing the window (set before showMainWindow).
    void setStartFiles(const QStringList &paths) { m_startFiles = paths; }
    // The program was started again with this data folder: the window is shown, raised and
    // activated as the tray's "開く" does (also from the tray or minimised); with paths, on the
    // transfer screen with them chosen. `activationToken`: the second start's token from the
    // desktop (Wayland), which lets the window take the focus.
    void activate(const QStringList &paths, const QString &activationToken = QString());
    // What the window shows: {"shown", "minimized", "screen", "chosenFiles": [{"fileName",
    // "fileSize", "localPath"}]}; empty before showMainWindow.
    QJsonObject describe() const;

private:
    // The tray icon over the window; closing the window may then hide it instead.
    void showTrayIcon(QQuickWindow *window);
    // Desktop notifications about finished work while the window is not in front: through the
    // tray icon where there is one, else the desktop's notification service.
    void startNotifications(QQuickWindow *window);
    // The transfer screen on top, with `paths` handed to it.
    void chooseFiles(const QStringList &paths);

    AppRoot &m_root;
    DesktopAdapters m_desktop;
    QQmlApplicationEngine &m_engine;
    SaveFolderOpener m_saveFolderOpener;
    std::unique_ptr<Navigator> m_navigator;
    std::unique_ptr<ScreenStates> m_screens;
    std::unique_ptr<AppScope> m_scope;
    std::unique_ptr<AppController> m_controller;
    std::unique_ptr<TrayController> m_tray;
    std::unique_ptr<TrayIcon> m_trayIcon;
    std::unique_ptr<DesktopNotifier> m_busNotifier; // where there is no tray icon
    std::unique_ptr<NotificationPolicy> m_notifications;
    bool m_acceptFromPaired = false;
    bool m_startMinimized = false;
    QStringList m_startFiles;
    QPointer<QQuickWindow> m_window;
    TransferHandover *m_handover = nullptr; // owned by the navigator
    SystemAutostart m_autostart = SystemAutostart::forThisProgram();
    std::unique_ptr<DialogFileChooser> m_fileChooser;
};

} // namespace orvanta
