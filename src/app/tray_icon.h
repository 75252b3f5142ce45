#pragma once

#include <QObject>

#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace orvanta {

class TrayController;

// The icon in the desktop's system tray, its menu and its notifications: a thin shell whose
// every action goes to the controller. Made by the window front end only where the desktop has
// a tray; needs a QApplication (the menu is a widget). The controller outlives it.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    explicit TrayIcon(TrayController &controller, QObject *parent = nullptr);
    ~TrayIcon() override;

private:
    std::unique_ptr<QMenu> m_menu;
    // Declared after the menu, so that it goes first.
    std::unique_ptr<QSystemTrayIcon> m_icon;
};

} // namespace orvanta
