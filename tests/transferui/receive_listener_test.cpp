// The receive prompt, the completion notice and the progress cards over real transfer engines.
#include "features/transfer/presentation/receive_listener.h"
#include "features/transfer/presentation/transfer_progress_model.h"
#include "transferui/ui_stack.h"

#include <QFile>
#include <QUuid>

#include <gtest/gtest.h>

using namespace orvanta;

namespace {

// Fixed peer identifiers; the tests add peers under these ids and cut links to them by id.
const QString B = QStringLiteral("bbbbbbbb-0000-4000-8000-000000000002");
const QString C = QStringLiteral("cccccccc-0000-4000-8000-000000000003");

// One recorded dialogRequested emission; id is what answerDialog takes to answer this dialog.
struct DialogRequest {
    int id;
    QString kind;
    QVariantMap arguments;
};

// One recorded noticeRequested emission; id is what triggerNoticeAction takes to fire the notice's
// action.
struct Notice {
    int id;
    QString text;
    QString action;
    bool persist;
};

class ReceiveListenerTest : public ::testing::Test {
protected:
    // The signal hooks are connected before the listener is built, so every dialog and notice it
    // raises is recorded from its first moment.
    void SetUp() override
    {
        QObject::connect(&ui.navigator, &Navigator::dialogRequested,
                         [this](int id, const QString &kind, const QVariantMap &args) { dialogs.append({id, kind, args}); });
        QObject::connect(&ui.navigator, &Navigator::noticeRequested,
                         [this](int id, const QString &text, const QString &action, bool persist) {
                             notices.append({id, text, action, persist});
                         });
        // The listener is rebuilt in a test that needs other options; the unique_ptr then destroys
        // this one first.
        listener = std::make_unique<ReceiveListener>(ui.feeds->feeds(), *ui.transfers, *ui.stack.repository, ui.navigator,
                                                     ui.saveOpener.get());
    }

    // Writes count real files under out/ and wraps each in a TransferFile with its path, so a
    // sender can read actual bytes.
    QList<TransferFilePtr> makeFiles(int count)
    {
        QList<TransferFilePtr> files;
        for (int i = 0; i < count; ++i) {
            // File i holds 1024 × (i + 1) bytes, so the files are 1 KB, 2 KB, 3 KB … and their
            // sizes differ.
            const QString path = ui.root.filePath(QStringLiteral("out/file%1.txt").arg(i));
            QDir().mkpath(QFileInfo(path).path());
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            f.write(QByteArray(1024 * (i + 1), 'z'));
            f.close();
            // Each file gets a fresh UUID, so files from repeated calls never share an id.
            files.append(std::make_shared<TransferFile>(QUuid::createUuid().toString(QUuid::WithoutBraces),
                                                        QFileInfo(path).fileName(), f.size(),
                                                        QStringLiteral("text/plain"), path));
        }
        return files;
    }

    // Starts a transfer from a peer to this device; `result` gets its answer.
    void sendFrom(test::UiPeer &peer, int count, std::optional<bool> &result)
    {
        // The coroutine lambda has no captures and takes everything as parameters, because
        // parameters are copied into the coroutine frame while captures would die with the
        // temporary lambda. Only the pointer to result is kept, so the caller's optional must
        // outlive the task; every test waits on it with runUntil before returning.
        spawn([](FileTransferService *service, QString to, QList<TransferFilePtr> files,
                 std::optional<bool> *out) -> QCoro::Task<void> {
            *out = co_await service->sendFiles(to, files);
        }(peer.service.get(), ui.id(), makeFiles(count), &result));
    }

