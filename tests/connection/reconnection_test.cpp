// Reconnection: both sides of the challenge, the registry's replacement rule, the retry
// schedule and its reset.

#include "stack.h"

#include <QElapsedTimer>
#include <QTcpServer>

#include <gtest/gtest.h>

using namespace orvanta;
using namespace orvanta::test;
using namespace std::chrono_literals;

namespace {

void pinPair(Stack &a, Stack &b)
{
    b.handshakes->onPinPairingRequest = [](QString, QString) -> QCoro::Task<bool> { co_return true; };
    ASSERT_TRUE(runTask(a.handshakes->pairWithPin(b.asDiscovered(), OneShot<Unit>(), {})));
    ASSERT_TRUE(runUntil([&] { return b.connection->isConnected(a.id()) && b.repository->get(a.id()); }));
}

// Stores a phone on `b` as if it had paired earlier.
DevicePtr storePhone(Stack &b, const QString &id, const QString &key,
                     const QString &address = QStringLiteral("10.0.0.9"))
{
    auto phone = std::make_shared<Device>();
    phone->deviceId = id;
    phone->deviceName = QStringLiteral("Phone");
    phone->platform = QStringLiteral("android");
    phone->address = address;
    phone->sessionKey = key;
    phone->pairedAt = QDateTime::currentDateTime();
    runTask(b.repository->save(phone));
    return phone;
}

// Plays the connecting side of a reconnection by hand; answers the challenge with `nonce`, or
// with the challenge's own nonce when `nonce` is empty. Returns the challenge's nonce.
QString answerChallenge(RawPeer &peer, const QString &id, const QString &key, const QString &nonce = {},
                        const QString &name = QStringLiteral("Phone"))
{
    auto hello = helloObject(id, "reconnect");
    hello["deviceName"] = json::str(name);
    peer.send(hello);
    auto challenge = peer.nextSealed(key);
    if (!challenge || typeOf(*challenge) != QLatin1String("RECONNECT_CHALLENGE"))
        return {};
    const QString sent = json::text(challenge->at("payload").as_object(), "nonce").value_or(QString());
    boost::json::object payload;
    payload["nonce"] = json::str(nonce.isEmpty() ? sent : nonce);
    boost::json::object ack;
    ack["type"] = "RECONNECT_ACK";
    ack["payload"] = payload;
    peer.sendSealed(ack, key);
    return sent;
}

const QString kPhoneId = QStringLiteral("5a0e7b1c-3d2f-4e6a-9b8c-7d6e5f4a3b21");

boost::json::object sealedMessage(const char *type, boost::json::object payload)
{
    boost::json::object message;
    message["type"] = type;
    message["payload"] = std::move(payload);
    return message;
}

// A peer device that follows the registration rule to the letter (the link registered last
// replaces the earlier one, which gets DISCONNECT), played by hand: it listens on its own
// address for this device's reconnections and opens its own with RawPeer.
class StandIn {
public:
    // An id greater than any other: the device under test has the smaller one.
    static inline const QString kId = QStringLiteral("ffffffff-ffff-4fff-bfff-ffffffffffff");

    StandIn(Stack &device, const QString &key) : m_key(key)
    {
        storePhone(device, kId, key, testAddress(9));
        m_listener.listen(QHostAddress(testAddress(9)), kTestPort);
    }

    // Waits for this device's next reconnection and its hello.
    std::unique_ptr<RawPeer> acceptHello()
    {
        if (!runUntil([&] { return m_listener.hasPendingConnections(); }))
            return nullptr;
        auto link = std::make_unique<RawPeer>(std::unique_ptr<QTcpSocket>(m_listener.nextPendingConnection()));
        auto hello = link->nextPlain();
        if (!hello || json::text(*hello, "mode") != QStringLiteral("reconnect"))
            return nullptr;
        return link;
    }
    // The accepting side's challenge and check; true when the answer is right (registered).
    bool challenge(RawPeer &link)
    {
        boost::json::object payload;
        payload["nonce"] = "AAAAAAAAAAAAAAAAAAAAAA==";
        link.sendSealed(sealedMessage("RECONNECT_CHALLENGE", payload), m_key);
        auto ack = link.nextSealed(m_key);
        return ack && typeOf(*ack) == QLatin1String("RECONNECT_ACK")
            && json::text(ack->at("payload").as_object(), "nonce") == QStringLiteral("AAAAAAAAAAAAAAAAAAAAAA==");
    }
    // The older link is replaced: DISCONNECT, then closed.
    void replace(RawPeer &older)
    {
        older.sendSealed(sealedMessage("DISCONNECT", boost::json::object{{"reason", "user_initiated"}}), m_key);
        older.close();
    }
    QString key() const { return m_key; }

private:
    QString m_key;
    QTcpServer m_listener;
};

boost::json::object ping()
{
    return sealedMessage("PING", boost::json::object());
}

} // namespace

