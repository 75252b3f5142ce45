// PIN and QR pairing between complete instances, and the accepting side's refusals.

#include "stack.h"

#include "shared/platform/platform_word.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

using namespace orvanta;
using namespace orvanta::test;
using namespace std::chrono_literals;

namespace {

boost::json::object clipboardMessage(const char *text)
{
    boost::json::object payload;
    payload["content"] = text;
    boost::json::object message;
    message["type"] = "CLIPBOARD_SYNC";
    message["payload"] = payload;
    return message;
}

// A PIN pairing request played by hand: sends the hello and reads PAIR_PUBKEY, which gives
// the session key of the link.
struct PinRequester {
    PinRequester(Stack &device, int n) : link(std::make_unique<RawPeer>(testAddress(n), device.address()))
    {
        const KeyPair own = crypto.generateEphemeralKeyPair();
        auto hello = helloObject(QStringLiteral("phone-%1").arg(n), "pair-pin");
        hello["publicKey"] = json::str(crypto.publicKeyBase64(own));
        link->send(hello);
        const auto reply = link->nextPlain();
        if (const auto peerKey = reply ? json::text(*reply, "publicKey") : std::nullopt)
            key = crypto.deriveSessionKey(crypto.sharedSecretBytes(own, *peerKey));
    }
    // True when the request was refused as the user refuses: DISCONNECT, then the link closes.
    bool refused()
    {
        const auto goodbye = link->nextSealed(key);
        return goodbye && typeOf(*goodbye) == QLatin1String("DISCONNECT") && link->waitClosed();
    }

    CryptoService crypto;
    std::unique_ptr<RawPeer> link;
    QString key;
};

} // namespace

// One approval question at a time: requests made while it is open are refused at once on the
// wire as a refusing user would, logged once for the burst; once the question is over (here
// its requester left), the next request is asked again, and nothing of the ended requests
// is held.
TEST(PinPairing, OneQuestionAtATimeAndTheRestRefusedAtOnce)
{
    Installation ib;
    Stack b(ib, 3);
    struct Question {
        OneShot<Unit> ended;
        OneShot<bool> answer;
    };
    QList<Question> questions;
    const auto token = std::make_shared<int>(0); // one count per live copy of the hook
    b.handshakes->onPinPairingRequest = [&questions, token](QString, QString,
                                                            OneShot<Unit> ended) -> QCoro::Task<bool> {
        questions.append(Question{ended, {}});
        const OneShot<bool> answer = questions.back().answer;
        co_return co_await answer;
    };
    const long idle = token.use_count();
    test::LogCapture log;

    auto first = std::make_unique<PinRequester>(b, 9);
    ASSERT_FALSE(first->key.isEmpty());
    ASSERT_TRUE(runUntil([&] { return questions.size() == 1; }));
    for (int n = 10; n < 14; ++n) {
        SCOPED_TRACE(n);
        PinRequester burst(b, n);
        ASSERT_FALSE(burst.key.isEmpty());
        EXPECT_TRUE(burst.refused());
    }
    EXPECT_EQ(questions.size(), 1);
    EXPECT_EQ(log.startingWith(QStringLiteral("PINペアリング要求を拒否しました: ")).size(), 1);

    first.reset(); // the requester leaves: its question ends, a late approval pairs nothing
    ASSERT_TRUE(runUntil([&] { return questions[0].ended.isSettled(); }));
    questions[0].answer.complete(true);

    PinRequester next(b, 14);
    ASSERT_TRUE(runUntil([&] { return questions.size() == 2; }));
    questions[1].answer.complete(false);
    EXPECT_TRUE(next.refused());

    EXPECT_TRUE(runUntil([&] { return b.connection->handshakesInProgress() == 0 && token.use_count() == idle; }));
    EXPECT_TRUE(b.paired.isEmpty());
    EXPECT_TRUE(b.peerLists.isEmpty());
    EXPECT_EQ(log.startingWith(QStringLiteral("PINペアリング要求を拒否しました: ")).size(), 1);
}