    test::UiStack ui;
    std::unique_ptr<ReceiveListener> listener;
    QList<DialogRequest> dialogs;
    QList<Notice> notices;
};

TEST_F(ReceiveListenerTest, AcceptingSevenFilesFromAPairedDevice)
{
    // A mounted window is needed for the completion notice; NoCompletionNoticeWithoutAShownWindow
    // leaves it unmounted and gets none.
    ui.navigator.setMounted(true);
    test::UiPeer &b = ui.addPeer(B, QStringLiteral("Phone B"));
    std::optional<bool> sent;
    sendFrom(b, 7, sent);
    // runUntil keeps the event loop turning until the request reaches the listener and it asks for
    // the dialog.
    ASSERT_TRUE(test::runUntil([&] { return !dialogs.isEmpty(); }));
    EXPECT_TRUE(listener->isDialogOpen());
    const DialogRequest request = dialogs.first();
    EXPECT_EQ(request.kind, QStringLiteral("ReceiveDialog"));
    EXPECT_EQ(request.arguments.value(QStringLiteral("title")).toString(), QStringLiteral("ファイルを受信しますか？"));
    EXPECT_EQ(request.arguments.value(QStringLiteral("heading")).toString(), QStringLiteral("Phone B から 7 件"));
    const QStringList lines = request.arguments.value(QStringLiteral("lines")).toStringList();
    // Only the first five files are listed; the other two of seven are counted in "more".
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines.first(), QStringLiteral("・ file0.txt（1 KB）"));
    EXPECT_EQ(lines.last(), QStringLiteral("・ file4.txt（5 KB）"));
    EXPECT_EQ(request.arguments.value(QStringLiteral("more")).toString(), QStringLiteral("ほか 2 件"));
    // The expected sizes fit kilobytes of 1000 bytes rounded to the nearest: 1024 → 1 KB, 5120 → 5
    // KB, and the total 28672 bytes → 29 KB.
    EXPECT_EQ(request.arguments.value(QStringLiteral("total")).toString(), QStringLiteral("合計: 29 KB"));

    // Accepting lets the sender's sendFiles finish with true, closes the dialog and moves to the
    // transfer screen.
    ui.navigator.answerDialog(request.id, true);
    ASSERT_TRUE(test::runUntil([&] { return sent.has_value(); }));
    EXPECT_TRUE(*sent);
    EXPECT_FALSE(listener->isDialogOpen());
    EXPECT_EQ(ui.navigator.currentLocation(), QStringLiteral("/transfer"));

    ASSERT_TRUE(test::runUntil([&] { return !notices.isEmpty(); }));
    EXPECT_EQ(notices.first().text, QStringLiteral("保存が完了しました（7 件）"));
    EXPECT_EQ(notices.first().action, QStringLiteral("開く"));
    // persist false marks a notice that is not kept on screen.
    EXPECT_FALSE(notices.first().persist); // hides by itself after a few seconds
    // Firing the notice's action asks the folder opener to open the save folder.
    ui.navigator.triggerNoticeAction(notices.first().id);
    ASSERT_TRUE(test::runUntil([&] { return ui.folderOpener.opened.size() == 1; }));
    EXPECT_TRUE(ui.folderOpener.opened.first().endsWith(QStringLiteral("me/save")));
}

// With acceptFromPaired a paired device's transfers are accepted without a dialog and the
// transfer screen opens once; a device that is not paired is still asked about.
TEST_F(ReceiveListenerTest, AcceptFromPairedSkipsTheDialogForPairedDevicesOnly)
{
    // The extra true turns on acceptFromPaired; this replaces the listener that SetUp built.
    listener = std::make_unique<ReceiveListener>(ui.feeds->feeds(), *ui.transfers, *ui.stack.repository, ui.navigator,
                                                 ui.saveOpener.get(), nullptr, true);
    ui.navigator.setMounted(true);
    test::UiPeer &b = ui.addPeer(B, QStringLiteral("Phone B"));
    std::optional<bool> first;
    std::optional<bool> second;
    sendFrom(b, 2, first);
    ASSERT_TRUE(test::runUntil([&] { return first.has_value(); }));
    // The second send starts only after the first has finished, so the screen is opened and then
    // not opened again.
    sendFrom(b, 1, second);
    ASSERT_TRUE(test::runUntil([&] { return second.has_value(); }));
    EXPECT_TRUE(*first);
    EXPECT_TRUE(*second);
    EXPECT_TRUE(dialogs.isEmpty());
    EXPECT_EQ(ui.navigator.currentLocation(), QStringLiteral("/transfer"));
    // The second accepted transfer did not push another /transfer entry onto the navigation stack.
    EXPECT_EQ(ui.navigator.stack().count(QStringLiteral("/transfer")), 1);

    // false adds C without pairing, so acceptFromPaired does not cover it and the dialog is still
    // shown.
    test::UiPeer &c = ui.addPeer(C, QStringLiteral("unused"), false);
    std::optional<bool> unknown;
    sendFrom(c, 1, unknown);
    ASSERT_TRUE(test::runUntil([&] { return !dialogs.isEmpty(); }));
    // Refusing makes the unpaired sender's sendFiles finish with false.
    ui.navigator.answerDialog(dialogs.first().id, false);
    ASSERT_TRUE(test::runUntil([&] { return unknown.has_value(); }));
    EXPECT_FALSE(*unknown);
}

