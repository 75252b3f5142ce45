// Pairing sessions: the QR code's address and text, one-time sessions, and the PIN attempt's
// stream of states between two complete instances.

#include "connection/stack.h"

#include "features/pairing/data/pairing_service.h"
#include "shared/platform/platform_word.h"
#include "support/fake_network_interfaces.h"
#include "support/log_capture.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace orvanta;
using namespace orvanta::test;
using namespace std::chrono_literals;

namespace {

// Builds the fake interface list the service sees: a loopback interface always comes first, then
// one interface per given address, named eth0, eth1 and so on in the given order, so the order of
// the addresses is the order they are offered to the service.
FakeNetworkInterfaces interfacesWith(const QStringList &addresses)
{
    FakeNetworkInterfaces fake;
    fake.list.append(FakeNetworkInterfaces::iface(QStringLiteral("lo"), {QStringLiteral("127.0.0.1")}, true));
    int n = 0;
    for (const QString &a : addresses)
        fake.list.append(FakeNetworkInterfaces::iface(QStringLiteral("eth%1").arg(n++), {a}));
    return fake;
}

// What one attempt put on its stream, attached after it had ended (so every value was buffered).
QList<PinPairingPhase> phasesOf(const PinPairing &attempt, QString *code = nullptr)
{
    // Waits up to 10 seconds for the stream to close and then attaches, so the callback replays
    // every buffered state at once and the returned list is the whole history; the result of the
    // wait is ignored, so an attempt that has not ended yields only what was buffered so far.
    runUntil([&] { return attempt.states->isClosed(); }, 10s);
    QList<PinPairingPhase> phases;
    attempt.states->attach([&](const PinPairingState &s) {
        phases.append(s.phase);
        // Only states that carry a code update the out-parameter, and only when the caller passed
        // one; if several states carry a code, the last one wins.
        if (s.code && code)
            *code = *s.code;
    });
    return phases;
}

using Phases = QList<PinPairingPhase>;
constexpr auto connecting = PinPairingPhase::connecting;
constexpr auto awaiting = PinPairingPhase::awaitingApproval;
constexpr auto success = PinPairingPhase::success;
constexpr auto failed = PinPairingPhase::failed;

} // namespace

// One stack is shared by all rows, but each row builds its own PairingService over a fresh
// interface list; an empty expectation means no session is made at all.
TEST(PairingService, QrAddressIsTheFirstUsableOneWithTheHotspotRangeAsFallback)
{
    struct Row {
        const char *name;
        QStringList addresses;
        std::optional<QString> expected;
    };
    const QList<Row> rows = {
        {"link-local only", {"169.254.10.20", "169.254.1.1"}, std::nullopt},
        {"hotspot first, then another", {"192.168.137.1", "10.0.0.5"}, QStringLiteral("10.0.0.5")},
        {"hotspot only", {"192.168.137.1"}, QStringLiteral("192.168.137.1")},
        {"link-local skipped", {"169.254.3.3", "192.168.1.23"}, QStringLiteral("192.168.1.23")},
        {"loopback only", {}, std::nullopt},
    };
    Installation inst;
    Stack stack(inst, 121);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        FakeNetworkInterfaces interfaces = interfacesWith(row.addresses);
        PairingService service(stack.crypto, *stack.handshakes, *stack.identity, interfaces);
        const std::optional<QrPayload> payload = runTask(service.createPairingSession());
        // Presence is compared before the address is read, so a missing payload is never
        // dereferenced; being an ASSERT, a mismatch ends the whole test, not only this row.
        ASSERT_EQ(payload.has_value(), row.expected.has_value());
        if (payload) {
            EXPECT_EQ(payload->ip, *row.expected);
        }
    }

    // A failing interface query makes session creation give no payload and log a line; the check
    // matches only the fixed prefix, so the failure text that follows the colon does not matter.
    FakeNetworkInterfaces broken;
    broken.failure = QStringLiteral("no permission");
    PairingService service(stack.crypto, *stack.handshakes, *stack.identity, broken);
    LogCapture log;
    EXPECT_FALSE(runTask(service.createPairingSession()));
    EXPECT_TRUE(log.contains(QStringLiteral("ローカルIPアドレスの取得に失敗しました: ")));
}