TEST(PinPairing, ApprovedPairsBothSidesWithOneKeyAndOneCode)
{
    Installation ia, ib;
    Stack a(ia, 2), b(ib, 3);
    QString acceptorCode, askedName;
    b.handshakes->onPinPairingRequest = [&](QString code, QString name) -> QCoro::Task<bool> {
        acceptorCode = code;
        askedName = name;
        co_return true;
    };
    QString initiatorCode;
    DevicePtr device = runTask(a.handshakes->pairWithPin(b.asDiscovered(), OneShot<Unit>(),
                                                         [&](QString code) { initiatorCode = code; }));
    ASSERT_TRUE(device);
    EXPECT_EQ(initiatorCode.size(), 6);
    EXPECT_EQ(initiatorCode, acceptorCode);
    EXPECT_EQ(askedName, QStringLiteral("Desk-2"));
    ASSERT_TRUE(runUntil([&] { return b.connection->isConnected(a.id()) && b.repository->get(a.id()); }));

    const DevicePtr atA = a.repository->get(b.id());
    const DevicePtr atB = b.repository->get(a.id());
    ASSERT_TRUE(atA && atB);
    EXPECT_EQ(a.repository->pairedDevices().size(), 1);
    EXPECT_EQ(b.repository->pairedDevices().size(), 1);
    EXPECT_EQ(atA->sessionKey.size(), 44);
    EXPECT_EQ(atA->sessionKey, atB->sessionKey);
    EXPECT_EQ(atA->deviceName, QStringLiteral("Desk-3"));
    EXPECT_EQ(atB->deviceName, QStringLiteral("Desk-2"));
    EXPECT_EQ(atA->platform, QString::fromLatin1(kPlatformWord));
    EXPECT_EQ(atB->platform, QString::fromLatin1(kPlatformWord));
    EXPECT_EQ(atA->address, b.address());
    EXPECT_EQ(atB->address, a.address());
    EXPECT_EQ(atA->port, 41235);
    EXPECT_EQ(atB->port, 41235);
    EXPECT_EQ(a.paired.size(), 1);
    EXPECT_EQ(b.paired.size(), 1);
    EXPECT_EQ(a.connection->connectedPeerIds(), QStringList{b.id()});

    // The registered links carry sealed traffic both ways, tagged with the sender's id.
    EXPECT_TRUE(runTask(a.connection->sendTo(b.id(), clipboardMessage("from a"))));
    runTask(b.connection->broadcast(clipboardMessage("from b")));
    ASSERT_TRUE(runUntil([&] { return b.messages.size() == 1 && a.messages.size() == 1; }));
    EXPECT_EQ(b.messages[0].deviceId, a.id());
    EXPECT_EQ(json::serialize(b.messages[0].data), R"({"type":"CLIPBOARD_SYNC","payload":{"content":"from a"}})");
    EXPECT_EQ(a.messages[0].deviceId, b.id());
    EXPECT_FALSE(runTask(a.connection->sendTo(QStringLiteral("nobody"), clipboardMessage("x"))));
}

TEST(PinPairing, RefusalByTheOtherUserFailsTheInitiatorAtOnce)
{
    Installation ia, ib;
    auto options = testOptions(2);
    options.approvalLimit = 60s; // the refusal must not wait for the limit
    Stack a(ia, 2, options), b(ib, 3);
    int asked = 0;
    b.handshakes->onPinPairingRequest = [&](QString, QString) -> QCoro::Task<bool> {
        ++asked;
        co_return false;
    };
    bool gotCode = false;
    DevicePtr device = runTask(a.handshakes->pairWithPin(b.asDiscovered(), OneShot<Unit>(),
                                                         [&](QString) { gotCode = true; }),
                               5s);
    EXPECT_FALSE(device);
    EXPECT_TRUE(gotCode);
    EXPECT_EQ(asked, 1);
    runFor(50ms);
    for (Stack *s : {&a, &b}) {
        EXPECT_TRUE(s->repository->pairedDevices().isEmpty());
        EXPECT_TRUE(s->paired.isEmpty());
        EXPECT_TRUE(s->peerLists.isEmpty());
    }
}

