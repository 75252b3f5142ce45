/*
 * Exercises the application root through AppStack fixtures. Before start() has run, the service
 * entries stay closed. A taken port fails startup with a PortInUseError and its own message. PIN
 * pairing approval waits for the navigator, and resume and device sightings behave as described.
 * Closing stays bounded even while a peer stops reading. Waits drive the event loop through
 * runUntil, runFor and runTask.
 */
#include "app/app_root.h"
#include "app/startup_failure.h"
#include "features/pairing/domain/pairing_repository.h"
#include "shared/services/device_identity.h"
#include "shared/services/json.h"
#include "support/app_stack.h"
#include "support/event_loop.h"
#include "support/fake_computer_name.h"
#include "support/fake_dns_sd.h"
#include "support/fake_network_interfaces.h"
#include "support/fake_secret_store.h"
#include "support/fake_standard_folders.h"
#include "support/fake_system_clipboard.h"
#include "support/log_capture.h"
#include "ui/app_controller.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvanta;
using namespace orvanta::test;
using namespace std::chrono_literals;


TEST(AppStartup, OpensTheEntriesOnlyOnceEveryServiceHasStarted)
{
    AppStack app(1);
    try {
        // Before start() an entry throws UnimplementedError, and its message begins with the
        // entry's name.
        app.root->connectionServiceProvider();
        FAIL() << "an unsupplied entry must fail";
    } catch (const UnimplementedError &e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("connectionServiceProvider"))) << e.message().toStdString();
    }
    app.start();
    EXPECT_TRUE(app.root->isStarted());
    EXPECT_EQ(&app.root->pairingServiceProvider(), &app.root->pairingServiceProvider()) << "made once, then kept";
    // The listener runs and the identity was made.
    QTcpSocket probe;
    probe.connectToHost(app.address, kAppTestPort);
    EXPECT_TRUE(runUntil([&] { return probe.state() == QAbstractSocket::ConnectedState; }, 2s));
    EXPECT_EQ(app.root->deviceIdentityProvider().deviceName(), QStringLiteral("PC-1"));
}

TEST(AppStartup, ATakenPortStopsStartUpWithItsOwnMessageAndLeavesTheEntriesClosed)
{
    AppStack first(2);
    first.start();
    AppStack second(2); // same address and port: the listener cannot be opened
    std::exception_ptr failure;
    try {
        // runTask drives start() to completion and lets its exception escape, which the catch
        // keeps for describeStartupFailure below.
        runTask(second.root->start());
    } catch (const PortInUseError &e) {
        EXPECT_EQ(e.port(), kAppTestPort);
        failure = std::current_exception();
    }
    ASSERT_TRUE(failure) << "a taken port is a PortInUseError";
    EXPECT_TRUE(describeStartupFailure(failure).startsWith(
        QStringLiteral("ポート %1 を開けませんでした。別の Orvanta が起動中かもしれません: ").arg(kAppTestPort)))
        << describeStartupFailure(failure).toStdString();
    // A failed start leaves the entries closed, just as they are before start().
    EXPECT_THROW(second.root->localDbServiceProvider(), UnimplementedError);
}

TEST(AppStartup, PinApprovalWaitsForTheNavigatorAndCountsNothingAsNo)
{
    AppStack app(3);
    app.start();
    AppRoot &s = *app.root;
    int shown = 0;
    // The hook counts each dialog that would be shown.
    s.showPinApproval = [&shown](QString, QString, OneShot<Unit>) -> QCoro::Task<std::optional<bool>> {
        ++shown;
        co_return std::nullopt; // closed without a choice
    };
    // No navigator within the (shrunk) wait: declined without a dialog.
    EXPECT_FALSE(runTask(s.approvePinPairing(QStringLiteral("012345"), QStringLiteral("Phone"), OneShot<Unit>())));
    EXPECT_EQ(shown, 0);
    // The request ends while waiting: declined at once, without a dialog.
    OneShot<Unit> ended;
    // Completing the OneShot after 10 ms ends the request during the wait for the navigator.
    QTimer::singleShot(10ms, [ended]() mutable { ended.complete(); });
    EXPECT_FALSE(runTask(s.approvePinPairing(QStringLiteral("012345"), QStringLiteral("Phone"), ended)));
    EXPECT_EQ(shown, 0);
    // The navigator appears while waiting: the dialog is shown; closing it counts as no.
    QTimer::singleShot(40ms, [&s] { s.setNavigatorReady(true); });
    // The navigator becomes ready after 40 ms, within the wait, so the hook runs once and its
    // nullopt yields false.
    EXPECT_FALSE(runTask(s.approvePinPairing(QStringLiteral("012345"), QStringLiteral("Phone"), OneShot<Unit>())));
    EXPECT_EQ(shown, 1);
    // A hook that answers true gives approval, now that the navigator is ready.
    s.showPinApproval = [](QString, QString, OneShot<Unit>) -> QCoro::Task<std::optional<bool>> { co_return true; };
    EXPECT_TRUE(runTask(s.approvePinPairing(QStringLiteral("012345"), QStringLiteral("Phone"), OneShot<Unit>())));
}

