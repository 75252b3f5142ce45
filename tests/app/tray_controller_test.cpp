// The tray's actions without a system tray: the controller over a started application, its
// window (an offscreen one) and the window's close handling, with a life cycle that only counts.

#include "app/feed_set.h"
#include "app/tray_controller.h"
#include "core/routing/navigator.h"
#include "features/pairing/domain/pairing_repository.h"
#include "support/app_stack.h"
#include "support/event_loop.h"
#include "ui/app_controller.h"

#include <QQuickWindow>

#include <gtest/gtest.h>

using namespace orvanta;
using namespace orvanta::test;
using namespace std::chrono_literals;

namespace {

// A lifecycle that only counts shutdowns, so tests can check that the close sequence ran and how
// many times. The other hooks do nothing.
struct CountingLifecycle : AppLifecycle {
    void setForeground(bool) override {}
    QCoro::Task<void> deferredStart() override { co_return; }
    QCoro::Task<void> shutdown() override
    {
        ++shutdowns;
        co_return;
    }
    int shutdowns = 0;
};

// One notification the tray asked to show, with its title and text.
struct Notification {
    QString title;
    QString text;
};

// Wires a tray over a started application. The members are declared so that lifecycle exists
// before controller uses it, and tray is declared last, so it is destroyed first and its window
// and controller are still alive at that point.
struct TrayFixture {
    // The navigator is built from the application's router, and the controller is given the
    // counting lifecycle.
    explicit TrayFixture(int n) : app(n), navigator(AppRouter::build(true)), controller(lifecycle)
    {
        app.start();
        controller.setExitWhenClosed(false);
        window.resize(200, 200);
        window.show();
        // The window is sized and shown before it is attached, so the tests start with a visible
        // window.
        controller.attachWindow(&window);
        FeedSet &feeds = app.root->feeds();
        tray = std::make_unique<TrayController>(
            TrayController::Services{controller, navigator, db(), feeds.autoSyncProvider(),
                                     feeds.incomingTransferProvider(), app.root->pairingRepositoryProvider(),
                                     &feeds.transferSessionsProvider(), &app.root->fileTransferServiceProvider()},
            &window);
        // As the window front end wires it.
        controller.setCloseInterceptor([this] { return tray->hideOnClose(); });
        // Records every notification the tray requests, which lets the tests check both the count
        // and the text.
        QObject::connect(tray.get(), &TrayController::notificationRequested,
                         [this](const QString &title, const QString &text) { notes.append({title, text}); });
    }
    LocalDbService &db() { return app.root->localDbServiceProvider(); }

    AppStack app;
    Navigator navigator;
    CountingLifecycle lifecycle;
    AppController controller;
    QQuickWindow window;
    std::unique_ptr<TrayController> tray;
    QList<Notification> notes;
};

// Builds a received offer with the given number of 10-byte files. Its status is left at the
// session constructor's default.
TransferSessionPtr offer(const QString &id, const QString &peer, int files)
{
    QList<TransferFilePtr> list;
    for (int i = 0; i < files; ++i)
        list.append(std::make_shared<TransferFile>(QString::number(i), QStringLiteral("f%1.txt").arg(i), 10,
                                                   QStringLiteral("text/plain")));
    return std::make_shared<TransferSession>(id, TransferDirection::receive, list, peer);
}

} // namespace

TEST(TrayController, PauseIsTheAutoSyncSettingTurnedRoundBothWays)
{
    TrayFixture f(70);
    AutoSyncNotifier &autoSync = f.app.root->feeds().autoSyncProvider();
    QList<bool> shown;
    QObject::connect(f.tray.get(), &TrayController::syncPausedChanged, [&shown](bool paused) { shown.append(paused); });
    // The auto_sync setting was never stored, so it reads as on and sync is therefore not paused.
    EXPECT_FALSE(f.tray->isSyncPaused()) << "auto sync is on when never stored";

    f.tray->setSyncPaused(true);
    EXPECT_FALSE(autoSync.value());
    // The setting is written asynchronously, so the test polls the store for up to 2 s. The read
    // passes true as its default, so a missing value would count as not yet written.
    ASSERT_TRUE(runUntil([&] { return !f.db().getSetting(QStringLiteral("auto_sync"), true); }, 2s));
    EXPECT_EQ(shown, QList<bool>{true});

    // Switched back on elsewhere (the settings screen): the menu follows.
    autoSync.set(true);
    EXPECT_FALSE(f.tray->isSyncPaused());
    EXPECT_EQ(shown, (QList<bool>{true, false}));
    f.tray->setSyncPaused(false);
    EXPECT_EQ(shown.size(), 2) << "no change, no signal";
}