// The initiator gives up (cancel before or during the wait, or its approval limit): the
// question put to the other user ends with the link; approving afterwards stores nothing.
TEST(PinPairing, GivingUpBeforeTheApprovalPairsNothing)
{
    enum class GiveUp { CancelWhileConnecting, CancelWhileAwaitingApproval, ApprovalLimit };
    for (GiveUp way : {GiveUp::CancelWhileConnecting, GiveUp::CancelWhileAwaitingApproval, GiveUp::ApprovalLimit}) {
        SCOPED_TRACE(int(way));
        Installation ia, ib;
        auto options = testOptions(2);
        options.approvalLimit = way == GiveUp::ApprovalLimit ? 200ms : 60s;
        Stack a(ia, 2, options), b(ib, 3);
        OneShot<bool> answer;
        int asked = 0;
        OneShot<Unit> questionEnded;
        b.handshakes->onPinPairingRequest = [&](QString, QString, OneShot<Unit> ended) -> QCoro::Task<bool> {
            ++asked;
            questionEnded = ended;
            co_return co_await answer;
        };
        OneShot<Unit> cancelled;
        if (way == GiveUp::CancelWhileConnecting)
            cancelled.complete();
        QString code;
        DevicePtr device = runTask(a.handshakes->pairWithPin(b.asDiscovered(), cancelled,
                                                             [&](QString c) {
                                                                 code = c;
                                                                 if (way == GiveUp::CancelWhileAwaitingApproval)
                                                                     OneShot<Unit>(cancelled).complete();
                                                             }),
                                   5s);
        EXPECT_FALSE(device);
        EXPECT_EQ(code.size(), 6); // the key agreement ran in every case
        ASSERT_TRUE(runUntil([&] { return asked == 1; }));
        EXPECT_TRUE(runUntil([&] { return questionEnded.isSettled(); }));
        answer.complete(true);
        runFor(100ms);
        for (Stack *s : {&a, &b}) {
            EXPECT_TRUE(s->repository->pairedDevices().isEmpty());
            EXPECT_TRUE(s->paired.isEmpty());
            EXPECT_TRUE(s->connection->connectedPeerIds().isEmpty());
        }
    }
}

// A requester whose link drops without a word (no DISCONNECT) also ends the question; the
// late approval finds nothing to pair and writes nothing.
TEST(PinPairing, ADroppedLinkEndsTheQuestion)
{
    Installation ib;
    Stack b(ib, 3);
    OneShot<bool> answer;
    OneShot<Unit> questionEnded;
    bool asked = false;
    b.handshakes->onPinPairingRequest = [&](QString, QString, OneShot<Unit> ended) -> QCoro::Task<bool> {
        asked = true;
        questionEnded = ended;
        co_return co_await answer;
    };
    auto phone = std::make_unique<RawPeer>(testAddress(9), b.address());
    auto hello = helloObject(QStringLiteral("a-phone"), "pair-pin");
    hello["publicKey"] = json::str(b.crypto.publicKeyBase64(b.crypto.generateEphemeralKeyPair()));
    phone->send(hello);
    ASSERT_TRUE(phone->nextPlain()); // PAIR_PUBKEY
    ASSERT_TRUE(runUntil([&] { return asked; }));
    runFor(50ms);
    EXPECT_FALSE(questionEnded.isSettled()); // open while the link lives
    phone.reset();
    EXPECT_TRUE(runUntil([&] { return questionEnded.isSettled(); }));
    answer.complete(true);
    runFor(50ms);
    EXPECT_TRUE(b.repository->pairedDevices().isEmpty());
    EXPECT_TRUE(b.paired.isEmpty());
    EXPECT_TRUE(b.peerLists.isEmpty());
}

TEST(PinPairing, UnreachablePeerFailsWithoutWaitingForTheConnectLimit)
{
    Installation ia;
    auto options = testOptions(2);
    options.pinConnectLimit = 60s;
    Stack a(ia, 2, options);
    DiscoveredDevice nobody{QStringLiteral("d"), QStringLiteral("n"), QStringLiteral("linux"), testAddress(7), {}};
    EXPECT_FALSE(runTask(a.handshakes->pairWithPin(nobody, OneShot<Unit>(), {}), 5s));
}