// A trusted device's transfer starts at once with a notice that stays on the current screen and
// offers the transfer screen; another paired device is still asked.
TEST_F(ReceiveListenerTest, TrustedDeviceIsReceivedWithoutAskingOthersStillAsked)
{
    ui.navigator.setMounted(true);
    test::UiPeer &b = ui.addPeer(B, QStringLiteral("Phone B"));
    test::UiPeer &c = ui.addPeer(C, QStringLiteral("Phone C"));
    // setTrusted is awaited before sending, so B is already trusted when its request arrives.
    test::runTask(ui.stack.repository->setTrusted(B, true));
    // Kept to show that a trusted transfer leaves the current screen alone.
    const QString before = ui.navigator.currentLocation();
    std::optional<bool> fromB;
    sendFrom(b, 3, fromB);
    ASSERT_TRUE(test::runUntil([&] { return fromB.has_value(); }));
    EXPECT_TRUE(*fromB);
    EXPECT_TRUE(dialogs.isEmpty());
    ASSERT_FALSE(notices.isEmpty());
    // The notice says who is sending and how many files; its action opens the transfer screen.
    EXPECT_EQ(notices.first().text, QStringLiteral("Phone B から 3 件を受信しています"));
    EXPECT_EQ(notices.first().action, QStringLiteral("表示"));
    EXPECT_EQ(ui.navigator.currentLocation(), before);
    // Only the notice's action moves to /transfer.
    ui.navigator.triggerNoticeAction(notices.first().id);
    EXPECT_EQ(ui.navigator.currentLocation(), QStringLiteral("/transfer"));

    std::optional<bool> fromC;
    sendFrom(c, 1, fromC);
    ASSERT_TRUE(test::runUntil([&] { return !dialogs.isEmpty(); }));
    // C is paired but not trusted, so it gets a dialog; refusing it makes its send fail.
    ui.navigator.answerDialog(dialogs.first().id, false);
    ASSERT_TRUE(test::runUntil([&] { return fromC.has_value(); }));
    EXPECT_FALSE(*fromC);
}

TEST_F(ReceiveListenerTest, UnknownSenderAndClosingWithoutChoiceRefuses)
{
    // An unpaired peer's own name is not used; the heading uses the generic word passed to
    // dialogArguments in ReceiveDialogTexts.
    test::UiPeer &b = ui.addPeer(B, QStringLiteral("unused"), false);
    std::optional<bool> sent;
    sendFrom(b, 3, sent);
    ASSERT_TRUE(test::runUntil([&] { return !dialogs.isEmpty(); }));
    EXPECT_EQ(dialogs.first().arguments.value(QStringLiteral("heading")).toString(), QStringLiteral("相手 から 3 件"));
    // With three files all are listed, so "more" is empty.
    EXPECT_TRUE(dialogs.first().arguments.value(QStringLiteral("more")).toString().isEmpty());
    // An invalid QVariant stands for the dialog closed with no choice, which the listener handles
    // as a refusal.
    ui.navigator.answerDialog(dialogs.first().id, QVariant());
    ASSERT_TRUE(test::runUntil([&] { return sent.has_value(); }));
    EXPECT_FALSE(*sent);
    // The refused session leaves the engine's list; runUntil waits because removal comes later
    // than the sender's answer.
    ASSERT_TRUE(test::runUntil([&] { return ui.transfers->allSessions().isEmpty(); }));
    EXPECT_NE(ui.navigator.currentLocation(), QStringLiteral("/transfer"));
    // A refusal raises no notice.
    EXPECT_TRUE(notices.isEmpty());
}

