#pragma once

#include "shared/platform/desktop_notifier.h"

#include <memory>

namespace orvanta {

// Desktop notifications through the freedesktop notification service
// (org.freedesktop.Notifications) on a D-Bus connection: where there is no system tray. Every
// call is asynchronous; the notification's id comes with the answer and ties the service's
// ActionInvoked signal back to the notification. Without a connected bus, or once the service
// has refused a call, the reason is logged once and notifications are dropped quietly (a
// service that appears later is still used). Event loop's thread. Its D-Bus types stay in the
// source file, so only that file needs the D-Bus headers.
class DBusDesktopNotifier : public DesktopNotifier {
    Q_OBJECT
public:
    static constexpr const char *kService = "org.freedesktop.Notifications";
    static constexpr const char *kPath = "/org/freedesktop/Notifications";
    static constexpr const char *kInterface = "org.freedesktop.Notifications";

    // On the user's session bus.
    static std::unique_ptr<DBusDesktopNotifier> onSessionBus(QObject *parent = nullptr);
    // On an open connection, known by its QDBusConnection name (tests use a private bus).
    explicit DBusDesktopNotifier(const QString &connectionName, QObject *parent = nullptr);
    ~DBusDesktopNotifier() override;

    void notify(const DesktopNotification &notification) override;

    // Notifications the service has shown and not yet closed (the ones an action can come from).
    int openCount() const;

private Q_SLOTS:
    void onActionInvoked(uint id, const QString &action);
    void onClosed(uint id, uint reason);

private:
    void refuse(const QString &reason);

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace orvanta