TEST(Reconnection, RebuiltDeviceReconnectsWithTheStoredKey)
{
    Installation ia, ib;
    Stack a(ia, 2);
    auto b = std::make_unique<Stack>(ib, 3);
    pinPair(a, *b);
    const QString bId = b->id();
    b.reset(); // says DISCONNECT on the way out
    ASSERT_TRUE(runUntil([&] { return !a.connection->isConnected(bId); }));

    // Same data folder, another address: same id, same record of `a`.
    auto rebuilt = testOptions(4);
    rebuilt.challengeLimit = 200ms;
    b = std::make_unique<Stack>(ib, 4, rebuilt);
    EXPECT_EQ(b->id(), bId);
    const DevicePtr aAtB = b->repository->get(a.id());
    ASSERT_TRUE(aAtB);

    // A key the other side does not hold: the challenge cannot be opened, nothing connects.
    const QString storedKey = aAtB->sessionKey;
    aAtB->sessionKey = b->crypto.generateSessionKey();
    EXPECT_FALSE(runTask(b->connection->reconnect(aAtB)));
    EXPECT_FALSE(a.connection->isConnected(bId));

    aAtB->sessionKey = storedKey;
    b->connection->resetReconnectBackoff();
    EXPECT_TRUE(runTask(b->connection->reconnect(aAtB)));
    ASSERT_TRUE(runUntil([&] { return a.connection->isConnected(bId); }));
    EXPECT_TRUE(b->paired.isEmpty()); // a reconnection is not a pairing
    EXPECT_TRUE(a.paired.size() == 1);
    // The accepting side follows the peer's current address in memory.
    EXPECT_EQ(a.repository->get(bId)->address, testAddress(4));
    // Already connected: true without opening anything.
    EXPECT_TRUE(runTask(b->connection->reconnect(aAtB)));
    EXPECT_EQ(a.peerLists.size(), 3); // paired, lost, reconnected

    boost::json::object ping;
    ping["type"] = "PING";
    ping["payload"] = boost::json::object();
    EXPECT_TRUE(runTask(a.connection->sendTo(bId, ping)));
    ASSERT_TRUE(runUntil([&] { return b->messages.size() == 1; }));
    EXPECT_EQ(b->messages[0].deviceId, a.id());
}

TEST(Reconnection, SecondAttemptWhileOneIsRunningYieldsFalse)
{
    Installation ia, ib;
    Stack a(ia, 2), b(ib, 3);
    pinPair(a, b);
    runTask(a.connection->disconnectPeer(b.id()));
    ASSERT_TRUE(runUntil([&] { return !b.connection->isConnected(a.id()); }));
    const DevicePtr bAtA = a.repository->get(b.id());
    OneShot<bool> first;
    detail::forwardInto<bool>(a.connection->reconnect(bAtA), first);
    EXPECT_FALSE(runTask(a.connection->reconnect(bAtA)));
    EXPECT_TRUE(runTask(withTimeout(first, 5s)));
    EXPECT_TRUE(b.connection->isConnected(a.id()));
}

TEST(AcceptingReconnection, UnknownDeviceIsClosedWithoutAnySealedLine)
{
    Installation ib;
    Stack b(ib, 3);
    RawPeer peer(testAddress(9), b.address());
    peer.send(helloObject(kPhoneId, "reconnect"));
    EXPECT_TRUE(peer.waitClosed());
    EXPECT_EQ(peer.unreadLines(), 0);
    EXPECT_TRUE(b.peerLists.isEmpty());
}