TEST_F(ReceiveListenerTest, SecondRequestWhileOpenGetsNoDialogAndStaysPending)
{
    test::UiPeer &b = ui.addPeer(B, QStringLiteral("B"));
    test::UiPeer &c = ui.addPeer(C, QStringLiteral("C"));
    // The cards list reads the same feeds, so both waiting sessions appear as rows.
    TransferProgressModel cards(ui.feeds->feeds());
    std::optional<bool> fromB, fromC;
    sendFrom(b, 1, fromB);
    ASSERT_TRUE(test::runUntil([&] { return !dialogs.isEmpty(); }));
    sendFrom(c, 2, fromC);
    ASSERT_TRUE(test::runUntil([&] { return ui.transfers->allSessions().size() == 2; }));
    // A short wait gives the listener time to raise a second dialog if it were going to; the count
    // stays at one.
    test::runFor(std::chrono::milliseconds(30));
    EXPECT_EQ(dialogs.size(), 1);
    ASSERT_EQ(cards.rowCount(), 2);
    // Row 1 is C's two-file request, still shown as pending with the download icon.
    EXPECT_EQ(cards.data(cards.index(1), TransferProgressModel::SummaryRole).toString(), QStringLiteral("2 件 ・ 待機中"));
    EXPECT_EQ(cards.data(cards.index(1), TransferProgressModel::IconNameRole).toString(), QStringLiteral("download"));

    // Only B's dialog is answered; C is never asked, and its sendFiles also ends with false.
    ui.navigator.answerDialog(dialogs.first().id, false);
    ASSERT_TRUE(test::runUntil([&] { return fromB.has_value() && fromC.has_value(); }));
    EXPECT_FALSE(*fromB);
    EXPECT_FALSE(*fromC) << "the unanswered sender gives up";
    EXPECT_EQ(dialogs.size(), 1);
}

// The sender's link goes while its question is open: the dialog closes by itself with a
// notice, the sender gives up at once, and nothing is left to answer.
TEST_F(ReceiveListenerTest, DialogClosesWhenTheSenderLeaves)
{
    ui.navigator.setMounted(true);
    test::UiPeer &b = ui.addPeer(B, QStringLiteral("B"));
    QList<int> dismissed;
    // Records each dialog that the navigator closes without an answer.
    QObject::connect(&ui.navigator, &Navigator::dialogDismissed, [&](int id) { dismissed.append(id); });
    std::optional<bool> sent;
    sendFrom(b, 2, sent);
    ASSERT_TRUE(test::runUntil([&] { return !dialogs.isEmpty(); }));
    // Cutting the hub link between this device and B ends B's pending request.
    ui.hub.cut(ui.id(), B);
    // Dismissal, the sender's result and the notice arrive on separate turns of the event loop, so
    // all three are awaited together.
    ASSERT_TRUE(test::runUntil([&] { return !dismissed.isEmpty() && sent.has_value() && !notices.isEmpty(); }));
    EXPECT_EQ(dismissed, QList<int>{dialogs.first().id});
    EXPECT_FALSE(*sent);
    EXPECT_FALSE(listener->isDialogOpen());
    EXPECT_EQ(notices.size(), 1);
    EXPECT_EQ(notices.first().text, QStringLiteral("受信リクエストは取り消されました"));
    EXPECT_TRUE(ui.transfers->allSessions().isEmpty());
    // The id now refers to a closed dialog, so the answer starts nothing and the location stays
    // off /transfer.
    ui.navigator.answerDialog(dialogs.first().id, true); // too late: the dialog is gone
    EXPECT_NE(ui.navigator.currentLocation(), QStringLiteral("/transfer"));
}

