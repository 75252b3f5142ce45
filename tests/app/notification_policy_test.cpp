// When the program tells the desktop about finished work: the policy over a started
// application's pairing registry, feeds published by hand, a recording notifier and a window
// presence the test sets.

#include "app/notification_policy.h"
#include "features/pairing/domain/pairing_repository.h"
#include "features/transfer/data/save_folder_opener.h"
#include "shared/feeds/feed.h"
#include "support/app_stack.h"
#include "support/event_loop.h"

#include <QQuickWindow>

#include <gtest/gtest.h>

using namespace orvanta;
using namespace orvanta::test;
using namespace std::chrono_literals;
using Presence = NotificationPolicy::WindowPresence;

namespace {

struct RecordingNotifier : DesktopNotifier {
    void notify(const DesktopNotification &notification) override { shown.append(notification); }
    QList<DesktopNotification> shown;
};

struct RecordingFolderOpener : FolderOpener {
    QCoro::Task<bool> open(QString directory) override
    {
        opened.append(directory);
        co_return true;
    }
    QStringList opened;
};

const QString kPhone = QStringLiteral("phone-1");

struct PolicyFixture {
    explicit PolicyFixture(int n) : app(n), folders(opener)
    {
        app.start();
        runTask(pairing().save(std::make_shared<Device>(Device{kPhone, QStringLiteral("Pixel"), QStringLiteral("android"),
                                                               QStringLiteral("127.0.0.9"), 41235,
                                                               QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="),
                                                               QDateTime::currentDateTime()})));
    }
    PairingRepository &pairing() { return app.root->pairingRepositoryProvider(); }
    // A new policy over the feeds as they are now (a new run, as far as it knows).
    void makePolicy()
    {
        policy.reset();
        notifier.shown.clear();
        policy = std::make_unique<NotificationPolicy>(
            NotificationPolicy::Services{sessions, peers, incoming, pairing(), &app.root->fileTransferServiceProvider(),
                                         &folders},
            notifier, [this] { return presence; });
    }

    AppStack app;
    RecordingFolderOpener opener;
    SaveFolderOpener folders;
    Feed<QList<TransferSessionPtr>> sessions;
    Feed<QStringList> peers;
    Feed<TransferSessionPtr> incoming;
    RecordingNotifier notifier;
    Presence presence = Presence::hidden;
    std::unique_ptr<NotificationPolicy> policy;
};

TransferSessionPtr transfer(const QString &id, TransferDirection direction, int files,
                            TransferStatus status = TransferStatus::transferring, const QString &peer = kPhone)
{
    QList<TransferFilePtr> list;
    for (int i = 0; i < files; ++i)
        list.append(std::make_shared<TransferFile>(QString::number(i), QStringLiteral("f%1.txt").arg(i), 10,
                                                   QStringLiteral("text/plain")));
    return std::make_shared<TransferSession>(id, direction, list, peer, status);
}

// Ends a listed transfer and publishes the list again, as the service does.
void end(Feed<QList<TransferSessionPtr>> &feed, const TransferSessionPtr &session, TransferStatus status,
         TransferEndReason reason = TransferEndReason::none)
{
    session->status = status;
    session->endReason = reason;
    feed.publish(feed.value());
}

} // namespace

