/*
 * Shows desktop notifications as asynchronous Notify calls on one D-Bus connection and maps the
 * service's signals back to the caller's keys. Each reply's id is stored with its notification key
 * in a bounded table, oldest first. ActionInvoked looks the id up there and re-emits activated,
 * while NotificationClosed removes the entry. Every failure passes through refuse, which logs only
 * the first reason in the object's lifetime. Signal subscriptions are made in the constructor and
 * removed in the destructor, and both steps happen only while the bus is connected.
 */
#include "shared/platform/dbus_desktop_notifier.h"
#include "shared/services/log.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>
#include <QPointer>
#include <QVariantMap>

#include <utility>

namespace orvanta {
namespace {

const QString kAppName = QStringLiteral("Orvanta");
// The icon and desktop entry the package installs under the program's name.
const QString kAppIcon = QStringLiteral("orvanta");
const QString kDesktopEntry = QStringLiteral("orvanta");
const QString kDefaultLabel = QStringLiteral("表示");
// A service that never says a notification closed must not make the table grow for ever.
constexpr qsizetype kMaxOpen = 64;

} // namespace

struct DBusDesktopNotifier::Private {
    explicit Private(QDBusConnection connection) : bus(std::move(connection)) {}

    QDBusConnection bus;
    // Shown notifications by the service's id, oldest first, with their keys.
    QList<std::pair<uint, QString>> open;
    // The first refusal sets this, and nothing clears it, so later failures stay silent.
    bool refusalLogged = false;
};

std::unique_ptr<DBusDesktopNotifier> DBusDesktopNotifier::onSessionBus(QObject *parent)
{
    return std::make_unique<DBusDesktopNotifier>(QDBusConnection::sessionBus().name(), parent);
}

DBusDesktopNotifier::DBusDesktopNotifier(const QString &connectionName, QObject *parent)
    : DesktopNotifier(parent), d(std::make_unique<Private>(QDBusConnection(connectionName)))
{
    // Without a connection no signals are subscribed, and every later notify returns at once.
    if (!d->bus.isConnected()) {
        refuse(QStringLiteral("D-Bus に接続できません"));
        return;
    }
    // From any sender: naming the service would make Qt look its owner up with a blocking
    // call. The ids tell this program's notifications apart.
    d->bus.connect(QString(), QLatin1String(kPath), QLatin1String(kInterface), QStringLiteral("ActionInvoked"), this,
                   SLOT(onActionInvoked(uint, QString)));
    d->bus.connect(QString(), QLatin1String(kPath), QLatin1String(kInterface), QStringLiteral("NotificationClosed"),
                   this, SLOT(onClosed(uint, uint)));
}

DBusDesktopNotifier::~DBusDesktopNotifier()
{
    if (d->bus.isConnected()) {
        d->bus.disconnect(QString(), QLatin1String(kPath), QLatin1String(kInterface), QStringLiteral("ActionInvoked"),
                          this, SLOT(onActionInvoked(uint, QString)));
        d->bus.disconnect(QString(), QLatin1String(kPath), QLatin1String(kInterface),
                          QStringLiteral("NotificationClosed"), this, SLOT(onClosed(uint, uint)));
    }
}

void DBusDesktopNotifier::refuse(const QString &reason)
{
    if (d->refusalLogged)
        return;
    d->refusalLogged = true;
    qCDebug(lcPlatform).noquote() << QStringLiteral("デスクトップ通知は表示されません: ") + reason;
}

void DBusDesktopNotifier::notify(const DesktopNotification &notification)
{
    if (!d->bus.isConnected())
        return;
    // The default action always comes first with a fixed label, so a click on the body reports
    // "default". The buttons follow as key/label pairs, because Notify expects one flat list.
    QStringList actions{DesktopNotification::kDefaultAction, kDefaultLabel};
    for (const NotificationAction &action : notification.actions)
        actions << action.key << action.label;
    const QVariantMap hints{{QStringLiteral("desktop-entry"), kDesktopEntry}};
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                                       QLatin1String(kInterface), QStringLiteral("Notify"));
    // A replaces-id of 0 asks the service for a new notification rather than replacing an existing
    // one.
    call << kAppName << uint(0) << kAppIcon << notification.title << notification.body << actions << hints
         << int(-1); // the service's own display time
    // The watcher is parented to this object and deleted after its answer. The key is captured by
    // value because the notification argument is gone by the time the reply arrives.
    auto *watcher = new QDBusPendingCallWatcher(d->bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, key = notification.key](QDBusPendingCallWatcher *finished) {
                finished->deleteLater();
                const QDBusPendingReply<uint> reply = *finished;
                if (reply.isError()) {
                    // A failed reply only logs, and only the first time; the next notify still
                    // tries the service.
                    refuse(QStringLiteral("通知サービスが応答しません（%1）").arg(reply.error().name()));
                    return;
                }
                d->open.append({reply.value(), key});
                // Beyond 64 entries the oldest is dropped. An action on that notification then
                // matches nothing and is ignored.
                if (d->open.size() > kMaxOpen)
                    d->open.removeFirst();
            });
}

int DBusDesktopNotifier::openCount() const
{
    return int(d->open.size());
}

void DBusDesktopNotifier::onActionInvoked(uint id, const QString &action)
{
    // This scans at most 64 entries and stops at the first match. Ids not in the table, including
    // other programs' notifications (signals arrive from any sender), are ignored.
    for (const auto &[openId, key] : std::as_const(d->open)) {
        if (openId == id) {
            const QString shownKey = key; // the table may change under the signal
            Q_EMIT activated(shownKey, action);
            return;
        }
    }
}

void DBusDesktopNotifier::onClosed(uint id, uint)
{
    // Removes every entry carrying that id. The close reason is not used.
    d->open.removeIf([id](const std::pair<uint, QString> &entry) { return entry.first == id; });
}

} // namespace orvanta