TEST(QrPairing, ThePhoneNamingTheSessionPairsOnceAndOnlyOnce)
{
    Installation ib;
    Stack b(ib, 3);
    const QString key = b.crypto.generateSessionKey();
    b.handshakes->registerPending(PendingPairing{QStringLiteral("a1b2c3d4"), key});
    const QString phoneId = QStringLiteral("0b7c1a52-9d7e-4c1e-8f0a-2f4b6c8d0e11");

    RawPeer phone(testAddress(9), b.address());
    auto hello = helloObject(phoneId, nullptr); // no mode: QR pairing
    hello["sessionId"] = "a1b2c3d4";
    phone.send(hello);
    auto accept = phone.nextSealed(key);
    ASSERT_TRUE(accept);
    EXPECT_EQ(json::serialize(*accept),
              QByteArray(R"({"type":"PAIR_ACCEPT","payload":{"deviceId":")") + b.id().toUtf8() +
                  R"(","deviceName":"Desk-3","platform":")" + kPlatformWord + R"("}})");
    ASSERT_TRUE(runUntil([&] { return b.connection->isConnected(phoneId) && b.repository->get(phoneId); }));
    const DevicePtr stored = b.repository->get(phoneId);
    EXPECT_EQ(stored->deviceName, QStringLiteral("Phone"));
    EXPECT_EQ(stored->platform, QStringLiteral("android"));
    EXPECT_EQ(stored->address, testAddress(9));
    EXPECT_EQ(stored->port, 41235);
    EXPECT_EQ(stored->sessionKey, key);
    EXPECT_EQ(b.paired.size(), 1);
    EXPECT_EQ(b.peerLists, QList<QStringList>{QStringList{phoneId}});
    EXPECT_FALSE(b.handshakes->unregisterPending(QStringLiteral("a1b2c3d4"))); // used up

    RawPeer again(testAddress(10), b.address());
    auto second = helloObject(QStringLiteral("another-phone"), "pair");
    second["sessionId"] = "a1b2c3d4";
    again.send(second);
    EXPECT_TRUE(again.waitClosed());
    EXPECT_EQ(again.unreadLines(), 0);
    EXPECT_EQ(b.repository->pairedDevices().size(), 1);
    EXPECT_EQ(b.paired.size(), 1);
}

// Every malformed first line ends with the link closed, no line sent, nothing stored and no event.
TEST(AcceptingSide, MalformedHandshakeLinesAreRefused)
{
    Installation ib;
    Stack b(ib, 3);
    b.handshakes->registerPending(PendingPairing{QStringLiteral("5e55101d"), b.crypto.generateSessionKey()});
    int asked = 0;
    b.handshakes->onPinPairingRequest = [&](QString, QString) -> QCoro::Task<bool> {
        ++asked;
        co_return true;
    };
    const QByteArray shortKey = QByteArray(31, '\x07').toBase64();
    const struct {
        const char *name;
        QByteArray line;
    } rows[] = {
        {"not JSON", "hello there"},
        {"an array", "[1,2,3]"},
        {"deviceId not text", R"({"type":"HELLO","deviceId":42,"mode":"pair","sessionId":"5e55101d"})"},
        {"unknown session", R"({"type":"HELLO","deviceId":"p","mode":"pair","sessionId":"ffffffff"})"},
        {"missing publicKey", R"({"type":"HELLO","deviceId":"p","deviceName":"P","mode":"pair-pin"})"},
        {"31-byte public key",
         R"({"type":"HELLO","deviceId":"p","deviceName":"P","mode":"pair-pin","publicKey":")" + shortKey + R"("})"},
    };
    int address = 20;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        RawPeer peer(testAddress(address++), b.address());
        peer.sendLine(row.line);
        EXPECT_TRUE(peer.waitClosed());
        EXPECT_EQ(peer.unreadLines(), 0);
    }
    runFor(50ms);
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(b.repository->pairedDevices().isEmpty());
    EXPECT_TRUE(b.paired.isEmpty());
    EXPECT_TRUE(b.peerLists.isEmpty());
    EXPECT_TRUE(b.handshakes->unregisterPending(QStringLiteral("5e55101d"))); // still open
}

