// Desktop notifications over D-Bus, against a fake notification service on a private bus that
// the test starts (never the user's session bus).

#include "shared/platform/dbus_desktop_notifier.h"
#include "support/event_loop.h"
#include "support/log_capture.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvanta;
using namespace orvanta::test;
using namespace std::chrono_literals;

namespace {

// Connection names for the client side and the fake service. The destructor disconnects both by
// these names. Qt's connectToBus hands back an existing connection of the same name, so without
// that a later test would get a link to a daemon that has already stopped.
const QString kClientName = QStringLiteral("orvanta-notifier-test-client");
const QString kServiceName = QStringLiteral("orvanta-notifier-test-service");

// A bus of the test's own: a dbus-daemon on a socket in a temporary folder, with no services to
// start on demand.
struct PrivateBus {
    // Any failure leaves address empty, and the tests read that as a reason to skip. Failures
    // include no dbus-daemon on PATH, an invalid temporary folder, an unwritable config or a
    // process that does not start.
    PrivateBus()
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty() || !dir.isValid())
            return;
        QFile config(dir.filePath(QStringLiteral("bus.conf")));
        if (!config.open(QIODevice::WriteOnly))
            return;
        // The listen element puts the socket inside the temporary folder. The default policy lets
        // any connection own any name and send to any destination, which the fake service needs
        // when it registers the notifications name.
        config.write(QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
                         .arg(dir.path())
                         .toUtf8());
        config.close();
        // --nofork keeps the daemon as this QProcess's own child, so terminate() in the destructor
        // reaches it. --print-address makes it write its bus address as one line on stdout.
        daemonProcess.start(daemon, {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                                     QStringLiteral("--print-address")});
        if (!daemonProcess.waitForStarted(10000))
            return;
        // Waits up to 10 s per read for a whole line. If none comes, readLine yields nothing and
        // address stays empty.
        while (!daemonProcess.canReadLine() && daemonProcess.waitForReadyRead(10000)) {
        }
        address = QString::fromUtf8(daemonProcess.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        // Both named connections are dropped before the daemon is stopped, so no connection is
        // left pointing at a dead socket.
        QDBusConnection::disconnectFromBus(kClientName);
        QDBusConnection::disconnectFromBus(kServiceName);
        if (daemonProcess.state() != QProcess::NotRunning) {
            daemonProcess.terminate();
            daemonProcess.waitForFinished(10000);
        }
    }
    // Repeated calls with the same name return the connection already opened under that name.
    QDBusConnection connect(const QString &name) const { return QDBusConnection::connectToBus(address, name); }

    QTemporaryDir dir;
    QProcess daemonProcess;
    QString address;
};

// The eight arguments of Notify in their D-Bus order: app name, id to replace, icon, summary,
// body, a flat list of action key/label pairs, the hints map and the expire timeout.
struct NotifyCall {
    QString appName;
    uint replacesId = 0;
    QString appIcon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int timeout = 0;
};

// org.freedesktop.Notifications as a desktop offers it: Notify answers a fresh id. Messages may
// be handled on the bus's own thread.
class FakeNotificationService : public QDBusVirtualObject {
public:
    QString introspect(const QString &) const override { return QString(); }
    // Only Notify on the notifications interface is answered. Any other message returns false, so
    // the connection treats it as not handled by this object.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.interface() != QLatin1String(DBusDesktopNotifier::kInterface)
            || message.member() != QLatin1String("Notify"))
            return false;
        const QList<QVariant> a = message.arguments();
        NotifyCall call{a.value(0).toString(), a.value(1).toUInt(), a.value(2).toString(), a.value(3).toString(),
                        a.value(4).toString(), a.value(5).toStringList(), {}, a.value(7).toInt()};
        // Hints arrive as a map of variants, and each value may still be wrapped in QDBusVariant.
        // They are unwrapped here so the test can compare plain strings.
        const QVariantMap hints = qdbus_cast<QVariantMap>(a.value(6));
        for (auto it = hints.cbegin(); it != hints.cend(); ++it) {
            const QVariant value = it.value();
            call.hints.insert(it.key(),
                              value.canConvert<QDBusVariant>() ? value.value<QDBusVariant>().variant() : value);
        }
        uint id = 0;
        {
            // The lock is needed because handleMessage may run on the bus's thread while the test
            // thread reads calls().
            QMutexLocker lock(&m_mutex);
            m_calls.append(call);
            // Ids are 40 plus the count of calls so far: the first Notify is answered 41 and the
            // second 42. The tests send signals for id 41 on that basis.
            id = 40 + uint(m_calls.size());
        }
        connection.send(message.createReply(QVariant::fromValue(id)));
        return true;
    }
    // Returns a copy taken under the lock, so callers never hold the mutex while they inspect the
    // list.
    QList<NotifyCall> calls() const
    {
        QMutexLocker lock(&m_mutex);
        return m_calls;
    }