// Each event under each window presence: told only while the user is not looking at the window,
// and a device's second connection in a run never.
TEST(NotificationPolicy, EventsAreToldOnlyWhileTheWindowIsNotInFront)
{
    struct Event {
        const char *name;
        std::function<void(PolicyFixture &)> run;
        QString title; // empty: nothing is told whatever the window does
        QString body;
    };
    const Event events[] = {
        {"received and saved",
         [](PolicyFixture &f) {
             const auto session = transfer(QStringLiteral("r"), TransferDirection::receive, 3);
             f.sessions.publish({session});
             end(f.sessions, session, TransferStatus::completed);
         },
         QStringLiteral("3 件のファイルを受信しました"), QStringLiteral("Pixel から")},
        {"sending failed",
         [](PolicyFixture &f) {
             const auto session = transfer(QStringLiteral("s"), TransferDirection::send, 1);
             f.sessions.publish({session});
             end(f.sessions, session, TransferStatus::error, TransferEndReason::failed);
         },
         QStringLiteral("送信できませんでした"), QStringLiteral("Pixel ・ 1 件 ・ エラー")},
        {"receiving cancelled by the peer",
         [](PolicyFixture &f) {
             const auto session = transfer(QStringLiteral("c"), TransferDirection::receive, 2);
             f.sessions.publish({session});
             end(f.sessions, session, TransferStatus::error, TransferEndReason::cancelledByPeer);
         },
         QStringLiteral("受信できませんでした"), QStringLiteral("Pixel ・ 2 件 ・ 相手がキャンセルしました")},
        {"first connection in the run", [](PolicyFixture &f) { f.peers.publish({kPhone}); },
         QStringLiteral("デバイスが接続されました"), QStringLiteral("Pixel が接続されました")},
        {"second connection in the run",
         [](PolicyFixture &f) {
             const Presence asked = f.presence;
             f.presence = Presence::hidden;
             f.peers.publish({kPhone});
             f.peers.publish({});
             f.notifier.shown.clear();
             f.presence = asked;
             f.peers.publish({kPhone});
         },
         QString(), QString()},
    };
    const std::pair<const char *, Presence> presences[] = {
        {"hidden", Presence::hidden}, {"unfocused", Presence::unfocused}, {"focused", Presence::focused}};

    PolicyFixture f(80);
    for (const auto &[presenceName, presence] : presences) {
        for (const Event &event : events) {
            SCOPED_TRACE(std::string(presenceName) + " / " + event.name);
            f.sessions.publish({});
            f.peers.publish({});
            f.makePolicy();
            f.presence = presence;
            event.run(f);
            if (event.title.isEmpty() || presence == Presence::focused) {
                EXPECT_TRUE(f.notifier.shown.isEmpty()) << f.notifier.shown.value(0).title.toStdString();
                continue;
            }
            ASSERT_EQ(f.notifier.shown.size(), 1);
            EXPECT_EQ(f.notifier.shown[0].title, event.title);
            EXPECT_EQ(f.notifier.shown[0].body, event.body);
            // Published again without a change: told once.
            f.sessions.publish(f.sessions.value());
            f.peers.publish(f.peers.value());
            EXPECT_EQ(f.notifier.shown.size(), 1);
        }
    }
}

// Which ends of a transfer are told: not the user's own cancel or refusal, nor a sent transfer
// that arrived; the reason is the one the transfer card gives.
TEST(NotificationPolicy, EndsTheUserCausedHereAreNotTold)
{
    struct Row {
        const char *name;
        TransferDirection direction;
        TransferStatus status;
        TransferEndReason reason;
        QString body; // empty: not told
    };
    const auto send = TransferDirection::send;
    const auto receive = TransferDirection::receive;
    const Row rows[] = {
        {"sent and arrived", send, TransferStatus::completed, TransferEndReason::none, QString()},
        {"cancelled here", send, TransferStatus::error, TransferEndReason::cancelledHere, QString()},
        {"cancelled here while receiving", receive, TransferStatus::error, TransferEndReason::cancelledHere, QString()},
        {"refused here", receive, TransferStatus::rejected, TransferEndReason::refused, QString()},
        {"refused by the receiver", send, TransferStatus::rejected, TransferEndReason::refused,
         QStringLiteral("Pixel ・ 1 件 ・ 拒否されました")},
        {"no answer", send, TransferStatus::rejected, TransferEndReason::expired,
         QStringLiteral("Pixel ・ 1 件 ・ 応答がありませんでした")},
        {"request expired here", receive, TransferStatus::rejected, TransferEndReason::expired,
         QStringLiteral("Pixel ・ 1 件 ・ リクエストの有効期限が切れました")},
        {"resume refused", send, TransferStatus::error, TransferEndReason::resumeRefused,
         QStringLiteral("Pixel ・ 1 件 ・ 受信側がこの転送を再開できませんでした")},
    };
    PolicyFixture f(81);
    f.makePolicy();
    f.presence = Presence::unfocused;
    int n = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        f.notifier.shown.clear();
        const auto session = transfer(QStringLiteral("t%1").arg(n++), row.direction, 1, TransferStatus::pending);
        f.sessions.publish({session});
        end(f.sessions, session, row.status, row.reason);
        if (row.body.isEmpty()) {
            EXPECT_TRUE(f.notifier.shown.isEmpty());
            continue;
        }
        ASSERT_EQ(f.notifier.shown.size(), 1);
        EXPECT_EQ(f.notifier.shown[0].body, row.body);
    }
}

