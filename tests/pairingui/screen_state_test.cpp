// Behaviour of the pairing screens without a window: the nearby list, the PIN pairing dialog's
// phases and notices, the QR screen's session, notices and cancel, the approval dialog's answer.

#include "ui_stack.h"

#include "features/pairing/presentation/nearby_devices_screen_state.h"
#include "features/pairing/presentation/pin_approval.h"
#include "features/pairing/presentation/pin_pairing_dialog_state.h"
#include "features/pairing/presentation/qr_display_screen_state.h"

#include <gtest/gtest.h>

using namespace orvanta;
using namespace orvanta::test;
using namespace std::chrono_literals;

namespace {

// Collects each row's "deviceId" entry in row order, so the list order the screen exposes can be
// compared directly; a row that is not a map yields an empty string.
QStringList idsOf(const QVariantList &rows)
{
    QStringList ids;
    for (const QVariant &row : rows)
        ids.append(row.toMap().value(QStringLiteral("deviceId")).toString());
    return ids;
}

// Builds a complete device record for the given id; saving it to the repository is what marks that
// id as paired, and the other fields only need to be filled in.
DevicePtr pairedDevice(const QString &id)
{
    auto device = std::make_shared<Device>();
    device->deviceId = id;
    device->deviceName = QStringLiteral("Paired");
    device->platform = QStringLiteral("ios");
    device->address = QStringLiteral("10.0.0.9");
    device->port = 41235;
    device->sessionKey = QStringLiteral("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");
    device->pairedAt = QDateTime::currentDateTime();
    return device;
}

// A PIN attempt driven by the test: its stream and a counted cancel action.
struct FakeAttempt {
    // Shared so that the dialog state and the test both hold the same stream and the test can push
    // phases after handing the attempt over.
    std::shared_ptr<PinPairingStream> states = std::make_shared<PinPairingStream>();
    // Counts how often the dialog invoked the attempt's cancel action, so a second cancel from
    // close() would show up.
    int cancels = 0;
    // Puts the connecting state before returning, so a dialog started on this attempt already has
    // a first phase to show; the cancel lambda captures this, so each FakeAttempt is declared
    // before its dialog state and outlives it.
    PinPairing attempt()
    {
        states->put(PinPairingState{PinPairingPhase::connecting, std::nullopt});
        return PinPairing{states, [this] { ++cancels; }};
    }
};

} // namespace

// Discovery order is kept rather than sorted ("z-phone" stays ahead of "m-odd"), and a paired id
// is filtered out of the list.
TEST(NearbyDevicesScreen, ListsDiscoveredDevicesThatAreNotPairedInDiscoveredOrder)
{
    UiStack ui(131);
    NearbyDevicesScreenState state(ui.pairing(), ui.feeds.feeds(), ui.navigator);
    EXPECT_TRUE(state.devices().isEmpty()); // nothing discovered yet: the empty state

    int redraws = 0;
    // Counts devicesChanged emissions, which stand for redraws of the list.
    QObject::connect(&state, &NearbyDevicesScreenState::devicesChanged, [&] { ++redraws; });
    ui.discover({discovered("z-phone", "Pixel", "android", "192.168.1.40"),
                 discovered("a-paired", "iPad", "ios", "192.168.1.41"),
                 discovered("m-odd", "Fridge", "unknown", "192.168.1.42")});
    runTask(ui.stack.repository->save(pairedDevice(QStringLiteral("a-paired"))));
    // The repository save reaches the screen through its feed rather than at once, so the test
    // waits until the filtered list has two rows.
    ASSERT_TRUE(runUntil([&] { return idsOf(state.devices()).size() == 2; }));
    // At least two: one change for the discovery and one for the save; the exact number is left
    // open.
    EXPECT_GE(redraws, 2);
    EXPECT_EQ(idsOf(state.devices()), (QStringList{QStringLiteral("z-phone"), QStringLiteral("m-odd")}));
    const QVariantMap first = state.devices().first().toMap();
    EXPECT_EQ(first.value(QStringLiteral("deviceName")).toString(), QStringLiteral("Pixel"));
    EXPECT_EQ(first.value(QStringLiteral("platform")).toString(), QStringLiteral("android"));
    // The subtitle is the platform and the address joined by a spaced middle dot.
    EXPECT_EQ(first.value(QStringLiteral("subtitle")).toString(), QStringLiteral("android \u00B7 192.168.1.40"));

    // Removed on the device list: listed again; vanished from discovery: gone.
    runTask(ui.stack.repository->remove(QStringLiteral("a-paired")));
    // Once no longer paired, the removed device comes back in its discovered position, between the
    // other two.
    ASSERT_TRUE(runUntil([&] { return idsOf(state.devices()).size() == 3; }));
    EXPECT_EQ(idsOf(state.devices()),
              (QStringList{QStringLiteral("z-phone"), QStringLiteral("a-paired"), QStringLiteral("m-odd")}));
    // Publishing an empty discovery list empties the screen with no wait.
    ui.discover({});
    EXPECT_TRUE(state.devices().isEmpty());
}

