#pragma once

#include "shared/platform/desktop_notifier.h"

#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace orvanta {

class TrayController;

// The icon in the desktop's system tray, its menu and its notifications: a thin shell whose
// every action goes to the controller. Made by the window front end only where the desktop has
// a tray; needs a QApplication (the menu is a widget). The controller outlives it.
//
// Its notifications are balloons from the icon, the controller's and any other: a balloon
// has no buttons, so a click on it is the notification's click action; the icon knows only its
// latest balloon, which is the one a click can come from.
class TrayIcon : public DesktopNotifier {
    Q_OBJECT
public:
    explicit TrayIcon(TrayController &controller, QObject *parent = nullptr);
    ~TrayIcon() override;

    void notify(const DesktopNotification &notification) override;

private:
    QString m_shownKey;
    QString m_clickAction = DesktopNotification::kDefaultAction;
    std::unique_ptr<QMenu> m_menu;
    // Declared after the menu, so that it goes first.
    std::unique_ptr<QSystemTrayIcon> m_icon;
};

} // namespace orvanta