private:
    mutable QMutex m_mutex;
    QList<NotifyCall> m_calls;
};

// Emits a signal from the service connection at the notifier's path and interface, as a
// notification server does. The notifier's client connection receives it through the private bus.
void sendSignal(QDBusConnection &bus, const QString &member, const QVariantList &arguments)
{
    QDBusMessage signal = QDBusMessage::createSignal(QLatin1String(DBusDesktopNotifier::kPath),
                                                     QLatin1String(DBusDesktopNotifier::kInterface), member);
    signal.setArguments(arguments);
    bus.send(signal);
}

// The notification every test sends. Its first value is the key that activated() later reports,
// and it carries one extra action, open-folder, with its label.
DesktopNotification received()
{
    return {QStringLiteral("transfer:r1"), QStringLiteral("3 件のファイルを受信しました"), QStringLiteral("Pixel から"),
            {{QStringLiteral("open-folder"), QStringLiteral("フォルダを開く")}}, QStringLiteral("open-folder")};
}

const char *const kNoDaemon = "dbus-daemon is not installed or did not start (scripts/setup installs it)";

} // namespace

TEST(DBusDesktopNotifier, NotifiesTheServiceAndReportsItsActions)
{
    PrivateBus bus;
    if (bus.address.isEmpty())
        GTEST_SKIP() << kNoDaemon;
    FakeNotificationService fake;
    QDBusConnection service = bus.connect(kServiceName);
    ASSERT_TRUE(service.isConnected());
    // The object is registered before the well-known name is claimed, so any call routed to the
    // name already finds a handler.
    ASSERT_TRUE(service.registerVirtualObject(QLatin1String(DBusDesktopNotifier::kPath), &fake));
    ASSERT_TRUE(service.registerService(QLatin1String(DBusDesktopNotifier::kService)));
    // Opens the client connection under kClientName before the notifier that is given that name is
    // created.
    ASSERT_TRUE(bus.connect(kClientName).isConnected());

    DBusDesktopNotifier notifier(kClientName);
    QList<std::pair<QString, QString>> activations;
    QObject::connect(&notifier, &DesktopNotifier::activated, [&activations](const QString &key, const QString &action) {
        activations.append({key, action});
    });
    notifier.notify(received());
    // openCount becomes 1 only once the reply carrying id 41 has come back.
    ASSERT_TRUE(runUntil([&] { return notifier.openCount() == 1; }));
    ASSERT_EQ(fake.calls().size(), 1);
    const NotifyCall call = fake.calls().first();
    EXPECT_EQ(call.appName, QStringLiteral("Orvanta"));
    EXPECT_EQ(call.replacesId, 0u);
    EXPECT_EQ(call.appIcon, QStringLiteral("orvanta"));
    EXPECT_EQ(call.summary, QStringLiteral("3 件のファイルを受信しました"));
    EXPECT_EQ(call.body, QStringLiteral("Pixel から"));
    // A default action with its label comes first, followed by the notification's own key/label
    // pairs.
    EXPECT_EQ(call.actions, (QStringList{QStringLiteral("default"), QStringLiteral("表示"), QStringLiteral("open-folder"),
                                         QStringLiteral("フォルダを開く")}));
    EXPECT_EQ(call.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("orvanta"));
    EXPECT_EQ(call.timeout, -1);

    // Another program's notification (an id this one was not given) is not this one's business.
    sendSignal(service, QStringLiteral("ActionInvoked"), {uint(7), QStringLiteral("default")});
    sendSignal(service, QStringLiteral("ActionInvoked"), {uint(41), QStringLiteral("open-folder")});
    ASSERT_TRUE(runUntil([&] { return !activations.isEmpty(); }));
    // Signals on one connection arrive in order, so by the time the id-41 action shows up, the
    // id-7 signal has already been handled and ignored.
    EXPECT_EQ(activations, (QList<std::pair<QString, QString>>{{QStringLiteral("transfer:r1"), QStringLiteral("open-folder")}}));

    sendSignal(service, QStringLiteral("NotificationClosed"), {uint(41), uint(2)});
    // After NotificationClosed for 41, the notifier no longer counts that id as open.
    ASSERT_TRUE(runUntil([&] { return notifier.openCount() == 0; }));
    sendSignal(service, QStringLiteral("ActionInvoked"), {uint(41), QStringLiteral("default")});
    // The new Notify and its reply (id 42) follow the ActionInvoked signal on the same connection.
    // Once openCount is 1 again, that signal has been processed.
    notifier.notify(received()); // a round trip after the signal: it has been handled
    ASSERT_TRUE(runUntil([&] { return notifier.openCount() == 1; }));
    EXPECT_EQ(activations.size(), 1) << "closed: nothing comes from it";
}