// Building the screen with a scanner asks it for one query, and each refresh asks for another.
TEST(NearbyDevicesScreen, OpeningAndRefreshStartADiscoveryRound)
{
    UiStack ui(135);
    FakeDnsSd dnsSd;
    FakeNetworkInterfaces loopbackOnly; // no subnet to sweep: nothing leaves this host
    loopbackOnly.list = {FakeNetworkInterfaces::iface(QStringLiteral("lo"), {QStringLiteral("127.0.0.1")}, true)};
    NetworkScannerOptions options;
    options.mdnsEnabled = true;
    options.bindAddress = QHostAddress(ui.stack.address());
    options.port = 0;
    // With the sweep and cleanup an hour away, no timer of the scanner fires during the test, so
    // only the screen's queries are counted.
    options.sweepDelay = 1h;
    options.cleanupInterval = 1h;
    NetworkScanner scanner(*ui.stack.identity, loopbackOnly, dnsSd, options);
    runTask(scanner.start());
    // Starting the scanner with mDNS enabled is what creates the fake browser, and starting does
    // not query by itself.
    ASSERT_TRUE(dnsSd.browser);
    EXPECT_EQ(dnsSd.browser->queryNowCalls, 0);

    // The fourth argument is the scanner: its presence alone makes the constructor start a round.
    NearbyDevicesScreenState state(ui.pairing(), ui.feeds.feeds(), ui.navigator, &scanner);
    EXPECT_EQ(dnsSd.browser->queryNowCalls, 1);
    state.refresh();
    EXPECT_EQ(dnsSd.browser->queryNowCalls, 2);
    // Disposed before the scanner and its fake mDNS object go out of scope.
    runTask(scanner.dispose());
}

TEST(PinPairingDialog, PhasesTitlesAndTheirEndings)
{
    UiStack ui(132);
    // Starting on the nearby screen lets each section check whether the dialog navigated away from
    // it.
    ui.navigator.push(QStringLiteral("/pairing/nearby"));

    {
        SCOPED_TRACE("failed");
        FakeAttempt fake;
        PinPairingDialogState state(QStringLiteral("Pixel"), fake.attempt(), &ui.navigator);
        int closeRequests = 0;
        QObject::connect(&state, &PinPairingDialogState::closeRequested, [&] { ++closeRequests; });
        // The connecting state was put before start() and still shows at once afterwards, so the
        // dialog reads the stream's current state when it starts.
        state.start();
        EXPECT_EQ(state.phaseName(), QStringLiteral("connecting"));
        EXPECT_EQ(state.title(), QStringLiteral("接続中…"));
        EXPECT_TRUE(state.isCancellable());
        fake.states->put(PinPairingState{PinPairingPhase::awaitingApproval, QStringLiteral("123456")});
        EXPECT_EQ(state.title(), QStringLiteral("番号を確認してください"));
        EXPECT_EQ(state.code(), QStringLiteral("123456"));
        // Failing ends cancellability but keeps the title of the last phase that had one.
        fake.states->put(PinPairingState{PinPairingPhase::failed, std::nullopt});
        EXPECT_FALSE(state.isCancellable());
        EXPECT_EQ(state.title(), QStringLiteral("番号を確認してください"));
        // The close request comes later than the failed state, hence the wait.
        ASSERT_TRUE(runUntil([&] { return closeRequests == 1; }));
        EXPECT_EQ(ui.notices, QStringList{QStringLiteral("ペアリングに失敗しました")});
        EXPECT_EQ(ui.navigator.currentLocation(), QStringLiteral("/pairing/nearby"));
        // The UiStack is shared by the three sections, so its notices are cleared before the next
        // one.
        ui.notices.clear();
    }
    {
        SCOPED_TRACE("cancelled while showing the code");
        FakeAttempt fake;
        PinPairingDialogState state(QStringLiteral("Pixel"), fake.attempt(), &ui.navigator);
        int closeRequests = 0;
        QObject::connect(&state, &PinPairingDialogState::closeRequested, [&] { ++closeRequests; });
        state.start();
        fake.states->put(PinPairingState{PinPairingPhase::awaitingApproval, QStringLiteral("654321")});
        // Cancel runs the attempt's cancel once and asks to close at once, with no wait.
        state.cancel();
        EXPECT_EQ(fake.cancels, 1);
        EXPECT_EQ(closeRequests, 1);
        state.close(); // the dialog going away afterwards changes nothing
        EXPECT_EQ(fake.cancels, 1);
        // Once cancelled, the dialog no longer follows the stream: a later failure gives no notice
        // and no second close request; the 50 ms let any queued reaction happen.
        fake.states->put(PinPairingState{PinPairingPhase::failed, std::nullopt});
        runFor(50ms);
        EXPECT_TRUE(ui.notices.isEmpty());
        EXPECT_EQ(closeRequests, 1);
    }
    {
        SCOPED_TRACE("success");
        FakeAttempt fake;
        PinPairingDialogState state(QStringLiteral("Pixel"), fake.attempt(), &ui.navigator);
        state.start();
        fake.states->put(PinPairingState{PinPairingPhase::awaitingApproval, QStringLiteral("111111")});
        // Success brings the success notice and resets the navigator to the root alone.
        fake.states->put(PinPairingState{PinPairingPhase::success, std::nullopt});
        ASSERT_TRUE(runUntil([&] { return !ui.notices.isEmpty(); }));
        EXPECT_EQ(ui.notices, QStringList{QStringLiteral("ペアリングが完了しました")});
        EXPECT_EQ(ui.navigator.stack(), QStringList{QStringLiteral("/")});
    }
}