TEST(AcceptingReconnection, WrongNonceIsAnsweredWithDisconnectAndTheRightOneRegisters)
{
    Installation ib;
    Stack b(ib, 3);
    const QString key = b.crypto.generateSessionKey();
    const DevicePtr phone = storePhone(b, kPhoneId, key);

    RawPeer wrong(testAddress(9), b.address());
    const QString nonce = answerChallenge(wrong, kPhoneId, key, QStringLiteral("AAAAAAAAAAAAAAAAAAAAAA=="));
    EXPECT_EQ(nonce.size(), 24);
    EXPECT_EQ(QByteArray::fromBase64(nonce.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors).size(), 16);
    auto goodbye = wrong.nextSealed(key);
    ASSERT_TRUE(goodbye);
    EXPECT_EQ(json::serialize(*goodbye), R"({"type":"DISCONNECT","payload":{"reason":"user_initiated"}})");
    EXPECT_TRUE(wrong.waitClosed());
    EXPECT_FALSE(b.connection->isConnected(kPhoneId));
    EXPECT_TRUE(b.peerLists.isEmpty());
    EXPECT_EQ(phone->address, QStringLiteral("10.0.0.9"));

    RawPeer right(testAddress(10), b.address());
    const QString second = answerChallenge(right, kPhoneId, key);
    EXPECT_NE(second, nonce); // a fresh challenge every time
    ASSERT_TRUE(runUntil([&] { return b.connection->isConnected(kPhoneId); }));
    EXPECT_EQ(b.repository->get(kPhoneId)->address, testAddress(10));
    EXPECT_TRUE(b.paired.isEmpty());
}

// The name a peer's reconnection HELLO carries is the one it now has: it replaces the stored
// one, unless this user renamed the device here. Empty and oversized names are not taken.
TEST(AcceptingReconnection, APeersNewNameReplacesTheStoredOneUnlessRenamedHere)
{
    Installation ib;
    Stack b(ib, 3);
    const QString key = b.crypto.generateSessionKey();
    storePhone(b, kPhoneId, key);
    int from = 10;
    const auto reconnectAs = [&](const QString &name) {
        RawPeer peer(testAddress(from++), b.address());
        answerChallenge(peer, kPhoneId, key, {}, name);
        EXPECT_TRUE(runUntil([&] { return b.connection->isConnected(kPhoneId); }));
        runUntil([] { return false; }, 50ms); // the record is saved after the registration
        runTask(b.connection->disconnectPeer(kPhoneId));
        return b.repository->get(kPhoneId)->deviceName;
    };
    EXPECT_EQ(reconnectAs(QStringLiteral("Pixel 9")), QStringLiteral("Pixel 9"));
    EXPECT_EQ(reconnectAs(QStringLiteral("   ")), QStringLiteral("Pixel 9"));
    EXPECT_EQ(reconnectAs(QString(300, QLatin1Char('x'))), QStringLiteral("Pixel 9"));
    runTask(b.repository->rename(kPhoneId, QStringLiteral("Kitchen")));
    EXPECT_EQ(reconnectAs(QStringLiteral("Pixel 10")), QStringLiteral("Kitchen"));
    // Unpairing forgets the rename: paired again, the device's own name counts.
    runTask(b.repository->remove(kPhoneId));
    EXPECT_TRUE(b.repository->renamedHere().isEmpty());
}

TEST(Registry, NewerLinkReplacesTheOlderWithoutSchedulingARetry)
{
    int lookups = 0; // outlives the stack, whose hook counts into it
    Installation ib;
    auto options = testOptions(3);
    options.retryBase = 10ms;
    Stack b(ib, 3, options);
    const QString key = b.crypto.generateSessionKey();
    storePhone(b, kPhoneId, key);
    auto lookup = b.connection->pairedDeviceLookup;
    RawPeer first(testAddress(9), b.address());
    answerChallenge(first, kPhoneId, key);
    ASSERT_TRUE(runUntil([&] { return b.connection->isConnected(kPhoneId); }));
    b.connection->pairedDeviceLookup = [&](const QString &id) {
        ++lookups;
        return lookup(id);
    };

    RawPeer second(testAddress(10), b.address());
    answerChallenge(second, kPhoneId, key);
    auto goodbye = first.nextSealed(key);
    ASSERT_TRUE(goodbye);
    EXPECT_EQ(typeOf(*goodbye), QStringLiteral("DISCONNECT"));
    EXPECT_TRUE(first.waitClosed());
    runFor(200ms); // twenty retry periods
    EXPECT_EQ(lookups, 1); // the second hello's own lookup, no retry
    EXPECT_EQ(b.connection->connectedPeerIds(), QStringList{kPhoneId});
    EXPECT_EQ(b.peerLists, (QList<QStringList>{QStringList{kPhoneId}, QStringList{kPhoneId}}));
    EXPECT_TRUE(second.isConnected());
}