TEST(TrayController, ClosingTheWindowHidesItOnlyWithTheSettingOn)
{
    struct Row {
        const char *name;
        std::optional<bool> closeToTray; // nothing: never stored
        bool hides;
    };
    // A setting that was never stored behaves like "off": closing the window starts the close
    // sequence.
    const Row rows[] = {{"never stored", std::nullopt, false}, {"off", false, false}, {"on", true, true}};
    int n = 71;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a fresh fixture with its own number, 71 to 73, so no stored setting
        // carries over between rows.
        TrayFixture f(n++);
        if (row.closeToTray)
            runTask(f.db().setSetting(QStringLiteral("close_to_tray"), *row.closeToTray));
        f.window.close();
        if (row.hides) {
            // With the setting on, the window only hides. The extra 50 ms wait makes sure no late
            // shutdown follows.
            EXPECT_TRUE(runUntil([&] { return !f.window.isVisible(); }, 2s));
            runFor(50ms);
            EXPECT_EQ(f.lifecycle.shutdowns, 0) << "the services run on";
            EXPECT_FALSE(f.controller.isClosing());
        } else {
            EXPECT_TRUE(runUntil([&] { return f.lifecycle.shutdowns == 1; }, 2s)) << "the close sequence, as before";
            EXPECT_TRUE(f.controller.isClosing());
        }
    }
}

TEST(TrayController, QuitFromTheMenuRunsTheCloseSequenceOnceAlsoWhileHidden)
{
    TrayFixture f(74);
    runTask(f.db().setSetting(QStringLiteral("close_to_tray"), true));
    int closed = 0;
    QObject::connect(&f.controller, &AppController::closed, [&closed] { ++closed; });
    f.window.close();
    ASSERT_TRUE(runUntil([&] { return !f.window.isVisible(); }, 2s));

    // Two quits in a row must still give exactly one closed signal and one shutdown.
    f.tray->quit();
    f.tray->quit();
    ASSERT_TRUE(runUntil([&] { return closed == 1; }, 2s));
    runFor(50ms);
    EXPECT_EQ(f.lifecycle.shutdowns, 1);
    // A close request during the sequence does not hide the window again or start another.
    f.tray->openWindow();
    f.window.close();
    runFor(50ms);
    EXPECT_TRUE(f.window.isVisible());
    EXPECT_EQ(f.lifecycle.shutdowns, 1);
}