TEST(PairingService, QrTextIsCompactOrderedJsonWithUtf8Names)
{
    const QrPayload hand{QStringLiteral("9f1c2b3a-0000-4000-8000-000000000001"), QStringLiteral("山田のノートPC"),
                         QStringLiteral("windows"), QStringLiteral("192.168.1.23"), 41235, QStringLiteral("a1b2c3d4"),
                         QStringLiteral("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="), QStringLiteral("1.0.0")};
    EXPECT_EQ(hand.encode(),
              QStringLiteral(R"({"deviceId":"9f1c2b3a-0000-4000-8000-000000000001","deviceName":"山田のノートPC",)"
                             R"("platform":"windows","ip":"192.168.1.23","port":41235,"sessionId":"a1b2c3d4",)"
                             R"("sessionKey":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=","appVersion":"1.0.0"})")
                  .toUtf8());

    // A made session carries this device's current values.
    Installation inst;
    Stack stack(inst, 122);
    // The name is changed before the service is built, and the session made below must carry it,
    // so the payload takes the identity's current values rather than values from setup.
    runTask(stack.identity->setName(QStringLiteral("テスト端末")));
    FakeNetworkInterfaces interfaces = interfacesWith({QStringLiteral("192.168.1.23")});
    PairingService service(stack.crypto, *stack.handshakes, *stack.identity, interfaces);
    const QrPayload made = *runTask(service.createPairingSession());
    EXPECT_EQ(made.deviceId, stack.id());
    EXPECT_EQ(made.deviceName, QStringLiteral("テスト端末"));
    EXPECT_EQ(made.platform, QString::fromLatin1(kPlatformWord));
    EXPECT_EQ(made.port, 41235);
    EXPECT_EQ(made.appVersion, QStringLiteral("1.0.0"));
    // The session id is exactly eight lowercase hex characters, with no uppercase and no
    // separators.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{8}$")).match(made.sessionId).hasMatch());
    // 32 key bytes make ten full 3-byte groups plus two bytes left over, so base64 gives 11 groups
    // of 4 characters: 44 characters, ending in one '='.
    EXPECT_EQ(made.sessionKey.size(), 44);
    EXPECT_EQ(QByteArray::fromBase64(made.sessionKey.toLatin1()).size(), 32);
    EXPECT_TRUE(made.encode().contains("\"deviceName\":\"テスト端末\""));
}

TEST(PairingService, ReopeningGivesANewSessionAndTheClosedOneNoLongerPairs)
{
    Installation inst;
    Stack stack(inst, 123);
    FakeNetworkInterfaces interfaces = interfacesWith({QStringLiteral("192.168.1.23")});
    PairingService service(stack.crypto, *stack.handshakes, *stack.identity, interfaces);

    const QrPayload first = *runTask(service.createPairingSession());
    // Cancelling closes the first session; an id that was never issued is ignored rather than
    // reported.
    service.cancel(first.sessionId);
    service.cancel(QStringLiteral("00000000")); // unknown: ignored
    const QrPayload second = *runTask(service.createPairingSession());
    EXPECT_NE(second.sessionId, first.sessionId);
    EXPECT_NE(second.sessionKey, first.sessionKey);

    // A peer that presents the cancelled session's id has its link closed before any reply line is
    // sent, so a QR code that has been closed can no longer pair.
    RawPeer stale(testAddress(141), stack.address());
    auto hello = helloObject(QStringLiteral("phone-1"), "pair");
    hello["sessionId"] = json::str(first.sessionId);
    stale.send(hello);
    EXPECT_TRUE(stale.waitClosed());
    EXPECT_EQ(stale.unreadLines(), 0);

    RawPeer fresh(testAddress(142), stack.address());
    hello["sessionId"] = json::str(second.sessionId);
    fresh.send(hello);
    // The accept arrives sealed with the second session's key, so reading it proves that the key
    // shown in the QR code is the one the service uses.
    const auto accept = fresh.nextSealed(second.sessionKey);
    ASSERT_TRUE(accept);
    EXPECT_EQ(typeOf(*accept), QStringLiteral("PAIR_ACCEPT"));
    // The device is stored after the accept is sent, hence the wait; a count of exactly one shows
    // that the stale attempt stored nothing.
    ASSERT_TRUE(runUntil([&] { return stack.repository->get(QStringLiteral("phone-1")) != nullptr; }));
    EXPECT_EQ(stack.repository->pairedDevices().size(), 1);
}