TEST(Registry, DisconnectPeerAndCloseAllPublishTheList)
{
    Installation ia, ib, ic;
    Stack a(ia, 2), b(ib, 3), c(ic, 4);
    pinPair(a, b);
    pinPair(a, c);
    EXPECT_EQ(a.connection->connectedPeerIds(), (QStringList{b.id(), c.id()}));
    a.peerLists.clear();
    runTask(a.connection->disconnectPeer(QStringLiteral("nobody")));
    EXPECT_EQ(a.peerLists, QList<QStringList>{(QStringList{b.id(), c.id()})});
    runTask(a.connection->closeAll());
    EXPECT_TRUE(a.connection->connectedPeerIds().isEmpty());
    EXPECT_EQ(a.peerLists.last(), QStringList());
    EXPECT_TRUE(runUntil([&] { return !b.connection->isConnected(a.id()) && !c.connection->isConnected(a.id()); }));
}

// A lost link is retried after 2, 4, 8, 16 and 32 retry bases... here 10 ms stands for 1 s.
TEST(RetrySchedule, FiveRetriesThenGiveUpAndResetStartsAfresh)
{
    QList<qint64> at; // outlive the stack, whose hook records into them
    QElapsedTimer clock;
    Installation ia, ib;
    auto options = testOptions(3);
    options.retryBase = 20ms;
    auto a = std::make_unique<Stack>(ia, 2);
    Stack b(ib, 3, options);
    pinPair(*a, b);
    const QString aId = a->id();
    const DevicePtr aAtB = b.repository->get(aId);
    auto lookup = b.connection->pairedDeviceLookup;
    b.connection->pairedDeviceLookup = [&](const QString &id) {
        at.append(clock.elapsed());
        return lookup(id);
    };
    qint64 lost = -1;
    QObject::connect(b.connection.get(), &ConnectionService::connectedPeersChanged, [&](const QStringList &ids) {
        if (lost < 0 && ids.isEmpty())
            lost = clock.elapsed();
    });
    clock.start();
    a.reset(); // the peer goes away for good: every attempt is refused at once
    ASSERT_TRUE(runUntil([&] { return !b.connection->isConnected(aId); }));

    ASSERT_TRUE(runUntil([&] { return at.size() == 5; }, 5s));
    runFor(800ms);
    ASSERT_EQ(at.size(), 5); // given up
    qint64 previous = lost;
    for (int n = 0; n < 5; ++n) {
        EXPECT_GE(at[n] - previous, 18 * (1 << n)) << "retry " << n;
        previous = at[n];
    }

    // A failed attempt started from outside (discovery, resume) schedules a retry; the reset
    // cancels it and forgets the count, so the next failure gets all five retries again
    // (with the count kept it would get four).
    at.clear();
    EXPECT_FALSE(runTask(b.connection->reconnect(aAtB)));
    b.connection->resetReconnectBackoff();
    runFor(300ms);
    EXPECT_TRUE(at.isEmpty());

    EXPECT_FALSE(runTask(b.connection->reconnect(aAtB)));
    ASSERT_TRUE(runUntil([&] { return at.size() == 5; }, 5s));
    runFor(800ms);
    EXPECT_EQ(at.size(), 5);
}

TEST(Registry, RemovingAConnectedDeviceClosesItsLinkAndRefusesItsReconnection)
{
    Installation ia, ib;
    auto options = testOptions(2);
    options.retryBase = 10ms;
    Stack a(ia, 2, options), b(ib, 3);
    pinPair(a, b);
    runTask(a.repository->remove(b.id()));
    EXPECT_FALSE(a.connection->isConnected(b.id()));
    EXPECT_FALSE(a.repository->get(b.id()));
    ASSERT_TRUE(runUntil([&] { return !b.connection->isConnected(a.id()); }));
    runFor(100ms); // `a`'s retry fires, finds no record and stops
    EXPECT_FALSE(a.connection->isConnected(b.id()));

    b.connection->resetReconnectBackoff();
    EXPECT_FALSE(runTask(b.connection->reconnect(b.repository->get(a.id()))));
    EXPECT_FALSE(a.connection->isConnected(b.id()));
    EXPECT_FALSE(b.connection->isConnected(a.id()));
}