// The whole flow from a tap on the nearby list to the dialog, against a second instance.
TEST(PinPairingDialog, TapOnANearbyDeviceOpensTheDialogAndFollowsTheAttempt)
{
    // The same flow runs once with the peer accepting and once with it refusing the PIN request.
    for (bool approve : {true, false}) {
        SCOPED_TRACE(approve ? "approved" : "refused");
        UiStack ui(133);
        // A second installation with its own Stack acts as the device being paired with.
        Installation other;
        Stack peer(other, 134);
        // The peer's answer to the request is fixed by the loop; the request's two arguments are
        // ignored.
        peer.handshakes->onPinPairingRequest = [&](QString, QString) -> QCoro::Task<bool> { co_return approve; };
        ui.navigator.push(QStringLiteral("/pairing/nearby"));
        NearbyDevicesScreenState state(ui.pairing(), ui.feeds.feeds(), ui.navigator);
        // The peer is published as discovered so that pair() can find it by id.
        ui.discover({peer.asDiscovered()});

        // A guarded pointer, so the test can see the flow delete the dialog's state.
        QPointer<PinPairingDialogState> dialog;
        int dialogId = 0;
        QStringList phases;
        // Stands in for the window: it checks what kind of dialog the navigator asks for, picks
        // the state object out of its arguments and follows it.
        QObject::connect(&ui.navigator, &Navigator::dialogRequested,
                         [&](int id, const QString &kind, const QVariantMap &arguments) {
                             ASSERT_EQ(kind, QStringLiteral("PinPairingDialog"));
                             EXPECT_EQ(arguments.value(QStringLiteral("deviceName")).toString(), QStringLiteral("Desk-134"));
                             dialogId = id;
                             dialog = qobject_cast<PinPairingDialogState *>(
                                 arguments.value(QStringLiteral("state")).value<QObject *>());
                             ASSERT_TRUE(dialog);
                             // Plays the QML dialog: it closes itself when asked.
                             QObject::connect(dialog.data(), &PinPairingDialogState::closeRequested, &ui.navigator,
                                              [&, id] { ui.navigator.answerDialog(id, QVariant()); });
                             // Records the phase on every change, so the order of phases can be
                             // checked afterwards.
                             QObject::connect(dialog.data(), &PinPairingDialogState::changed, [&] {
                                 phases.append(dialog->phaseName());
                             });
                         });
        // The dialog request is raised before pair() returns, so dialogId is already set on the
        // next line.
        state.pair(peer.id());
        ASSERT_TRUE(dialogId != 0);
        ASSERT_TRUE(runUntil([&] { return !ui.notices.isEmpty(); }));
        EXPECT_EQ(phases.first(), QStringLiteral("connecting"));
        EXPECT_TRUE(phases.contains(QStringLiteral("awaitingApproval")));
        if (approve) {
            EXPECT_EQ(ui.notices, QStringList{QStringLiteral("ペアリングが完了しました")});
            EXPECT_EQ(ui.navigator.stack(), QStringList{QStringLiteral("/")});
            // On approval the peer ends up saved in the local repository, which may take a little
            // longer than the notice.
            EXPECT_TRUE(runUntil([&] { return ui.stack.repository->get(peer.id()) != nullptr; }));
        } else {
            EXPECT_EQ(ui.notices, QStringList{QStringLiteral("ペアリングに失敗しました")});
            EXPECT_EQ(ui.navigator.currentLocation(), QStringLiteral("/pairing/nearby"));
        }
        // The flow deletes the dialog's state once the dialog has gone.
        EXPECT_TRUE(runUntil([&] { return dialog.isNull(); }));
    }
}