// No notification service on the bus: one log line, nothing waits; one that appears later is used.
TEST(DBusDesktopNotifier, AMissingServiceIsLoggedOnce)
{
    PrivateBus bus;
    if (bus.address.isEmpty())
        GTEST_SKIP() << kNoDaemon;
    ASSERT_TRUE(bus.connect(kClientName).isConnected());
    LogCapture log;
    DBusDesktopNotifier notifier(kClientName);
    // Both calls fail because no service owns the name. The test then checks that only one log
    // line results.
    notifier.notify(received());
    notifier.notify(received());
    ASSERT_TRUE(runUntil([&] { return !log.startingWith(QStringLiteral("デスクトップ通知は表示されません")).isEmpty(); }));

    FakeNotificationService fake;
    QDBusConnection service = bus.connect(kServiceName);
    ASSERT_TRUE(service.registerVirtualObject(QLatin1String(DBusDesktopNotifier::kPath), &fake));
    ASSERT_TRUE(service.registerService(QLatin1String(DBusDesktopNotifier::kService)));
    // The service now exists, and this call reaches it. The earlier failure does not stop later
    // attempts.
    notifier.notify(received());
    // Answers come in order: both refusals have been handled.
    ASSERT_TRUE(runUntil([&] { return notifier.openCount() == 1; }));
    EXPECT_EQ(fake.calls().size(), 1);
    // The second refusal, handled before this Notify's reply, added no log line.
    EXPECT_EQ(log.startingWith(QStringLiteral("デスクトップ通知は表示されません")).size(), 1);
}

// Without a session bus (the tests' DBUS_SESSION_BUS_ADDRESS is "disabled:"): one log line,
// notifications dropped.
TEST(DBusDesktopNotifier, WithoutASessionBusNotificationsAreDropped)
{
    // Precondition set by the test environment: the session bus address is deliberately unusable.
    ASSERT_EQ(qgetenv("DBUS_SESSION_BUS_ADDRESS"), QByteArray("disabled:"));
    LogCapture log;
    const auto notifier = DBusDesktopNotifier::onSessionBus();
    notifier->notify(received());
    // Gives any queued work 20 ms to run. With no bus the notification is dropped, and openCount
    // must stay 0.
    runFor(20ms);
    EXPECT_EQ(notifier->openCount(), 0);
    // Exactly one log line, and it names the failure to connect.
    EXPECT_EQ(log.startingWith(QStringLiteral("デスクトップ通知は表示されません")),
              QStringList{QStringLiteral("デスクトップ通知は表示されません: D-Bus に接続できません")});
}