// Both devices reconnect to each other at the same moment: they must settle on one link and
// stay connected instead of closing each other's link over and over.
TEST(Reconnection, SimultaneousAttemptsSettleOnOneLink)
{
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        Installation ia, ib;
        auto oa = testOptions(2), ob = testOptions(3);
        oa.retryBase = ob.retryBase = 30ms;
        Stack a(ia, 2, oa), b(ib, 3, ob);
        pinPair(a, b);
        runTask(a.connection->disconnectPeer(b.id()));
        ASSERT_TRUE(runUntil([&] { return !b.connection->isConnected(a.id()); }));
        a.connection->resetReconnectBackoff();
        b.connection->resetReconnectBackoff();
        runFor(20ms);
        a.peerLists.clear();
        b.peerLists.clear();

        spawn(a.connection->reconnect(a.repository->get(b.id())));
        spawn(b.connection->reconnect(b.repository->get(a.id())));
        ASSERT_TRUE(runUntil([&] { return a.connection->isConnected(b.id()) && b.connection->isConnected(a.id()); }));
        runFor(600ms);
        EXPECT_TRUE(a.connection->isConnected(b.id()));
        EXPECT_TRUE(b.connection->isConnected(a.id()));
        // No loss was ever published after the links settled.
        for (const auto &list : a.peerLists)
            EXPECT_EQ(list, QStringList{b.id()});
        for (const auto &list : b.peerLists)
            EXPECT_EQ(list, QStringList{a.id()});

        boost::json::object ping;
        ping["type"] = "PING";
        ping["payload"] = boost::json::object();
        EXPECT_TRUE(runTask(a.connection->sendTo(b.id(), ping)));
        EXPECT_TRUE(runTask(b.connection->sendTo(a.id(), ping)));
        EXPECT_TRUE(runUntil([&] { return a.messages.size() == 1 && b.messages.size() == 1; }));
    }
}

// This device and a peer that keeps the link it registered last, reconnecting to each other.
class AgainstStrictPeer : public ::testing::Test {
protected:
    // Starts this device's attempt; the peer's side of its link once the hello came.
    std::unique_ptr<RawPeer> ownAttempt()
    {
        detail::forwardInto<bool>(b.connection->reconnect(b.repository->get(StandIn::kId)), ours);
        return peer.acceptHello();
    }
    // The peer answers the attempt; true once this device has registered the link.
    bool ownAttemptAccepted(RawPeer &link) { return peer.challenge(link) && runTask(withTimeout(ours, 5s)); }
    // True when a message sent by this device arrives on `link`.
    bool reachesThePeerOn(RawPeer &link)
    {
        if (!runTask(b.connection->sendTo(StandIn::kId, ping())))
            return false;
        const auto received = link.nextSealed(peer.key());
        return received && typeOf(*received) == QLatin1String("PING");
    }

    Installation ib;
    Stack b{ib, 3};
    StandIn peer{b, b.crypto.generateSessionKey()};
    OneShot<bool> ours;
};

// This device reconnects first; the peer's own attempt registers after it and replaces the
// first link on both sides, so both end with the peer's link (keeping the first one here, as
// a fixed preference for one opener would, leaves each side holding a link the other closed).
TEST_F(AgainstStrictPeer, TheLinkRegisteredLastIsShared)
{
    auto first = ownAttempt();
    ASSERT_TRUE(first);
    ASSERT_TRUE(ownAttemptAccepted(*first));

    RawPeer second(testAddress(10), b.address());
    answerChallenge(second, StandIn::kId, peer.key());
    ASSERT_TRUE(runUntil([&] { return b.peerLists.size() == 2; }));
    peer.replace(*first);
    EXPECT_TRUE(first->waitClosed());
    runFor(100ms);
    EXPECT_TRUE(second.isConnected());
    EXPECT_EQ(b.peerLists, (QList<QStringList>{QStringList{StandIn::kId}, QStringList{StandIn::kId}}));
    EXPECT_TRUE(reachesThePeerOn(second));
}

// Both reconnect at the same moment and this device has the smaller id: the peer's attempt,
// arriving while this device's own is under way, is refused before any sealed line, so the
// peer registers only this device's link and both keep it.
TEST_F(AgainstStrictPeer, CrossingAttemptsShareTheLinkOfTheSmallerId)
{
    auto mine = ownAttempt();
    ASSERT_TRUE(mine);

    RawPeer theirs(testAddress(10), b.address());
    theirs.send(helloObject(StandIn::kId, "reconnect"));
    EXPECT_TRUE(theirs.waitClosed());
    EXPECT_EQ(theirs.unreadLines(), 0);

    ASSERT_TRUE(ownAttemptAccepted(*mine));
    runFor(100ms);
    EXPECT_EQ(b.peerLists, QList<QStringList>{QStringList{StandIn::kId}});
    EXPECT_TRUE(reachesThePeerOn(*mine));
}