// The sender stops waiting for the answer: the dialog closes with the expiry notice, the request
// leaves the list, and an answer given afterwards starts nothing.
TEST_F(ReceiveListenerTest, DialogClosesWhenTheRequestExpires)
{
    ui.navigator.setMounted(true);
    test::UiPeer &b = ui.addPeer(B, QStringLiteral("B"));
    QList<int> dismissed;
    QObject::connect(&ui.navigator, &Navigator::dialogDismissed, [&](int id) { dismissed.append(id); });
    std::optional<bool> sent;
    sendFrom(b, 1, sent);
    ASSERT_TRUE(test::runUntil([&] { return !dialogs.isEmpty(); }));
    // Nothing answers the dialog here; the test waits until the request expires and the dialog,
    // the sender's result and the notice have all come.
    ASSERT_TRUE(test::runUntil([&] { return !dismissed.isEmpty() && sent.has_value() && !notices.isEmpty(); }));
    EXPECT_FALSE(*sent);
    EXPECT_FALSE(listener->isDialogOpen());
    EXPECT_EQ(notices.first().text, QStringLiteral("リクエストの有効期限が切れました"));
    EXPECT_TRUE(ui.transfers->allSessions().isEmpty());
    // An answer after expiry creates no session.
    ui.navigator.answerDialog(dialogs.first().id, true);
    EXPECT_TRUE(ui.transfers->allSessions().isEmpty());
    EXPECT_NE(ui.navigator.currentLocation(), QStringLiteral("/transfer"));
}

TEST_F(ReceiveListenerTest, NoCompletionNoticeWithoutAShownWindow)
{
    // The window is never mounted in this test.
    test::UiPeer &b = ui.addPeer(B, QStringLiteral("B"));
    std::optional<bool> sent;
    sendFrom(b, 1, sent);
    ASSERT_TRUE(test::runUntil([&] { return !dialogs.isEmpty(); }));
    ui.navigator.answerDialog(dialogs.first().id, true);
    ASSERT_TRUE(test::runUntil([&] { return sent.has_value(); }));
    test::runFor(std::chrono::milliseconds(30));
    // Even after a short wait the completed receive raises no notice, because no window is shown.
    EXPECT_TRUE(notices.isEmpty());
}

TEST_F(ReceiveListenerTest, SendResumedAfterALostLinkEndsWithANotice)
{
    ui.navigator.setMounted(true);
    test::UiPeer &b = ui.addPeer(B, QStringLiteral("B"));
    // A 3 MiB file is sent so the link can be cut after the first chunk while the transfer is
    // still under way.
    const QString path = ui.root.filePath(QStringLiteral("out/big.bin"));
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(3 * 1048576, 'q'));
    f.close();
    const auto file = std::make_shared<TransferFile>(QUuid::createUuid().toString(QUuid::WithoutBraces),
                                                     QStringLiteral("big.bin"), f.size(),
                                                     QStringLiteral("application/octet-stream"), path);
    bool cutDone = false;
    // The hub tap sees every message; on the first FILE_CHUNK it schedules one cut of the B link.
    ui.hub.tap = [&](const QString &, const QString &, const boost::json::object &m) {
        if (!cutDone && json::text(m, "type") == QLatin1String("FILE_CHUNK")) {
            cutDone = true;
            // The cut is queued with a zero-delay timer so it happens after the tap returns, not
            // while the chunk is being delivered.
            QTimer::singleShot(0, [&] { ui.hub.cut(ui.id(), B); });
        }
        return 1;
    };
    // The send that lost its link returns false, and no notice is raised yet.
    EXPECT_FALSE(test::runTask(ui.transfers->sendFiles(B, {file})));
    EXPECT_TRUE(notices.isEmpty());
    // Reconnecting lets the engine resume the transfer, and that resumed send ends with the
    // completion notice.
    ui.hub.connectPeers(ui.id(), B);
    ASSERT_TRUE(test::runUntil([&] { return !notices.isEmpty(); }));
    EXPECT_EQ(notices.first().text, QStringLiteral("送信が完了しました"));
    EXPECT_EQ(ui.transfers->allSessions().first()->status, TransferStatus::completed);
    // The receiver saves the file once its writes are done, a moment after the sender's notice.
    EXPECT_TRUE(test::runUntil([&] { return b.service->allSessions().first()->status == TransferStatus::completed; }));
    // The tap captures cutDone and ui by reference, so it is cleared before those locals go away.
    ui.hub.tap = nullptr;
}