TEST(TrayController, RequestsWhileHiddenAreNotifiedAndOpeningShowsTheWindow)
{
    TrayFixture f(75);
    runTask(f.app.root->pairingRepositoryProvider().save(std::make_shared<Device>(
        Device{QStringLiteral("phone-1"), QStringLiteral("Pixel"), QStringLiteral("android"), QStringLiteral("127.0.0.9"),
               41235, QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="), QDateTime::currentDateTime()})));
    Feed<TransferSessionPtr> &incoming = f.app.root->feeds().incomingTransferProvider();

    // Visible: the prompt in the window is enough.
    incoming.publish(offer(QStringLiteral("t1"), QStringLiteral("phone-1"), 1));
    f.tray->pinApprovalRequested(QStringLiteral("Pixel"));
    EXPECT_TRUE(f.notes.isEmpty());

    f.window.hide();
    // Once the window is hidden, each new request is told. Republishing the same value is not told
    // again.
    incoming.publish(offer(QStringLiteral("t2"), QStringLiteral("phone-1"), 2));
    incoming.publish(incoming.value()); // the same request again
    incoming.publish(offer(QStringLiteral("t3"), QStringLiteral("tablet-9"), 1));
    f.tray->pinApprovalRequested(QStringLiteral("Pixel"));
    ASSERT_EQ(f.notes.size(), 3);
    EXPECT_EQ(f.notes[0].title, QStringLiteral("ファイルを受信しますか？"));
    EXPECT_EQ(f.notes[0].text, QStringLiteral("Pixel から 2 件"));
    // A peer that is not paired is shown under a fixed fallback name instead of a device name.
    EXPECT_EQ(f.notes[1].text, QStringLiteral("相手 から 1 件")) << "not paired";
    EXPECT_EQ(f.notes[2].title, QStringLiteral("ペアリングの確認"));
    EXPECT_EQ(f.notes[2].text, QStringLiteral("Pixel が接続しようとしています"));

    // A click on the notification opens the window; "send files" opens it on the transfer screen.
    f.tray->openWindow();
    EXPECT_TRUE(f.window.isVisible());
    f.window.hide();
    // sendFiles shows the window and navigates to /transfer. A second call finds it already there,
    // so the depth stays at 2.
    f.tray->sendFiles();
    EXPECT_TRUE(f.window.isVisible());
    EXPECT_EQ(f.navigator.currentLocation(), QStringLiteral("/transfer"));
    f.tray->sendFiles();
    EXPECT_EQ(f.navigator.depth(), 2) << "already there: not pushed twice";
}

// The menu lists the transfers that can be cancelled, and says when that list changes.
TEST(TrayController, RunningTransfersAreOfferedForCancelling)
{
    TrayFixture f(76);
    runTask(f.app.root->pairingRepositoryProvider().save(std::make_shared<Device>(
        Device{QStringLiteral("phone-1"), QStringLiteral("Pixel"), QStringLiteral("android"), QStringLiteral("127.0.0.9"),
               41235, QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="), QDateTime::currentDateTime()})));
    Feed<QList<TransferSessionPtr>> &sessions = f.app.root->feeds().transferSessionsProvider();
    int changes = 0;
    QObject::connect(f.tray.get(), &TrayController::activeTransfersChanged, [&changes] { ++changes; });

    const auto receiving = offer(QStringLiteral("r"), QStringLiteral("phone-1"), 2);
    receiving->status = TransferStatus::transferring;
    // Two files, one at progress 1.0 and the other untouched, give the 50% shown below.
    receiving->files[0]->progress = 1.0;
    const auto asking = offer(QStringLiteral("s"), QStringLiteral("tablet-9"), 1);
    asking->direction = TransferDirection::send;
    const auto prompt = offer(QStringLiteral("p"), QStringLiteral("phone-1"), 1); // answered in its prompt
    const auto done = offer(QStringLiteral("d"), QStringLiteral("phone-1"), 1);
    done->status = TransferStatus::completed;
    // Only the outgoing "s" and the transferring "r" are listed, in feed order. The completed
    // transfer and the receive offer still at its default status are left out.
    sessions.publish({asking, done, prompt, receiving});
    EXPECT_EQ(f.tray->activeTransfers(),
              (QList<TrayController::ActiveTransfer>{{QStringLiteral("s"), QStringLiteral("送信 1 件 → 相手（0%）")},
                                                     {QStringLiteral("r"), QStringLiteral("受信 2 件 ← Pixel（50%）")}}));
    EXPECT_EQ(changes, 1);
    // The same list with unchanged entries does not emit activeTransfersChanged.
    sessions.publish({asking, done, prompt, receiving}); // progress only
    EXPECT_EQ(changes, 1);
    receiving->status = TransferStatus::error;
    receiving->endReason = TransferEndReason::cancelledHere;
    sessions.publish({asking, done, prompt, receiving});
    // Cancelling "r" removes it, which changes the list and emits one more signal. One entry is
    // left.
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(f.tray->activeTransfers().size(), 1);
}

// A trusted device's transfer starts without a question: the notification policy tells about
// it, so the tray does not tell it twice.
TEST(TrayController, TrustedRequestsAreNotNotifiedByTheTray)
{
    TrayFixture f(77);
    PairingRepository &pairing = f.app.root->pairingRepositoryProvider();
    runTask(pairing.save(std::make_shared<Device>(
        Device{QStringLiteral("phone-1"), QStringLiteral("Pixel"), QStringLiteral("android"), QStringLiteral("127.0.0.9"),
               41235, QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="), QDateTime::currentDateTime()})));
    runTask(pairing.setTrusted(QStringLiteral("phone-1"), true));
    f.window.hide();
    // The window is hidden and the request comes from a trusted device, yet the tray records
    // nothing.
    f.app.root->feeds().incomingTransferProvider().publish(offer(QStringLiteral("t1"), QStringLiteral("phone-1"), 2));
    EXPECT_TRUE(f.notes.isEmpty());
}