TEST(QrDisplayScreen, ShowsTheSessionAnnouncesPeersAndCancelsOnClose)
{
    UiStack ui(135);
    // Held in a unique_ptr so the screen can be destroyed halfway through the test.
    auto state = std::make_unique<QrDisplayScreenState>(ui.pairing(), ui.feeds.feeds(), ui.navigator);
    // The screen is loading until a session has been created.
    ASSERT_TRUE(runUntil([&] { return !state->isLoading(); }));
    ASSERT_TRUE(state->payload());
    const QrPayload payload = *state->payload();
    EXPECT_EQ(state->errorText(), QString());
    // The caption is the interface's address and the port, separated by " : ".
    EXPECT_EQ(state->caption(), QStringLiteral("192.168.1.23 : 41235"));
    // The QR text is the payload's own encoding as UTF-8.
    EXPECT_EQ(state->qrText().toUtf8(), payload.encode());

    // Every non-empty list while open is announced and brings a new code, the used one closed;
    // an empty one is neither.
    Feed<QStringList> &peers = ui.feeds.connectedPeersProvider();
    // An empty peer list keeps the session shown.
    peers.publish({});
    EXPECT_EQ(state->payload()->sessionId, payload.sessionId);
    peers.publish({QStringLiteral("phone-1")});
    // A non-empty list makes the screen create a new session, which comes in asynchronously.
    ASSERT_TRUE(runUntil([&] { return state->payload() && state->payload()->sessionId != payload.sessionId; }));
    const QrPayload second = *state->payload();
    EXPECT_EQ(state->qrText().toUtf8(), second.encode());
    // unregisterPending returns nothing for the previous session, so it is no longer pending.
    EXPECT_FALSE(ui.stack.handshakes->unregisterPending(payload.sessionId));
    peers.publish({QStringLiteral("phone-1"), QStringLiteral("desk-2")});
    // Two non-empty lists give two notices: one per publication, not one per peer.
    EXPECT_EQ(ui.notices, (QStringList{QStringLiteral("ペアリングが完了しました"), QStringLiteral("ペアリングが完了しました")}));
    ASSERT_TRUE(runUntil([&] { return state->payload() && state->payload()->sessionId != second.sessionId; }));
    const QString current = state->payload()->sessionId;
    EXPECT_FALSE(ui.stack.handshakes->unregisterPending(second.sessionId));

    // Open while shown (taken out and put back to look), gone once the screen is closed.
    const auto open = ui.stack.handshakes->unregisterPending(current);
    ASSERT_TRUE(open);
    ui.stack.handshakes->registerPending(*open);
    state.reset();
    // Destroying the screen closes its current session.
    EXPECT_FALSE(ui.stack.handshakes->unregisterPending(current));
    peers.publish({QStringLiteral("phone-1")});
    // A closed screen announces nothing further.
    EXPECT_EQ(ui.notices.size(), 2);
}

TEST(QrDisplayScreen, WithoutALocalAddressShowsTheWifiHint)
{
    // Only a link-local address is given, so there is no local address to put into a code.
    UiStack ui(136, {QStringLiteral("169.254.7.7")});
    QrDisplayScreenState state(ui.pairing(), ui.feeds.feeds(), ui.navigator);
    ASSERT_TRUE(runUntil([&] { return !state.isLoading(); }));
    EXPECT_EQ(state.errorText(), QStringLiteral("Wi-Fi に接続されているか確認してください。"));
    EXPECT_EQ(state.qrText(), QString());
    EXPECT_EQ(state.caption(), QString());
}