// What was there before the policy is not told; an end first seen as an end is.
TEST(NotificationPolicy, OnlyWhatHappensAfterTheStartIsTold)
{
    PolicyFixture f(82);
    const auto earlier = transfer(QStringLiteral("old"), TransferDirection::receive, 1, TransferStatus::completed);
    f.sessions.publish({earlier});
    f.peers.publish({kPhone});
    f.makePolicy();
    f.sessions.publish({earlier});
    f.peers.publish({kPhone});
    EXPECT_TRUE(f.notifier.shown.isEmpty());

    // A small transfer may end between two lists.
    f.sessions.publish({earlier, transfer(QStringLiteral("quick"), TransferDirection::receive, 2, TransferStatus::completed)});
    ASSERT_EQ(f.notifier.shown.size(), 1);
    EXPECT_EQ(f.notifier.shown[0].title, QStringLiteral("2 件のファイルを受信しました"));

    // A device that is not paired is not told, and is told once it is paired and comes again.
    f.notifier.shown.clear();
    f.peers.publish({kPhone, QStringLiteral("tablet-9")});
    EXPECT_TRUE(f.notifier.shown.isEmpty());
    runTask(f.pairing().save(std::make_shared<Device>(Device{QStringLiteral("tablet-9"), QStringLiteral("Tab"),
                                                             QStringLiteral("android"), QStringLiteral("127.0.0.8"), 41235,
                                                             QStringLiteral("BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB="),
                                                             QDateTime::currentDateTime()})));
    f.peers.publish({kPhone});
    f.peers.publish({kPhone, QStringLiteral("tablet-9")});
    ASSERT_EQ(f.notifier.shown.size(), 1);
    EXPECT_EQ(f.notifier.shown[0].body, QStringLiteral("Tab が接続されました"));
}

// A trusted device's transfer starts without a question: told while away, once; a request that
// is asked in the window is not the policy's to tell.
TEST(NotificationPolicy, TrustedTransfersAreToldOnceWhileAway)
{
    PolicyFixture f(83);
    runTask(f.pairing().setTrusted(kPhone, true));
    f.makePolicy();
    f.presence = Presence::unfocused;
    const auto trusted = transfer(QStringLiteral("t"), TransferDirection::receive, 4, TransferStatus::pending);
    f.incoming.publish(trusted);
    f.incoming.publish(trusted);
    f.incoming.publish(transfer(QStringLiteral("u"), TransferDirection::receive, 1, TransferStatus::pending,
                                QStringLiteral("tablet-9")));
    ASSERT_EQ(f.notifier.shown.size(), 1);
    EXPECT_EQ(f.notifier.shown[0].title, QStringLiteral("ファイルを受信しています"));
    EXPECT_EQ(f.notifier.shown[0].body, QStringLiteral("Pixel から 4 件を受信しています"));

    f.presence = Presence::focused;
    f.incoming.publish(transfer(QStringLiteral("t2"), TransferDirection::receive, 1, TransferStatus::pending));
    EXPECT_EQ(f.notifier.shown.size(), 1) << "the window's own notice tells";
}

// The received-files notification opens the save folder from its button, and from a click
// where only a click is offered; any other click asks for the window, on the transfer screen for
// a transfer.
TEST(NotificationPolicy, ActionsOpenTheFolderOrTheWindow)
{
    PolicyFixture f(84);
    f.makePolicy();
    const auto session = transfer(QStringLiteral("r"), TransferDirection::receive, 1);
    f.sessions.publish({session});
    end(f.sessions, session, TransferStatus::completed);
    f.peers.publish({kPhone});
    ASSERT_EQ(f.notifier.shown.size(), 2);
    const DesktopNotification received = f.notifier.shown[0];
    const DesktopNotification connected = f.notifier.shown[1];
    EXPECT_EQ(received.actions, (QList<NotificationAction>{{QStringLiteral("open-folder"), QStringLiteral("フォルダを開く")}}));
    EXPECT_EQ(received.clickAction, QStringLiteral("open-folder"));
    EXPECT_TRUE(connected.actions.isEmpty());
    EXPECT_EQ(connected.clickAction, QStringLiteral("default"));

    QStringList windows;
    QObject::connect(f.policy.get(), &NotificationPolicy::windowRequested,
                     [&windows](const QString &location) { windows.append(location); });
    Q_EMIT f.notifier.activated(received.key, received.clickAction);
    ASSERT_TRUE(runUntil([&] { return f.opener.opened.size() == 1; }, 5s));
    EXPECT_EQ(f.opener.opened[0], f.app.folders.downloadsPath);
    Q_EMIT f.notifier.activated(received.key, QStringLiteral("default"));
    Q_EMIT f.notifier.activated(connected.key, connected.clickAction);
    EXPECT_EQ(windows, (QStringList{QStringLiteral("/transfer"), QString()}));
    EXPECT_EQ(f.opener.opened.size(), 1);
}

// A window's presence as the policy reads it.
TEST(NotificationPolicy, AWindowThatIsNotShownIsHidden)
{
    QQuickWindow window;
    EXPECT_EQ(NotificationPolicy::presenceOf(nullptr), Presence::hidden);
    EXPECT_EQ(NotificationPolicy::presenceOf(&window), Presence::hidden);
    window.resize(100, 100);
    window.show();
    EXPECT_NE(NotificationPolicy::presenceOf(&window), Presence::hidden);
    window.setWindowStates(Qt::WindowMinimized);
    EXPECT_EQ(NotificationPolicy::presenceOf(&window), Presence::hidden);
}
