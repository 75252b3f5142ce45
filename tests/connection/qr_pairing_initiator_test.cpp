#include "stack.h"

#include <gtest/gtest.h>

using namespace orvanta;
using namespace orvanta::test;

// This device in the phone's place: it reads another device's QR session and pairs with it.
TEST(QrPairingInitiator, PairsBothSidesWithTheCodesKeyAndOnlyWithAnOpenSession)
{
    Installation ia, ib;
    Stack a(ia, 21);
    Stack b(ib, 22);
    const QString key = b.crypto.generateSessionKey();
    b.handshakes->registerPending(PendingPairing{QStringLiteral("c0ffee01"), key});

    // A session the other side never opened pairs nothing and stores nothing.
    const DevicePtr refused = runTask(a.handshakes->pairWithQr(b.asDiscovered(), kTestPort, QStringLiteral("deadbeef"), key));
    EXPECT_FALSE(refused);
    EXPECT_TRUE(a.repository->pairedDevices().isEmpty());
    EXPECT_TRUE(b.repository->pairedDevices().isEmpty());

    const DevicePtr device = runTask(a.handshakes->pairWithQr(b.asDiscovered(), kTestPort, QStringLiteral("c0ffee01"), key));
    ASSERT_TRUE(device);
    EXPECT_EQ(device->deviceId, b.id());
    EXPECT_EQ(device->deviceName, QStringLiteral("Desk-22"));
    EXPECT_EQ(device->sessionKey, key);
    ASSERT_TRUE(runUntil([&] { return b.connection->isConnected(a.id()) && b.repository->get(a.id()); }));
    EXPECT_TRUE(a.connection->isConnected(b.id()));
    ASSERT_TRUE(runUntil([&] { return bool(a.repository->get(b.id())); }));
    EXPECT_EQ(b.repository->get(a.id())->sessionKey, key);
    EXPECT_EQ(b.repository->get(a.id())->deviceName, QStringLiteral("Desk-21"));
    EXPECT_FALSE(b.handshakes->unregisterPending(QStringLiteral("c0ffee01"))); // used up
}