TEST(AppStartup, ResumeWithNoPairedDevicesOpensNoLinkAndPollsTheClipboard)
{
    AppStack app(4);
    app.start();
    app.clipboard.setText(QStringLiteral("copied while away"));
    // Resume must read the clipboard text at least once more than before.
    const int readsBefore = app.clipboard.textReads;
    runTask(app.root->resume());
    // No device is paired, so no peer becomes connected.
    EXPECT_TRUE(app.root->connectionServiceProvider().connectedPeerIds().isEmpty());
    EXPECT_GT(app.clipboard.textReads, readsBefore);
}

TEST(AppStartup, DeviceSeenRefreshesAPairedDeviceInMemoryOnly)
{
    AppStack app(5);
    app.start();
    auto device = std::make_shared<Device>(Device{QStringLiteral("peer-1"), QStringLiteral("Phone"),
                                                  QStringLiteral("android"), QStringLiteral("127.38.0.99"), kAppTestPort,
                                                  QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="),
                                                  QDateTime::currentDateTime()});
    runTask(app.root->pairingRepositoryProvider().save(device));
    // deviceSeen updates the address of the paired device; get() reads back the new one.
    app.root->deviceSeen(QStringLiteral("peer-1"), QStringLiteral("127.38.0.98"));
    EXPECT_EQ(app.root->pairingRepositoryProvider().get(QStringLiteral("peer-1"))->address, QStringLiteral("127.38.0.98"));
    app.root->deviceSeen(QStringLiteral("stranger"), QStringLiteral("127.38.0.97")); // not paired: ignored
    EXPECT_FALSE(app.root->pairingRepositoryProvider().get(QStringLiteral("stranger")));
}

TEST(AppShutdown, APeerThatNeverReadsDelaysTheCloseByAtMostTheLimitAndASecondRequestIsIgnored)
{
    AppStack app(6);
    app.start();
    ConnectionService &connection = app.root->connectionServiceProvider();
    // A phone pairs by QR code, then stops reading: our writes pile up in its socket.
    app.root->pairingHandshakesProvider().registerPending(
        PendingPairing{QStringLiteral("a1b2c3d4"), QStringLiteral("MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=")});
    QTcpSocket phone;
    phone.bind(QHostAddress(QStringLiteral("127.38.0.60")));
    // A one-byte read buffer stops the socket from draining the server's writes.
    phone.setReadBufferSize(1);
    phone.connectToHost(app.address, kAppTestPort);
    ASSERT_TRUE(runUntil([&] { return phone.state() == QAbstractSocket::ConnectedState; }, 2s));
    boost::json::object hello;
    hello["type"] = "HELLO";
    hello["deviceId"] = "phone-1";
    hello["mode"] = "pair";
    hello["sessionId"] = "a1b2c3d4";
    phone.write(json::serialize(hello) + '\n');
    // The server must count phone-1 as connected within 3 s, showing that the pairing HELLO was
    // accepted.
    ASSERT_TRUE(runUntil([&] { return connection.isConnected(QStringLiteral("phone-1")); }, 3s));
    boost::json::object big;
    big["type"] = "CLIPBOARD_SYNC";
    big["payload"] = boost::json::object{{"content", std::string(1 << 20, 'x')}};
    // 24 messages of 1 MiB each (1 << 20 bytes), far more than socket buffers hold, leave the
    // link's writes pending.
    for (int i = 0; i < 24; ++i)
        spawn(connection.sendTo(QStringLiteral("phone-1"), big));
    // 100 ms lets the sends start and fill the buffers before the close is requested.
    runFor(100ms);

    AppController controller(*app.root);
    int closed = 0;
    QObject::connect(&controller, &AppController::closed, [&closed] { ++closed; });
    LogCapture log;
    QElapsedTimer clock;
    clock.start();
    controller.requestClose(false);
    controller.requestClose(false); // ignored while the first runs
    ASSERT_TRUE(runUntil([&] { return closed > 0; }, 5s));
    app.shutDown = true;
    EXPECT_LT(clock.elapsed(), 1500) << "the link's own limits (2 s + 2 s) must not hold the close";
    // The failed sending of the disconnect notice is logged rather than waited for.
    EXPECT_TRUE(log.contains(QStringLiteral("切断通知の送信に失敗しました: ")));
    runFor(100ms);
    // After a further 100 ms the closed signal has still fired only once, so the second request
    // started nothing.
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(controller.isClosing());
}
