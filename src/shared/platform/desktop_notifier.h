#pragma once

#include <QList>
#include <QObject>
#include <QString>

namespace orvanta {

// A button of a desktop notification: `key` comes back with its activation.
struct NotificationAction {
    QString key;
    QString label;
    bool operator==(const NotificationAction &) const = default;
};

// One desktop notification. A click on the notification itself is the action "default".
struct DesktopNotification {
    static inline const QString kDefaultAction = QStringLiteral("default");

    // What the notification is about, handed back with its activation (may be empty).
    QString key;
    QString title;
    QString body;
    // Buttons beside the click on the notification.
    QList<NotificationAction> actions;
    // What a click runs where the desktop offers nothing but the click (a tray balloon).
    QString clickAction = kDefaultAction;
};

// Shows desktop notifications and says when the user acts on one. Showing never blocks and
// never fails loudly: where the desktop shows nothing, the notification is dropped.
class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~DesktopNotifier() override = default;

    virtual void notify(const DesktopNotification &notification) = 0;

Q_SIGNALS:
    // The user clicked a notification ("default") or one of its buttons.
    void activated(const QString &key, const QString &action);
};

} // namespace orvanta