TEST(PairingService, PinAttemptPhases)
{
    FakeNetworkInterfaces interfaces = interfacesWith({QStringLiteral("192.168.1.23")});

    {
        SCOPED_TRACE("nobody listening");
        Installation ia;
        Stack a(ia, 124);
        PairingService service(a.crypto, *a.handshakes, *a.identity, interfaces);
        // No stack listens at this address, so the attempt goes straight from connecting to failed
        // and never reaches awaiting approval.
        DiscoveredDevice nobody{QStringLiteral("d"), QStringLiteral("n"), QStringLiteral("linux"), testAddress(139), {}};
        const PinPairing attempt = service.startPinPairing(nobody);
        EXPECT_EQ(phasesOf(attempt), (Phases{connecting, failed}));
    }
    for (bool approve : {true, false}) {
        SCOPED_TRACE(approve ? "approved" : "refused");
        Installation ia, ib;
        Stack a(ia, 125), b(ib, 126);
        QString askedCode;
        // B's approval callback records the code it was asked to confirm and answers as the row
        // says; A's stored device must follow that answer.
        b.handshakes->onPinPairingRequest = [&](QString code, QString) -> QCoro::Task<bool> {
            askedCode = code;
            co_return approve;
        };
        PairingService service(a.crypto, *a.handshakes, *a.identity, interfaces);
        const PinPairing attempt = service.startPinPairing(b.asDiscovered());
        QString shownCode;
        EXPECT_EQ(phasesOf(attempt, &shownCode),
                  approve ? (Phases{connecting, awaiting, success}) : (Phases{connecting, awaiting, failed}));
        // The code shown on A has six characters and is the same code B was asked about.
        EXPECT_EQ(shownCode.size(), 6);
        EXPECT_EQ(shownCode, askedCode);
        EXPECT_EQ(a.repository->get(b.id()) != nullptr, approve);
        attempt.cancel(); // after the end: no effect
    }
    {
        SCOPED_TRACE("cancelled while connecting");
        Installation ia, ib;
        auto options = testOptions(127);
        options.approvalLimit = 60s; // an attempt that waited for the answer would not end in time
        Stack a(ia, 127, options), b(ib, 128);
        // The answer is left unsettled, so B's request stays pending until A's cancel ends the
        // attempt.
        OneShot<bool> answer;
        b.handshakes->onPinPairingRequest = [&](QString, QString) -> QCoro::Task<bool> {
            co_return co_await answer;
        };
        PairingService service(a.crypto, *a.handshakes, *a.identity, interfaces);
        const PinPairing attempt = service.startPinPairing(b.asDiscovered());
        QList<PinPairingPhase> live;
        attempt.states->attach([&](const PinPairingState &s) { live.append(s.phase); });
        EXPECT_EQ(live, Phases{connecting}); // the buffered first state arrives on attach
        // The second cancel checks that cancelling again leaves the outcome unchanged.
        attempt.cancel();
        attempt.cancel();
        ASSERT_TRUE(runUntil([&] { return attempt.states->isClosed(); }, 10s));
        // The key agreement still ran; the attempt then ended without waiting for the answer.
        EXPECT_EQ(live, (Phases{connecting, awaiting, failed}));
        EXPECT_TRUE(a.repository->pairedDevices().isEmpty());
        // Settles B's pending request so that its coroutine is not left waiting at the end of the
        // scope.
        answer.complete(false);
    }
}