TEST(PinApprovalDialog, AnswersYesNoOrNothing)
{
    Navigator navigator(AppRouter::build(true));
    struct Row {
        const char *name;
        QVariant answer;
        std::optional<bool> expected;
    };
    // A true or false answer maps to the same bool, and an invalid QVariant (the dialog closed
    // without a choice) maps to no answer.
    const QList<Row> rows = {{"承認", QVariant(true), true}, {"拒否", QVariant(false), false}, {"closed", QVariant(), std::nullopt}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QVariantMap seen;
        QString kind;
        auto connection = QObject::connect(&navigator, &Navigator::dialogRequested,
                                           [&](int id, const QString &k, const QVariantMap &arguments) {
                                               kind = k;
                                               seen = arguments;
                                               // Answers from inside the request signal, so the
                                               // dialog is settled before showPinApprovalDialog
                                               // continues.
                                               navigator.answerDialog(id, row.answer);
                                           });
        EXPECT_EQ(runTask(showPinApprovalDialog(&navigator, QStringLiteral("Pixel"), QStringLiteral("042917"))),
                  row.expected);
        // Disconnected so that the next row's handler is the only one answering.
        QObject::disconnect(connection);
        EXPECT_EQ(kind, QStringLiteral("PinApprovalDialog"));
        EXPECT_EQ(seen.value(QStringLiteral("deviceName")).toString(), QStringLiteral("Pixel"));
        EXPECT_EQ(seen.value(QStringLiteral("code")).toString(), QStringLiteral("042917"));
    }
    // With no navigator there is no dialog to show, and the result is no answer.
    EXPECT_EQ(runTask(showPinApprovalDialog(nullptr, QStringLiteral("Pixel"), QStringLiteral("042917"))), std::nullopt);
}

// A request that ends while its dialog is open closes the dialog (no), with a notice; one that
// ended before shows nothing; a choice made before the end stands.
TEST(PinApprovalDialog, ClosesWhenItsRequestEnds)
{
    Navigator navigator(AppRouter::build(true));
    QList<int> requested, dismissed;
    QStringList notices;
    // Records the ids of requested and dismissed dialogs, so the test can see which dialog an end
    // of request closed.
    QObject::connect(&navigator, &Navigator::dialogRequested, [&](int id) { requested.append(id); });
    QObject::connect(&navigator, &Navigator::dialogDismissed, [&](int id) { dismissed.append(id); });
    QObject::connect(&navigator, &Navigator::noticeRequested,
                     [&](int, const QString &text) { notices.append(text); });
    const QString name = QStringLiteral("Pixel");
    const QString code = QStringLiteral("042917");

    OneShot<Unit> ended;
    OneShot<std::optional<bool>> answer;
    // The coroutine lambda captures nothing and takes its arguments by value, so its frame owns
    // copies and does not refer to the test's locals after suspending.
    spawn([](QPointer<Navigator> nav, QString n, QString c, OneShot<Unit> e,
             OneShot<std::optional<bool>> done) -> QCoro::Task<void> {
        done.complete(co_await showPinApprovalDialog(nav, n, c, e));
    }(&navigator, name, code, ended, answer));
    // The dialog is requested before spawn returns, while the answer stays open.
    ASSERT_EQ(requested.size(), 1);
    EXPECT_FALSE(answer.isSettled());
    // Ending the request answers no, dismisses that same dialog and posts the ended notice.
    ended.complete();
    ASSERT_TRUE(runUntil([&] { return answer.isSettled(); }));
    EXPECT_EQ(answer.value(), std::optional<bool>(false));
    EXPECT_EQ(dismissed, requested);
    EXPECT_EQ(notices, QStringList{QStringLiteral("ペアリング要求は終了しました")});

    // Already over: no dialog, no notice.
    EXPECT_EQ(runTask(showPinApprovalDialog(&navigator, name, code, ended)), std::optional<bool>(false));
    // With the request already ended, no dialog is requested and no notice is posted.
    EXPECT_EQ(requested.size(), 1);
    EXPECT_EQ(notices.size(), 1);

    // Answered first: the later end changes nothing.
    OneShot<Unit> later;
    auto answering = QObject::connect(&navigator, &Navigator::dialogRequested,
                                      [&](int id) { navigator.answerDialog(id, QVariant(true)); });
    EXPECT_EQ(runTask(showPinApprovalDialog(&navigator, name, code, later)), std::optional<bool>(true));
    QObject::disconnect(answering);
    // Ending after an answer dismisses nothing and adds no notice.
    later.complete();
    EXPECT_EQ(dismissed.size(), 1);
    EXPECT_EQ(notices.size(), 1);
}