TEST(AcceptingSide, SilentPeerIsClosedAfterTheHelloLimit)
{
    Installation ib;
    auto options = testOptions(3);
    options.helloLimit = 100ms;
    Stack b(ib, 3, options);
    RawPeer peer(testAddress(9), b.address());
    EXPECT_TRUE(peer.waitClosed(3s));
    EXPECT_EQ(peer.unreadLines(), 0);
}

// At most maxHandshakes unproven links at once: further ones are closed at accept (logged once
// for the burst); a link whose peer leaves frees its place at once, not at the hello limit.
TEST(AcceptingSide, HandshakesAreCappedAndFreedWhenTheirLinkCloses)
{
    Installation ib;
    auto options = testOptions(3);
    options.maxHandshakes = 2;
    options.helloLimit = 60s;
    Stack b(ib, 3, options);
    test::LogCapture log;
    RawPeer first(testAddress(20), b.address());
    RawPeer second(testAddress(21), b.address());
    ASSERT_TRUE(runUntil([&] { return b.connection->handshakesInProgress() == 2; }));
    for (int n = 22; n < 25; ++n) {
        // (Closed so soon that the socket may never be seen connected.)
        QTcpSocket extra;
        extra.bind(QHostAddress(testAddress(n)));
        extra.connectToHost(b.address(), kTestPort);
        EXPECT_TRUE(runUntil([&] { return extra.state() == QAbstractSocket::UnconnectedState; }));
    }
    EXPECT_EQ(log.startingWith(QStringLiteral("接続を拒否しました: ")).size(), 1);
    EXPECT_TRUE(second.isConnected());

    first.close();
    ASSERT_TRUE(runUntil([&] { return b.connection->handshakesInProgress() == 1; }));
    b.handshakes->registerPending(PendingPairing{QStringLiteral("5e55101d"), b.crypto.generateSessionKey()});
    RawPeer phone(testAddress(25), b.address());
    auto hello = helloObject(QStringLiteral("phone"), "pair");
    hello["sessionId"] = "5e55101d";
    phone.send(hello);
    EXPECT_TRUE(runUntil([&] { return b.paired.size() == 1; }));
    EXPECT_TRUE(second.isConnected());
}

// Refused handshakes come as fast as anyone on the LAN sends them: a burst is logged in a line or
// two, not one line each.
TEST(AcceptingSide, ABurstOfRefusedHandshakesIsLoggedBriefly)
{
    Installation ib;
    Stack b(ib, 3, testOptions(3));
    test::LogCapture log;
    constexpr int kBurst = 20;
    for (int n = 0; n < kBurst; ++n) {
        RawPeer peer(testAddress(30 + n), b.address());
        auto hello = helloObject(QStringLiteral("stranger"), "pair");
        hello["sessionId"] = "no-such-session";
        peer.send(hello);
        EXPECT_TRUE(peer.waitClosed(3s));
    }
    ASSERT_TRUE(runUntil([&] { return b.connection->handshakesInProgress() == 0; }));
    const QStringList lines = log.startingWith(QStringLiteral("接続の受け入れに失敗しました: "));
    EXPECT_GE(lines.size(), 1);
    EXPECT_LT(lines.size(), kBurst / 2) << lines.join(u'\n').toStdString();
}

// The whole handshake has a deadline, however long each of its waits may be.
TEST(AcceptingSide, HandshakeEndsByItsDeadline)
{
    Installation ib;
    auto options = testOptions(3);
    options.helloLimit = 60s;
    options.handshakeLimit = 100ms;
    Stack b(ib, 3, options);
    RawPeer peer(testAddress(9), b.address());
    EXPECT_TRUE(peer.waitClosed(3s));
    EXPECT_TRUE(runUntil([&] { return b.connection->handshakesInProgress() == 0; }));
}