TEST(ReceiveDialogTexts, ListsFiveFilesThenTheRest)
{
    // The counts sit on both sides of the five-line limit: 1 and 5 list all files, while 6 and 7
    // list five and report 1 and 2 more.
    for (int count : {1, 5, 6, 7}) {
        SCOPED_TRACE(count);
        QList<TransferFilePtr> files;
        for (int i = 0; i < count; ++i)
            files.append(std::make_shared<TransferFile>(QString::number(i), QStringLiteral("f%1").arg(i), 512,
                                                        QStringLiteral("text/plain")));
        // A bare receive session with no engine behind it is enough for the static text helpers.
        const TransferSession session(QStringLiteral("t"), TransferDirection::receive, files, QStringLiteral("p"));
        const QVariantMap args = ReceiveListener::dialogArguments(session, QStringLiteral("相手"));
        EXPECT_EQ(args.value(QStringLiteral("lines")).toStringList().size(), std::min(count, 5));
        EXPECT_EQ(args.value(QStringLiteral("more")).toString(),
                  count > 5 ? QStringLiteral("ほか %1 件").arg(count - 5) : QString());
        EXPECT_EQ(args.value(QStringLiteral("heading")).toString(), QStringLiteral("相手 から %1 件").arg(count));
        EXPECT_EQ(ReceiveListener::completionText(session), QStringLiteral("保存が完了しました（%1 件）").arg(count));
    }
}

TEST(SessionCardTexts, PercentIsClampedAndRoundedHalfAwayFromZero)
{
    // Progress is clamped to [0, 1] and rounded half away from zero: 0.125 → 12.5 → 13%, 0.996 →
    // 100%, 0.004 → 0%, 1.7 → 100%, −0.3 → 0%.
    const QList<std::pair<double, const char *>> rows = {
        {0.996, "100%"}, {0.004, "0%"}, {0.125, "13%"}, {0.5, "50%"}, {1.7, "100%"}, {-0.3, "0%"}, {0.0, "0%"}};
    for (const auto &[progress, text] : rows) {
        SCOPED_TRACE(progress);
        EXPECT_EQ(TransferProgressModel::percentText(progress), QString::fromUtf8(text));
    }
}

TEST(SessionCardTexts, CardOfASendingTransfer)
{
    auto a = std::make_shared<TransferFile>(QStringLiteral("1"), QStringLiteral("a.bin"), 100, QStringLiteral("x/y"));
    auto b = std::make_shared<TransferFile>(QStringLiteral("2"), QStringLiteral("b.bin"), 300, QStringLiteral("x/y"));
    a->progress = 1.0;
    // Status reconnecting should show in the summary as the label for waiting to reconnect.
    const TransferSession session(QStringLiteral("t"), TransferDirection::send, {a, b}, QStringLiteral("p"),
                                  TransferStatus::reconnecting);
    EXPECT_EQ(TransferProgressModel::summary(session, true), QStringLiteral("2 件 ・ 再接続待ち…"));
    // Overall progress is weighted by size: a (100 bytes) is done and b (300 bytes) has not
    // started, so 100 / 400 = 25%.
    EXPECT_EQ(TransferProgressModel::percentText(session.overallProgress()), QStringLiteral("25%"));
    const TransferFilesModel files(session);
    ASSERT_EQ(files.rowCount(), 2);
    EXPECT_EQ(files.data(files.index(0), TransferFilesModel::NameRole).toString(), QStringLiteral("a.bin"));
    EXPECT_DOUBLE_EQ(files.data(files.index(0), TransferFilesModel::ProgressRole).toDouble(), 1.0);

    // Each TransferStatus has its own card label, checked through the static statusLabel.
    const QList<std::pair<TransferStatus, const char *>> labels = {
        {TransferStatus::pending, "待機中"},     {TransferStatus::accepted, "承認済み"},
        {TransferStatus::rejected, "拒否"},      {TransferStatus::transferring, "転送中"},
        {TransferStatus::reconnecting, "再接続待ち…"}, {TransferStatus::completed, "完了"},
        {TransferStatus::error, "エラー"}};
    for (const auto &[status, label] : labels)
        EXPECT_EQ(TransferProgressModel::statusLabel(status), QString::fromUtf8(label));
}

} // namespace
