// The paired-device registry and its feed, driven through real pairings.

#include "stack.h"

#include "features/pairing/domain/paired_device_feed.h"
#include "shared/services/box.h"

#include <gtest/gtest.h>

using namespace orvanta;
using namespace orvanta::test;
using namespace std::chrono_literals;

namespace {

// A phone pairs with `b` through a QR session; returns once `b` has registered it.
void qrPair(Stack &b, const QString &phoneId, const QString &sessionId, const char *name, int from)
{
    // The phone's hello names this session, so a pending pairing with its key must be registered
    // before the phone connects.
    const QString key = b.crypto.generateSessionKey();
    b.handshakes->registerPending(PendingPairing{sessionId, key});
    // Each pairing comes from its own test address, so the second pairing can be checked to have
    // replaced the stored address.
    RawPeer phone(testAddress(from), b.address());
    auto hello = helloObject(phoneId, "pair");
    hello["sessionId"] = json::str(sessionId);
    hello["deviceName"] = name;
    phone.send(hello);
    // The first sealed reply must open with the session key, which shows `b` took the pairing's
    // key.
    ASSERT_TRUE(phone.nextSealed(key));
    // The record is saved after the link is registered, so the wait requires both the stored key
    // and a live connection.
    ASSERT_TRUE(runUntil([&] {
        auto d = b.repository->get(phoneId);
        return d && d->sessionKey == key && b.connection->isConnected(phoneId);
    }));
}

// Both tests pair this one id, so a second pairing reaches the same record.
const QString kPhone = QStringLiteral("7f3e2d1c-0b9a-4876-a5e4-d3c2b1a09f8e");

} // namespace

TEST(PairingRepository, PairingTwiceKeepsOneRecordWithTheSecondPairing)
{
    Installation ib;
    Stack b(ib, 3);
    int writes = 0;
    // Counts the device box's change signals, one for each save.
    QObject::connect(&b.db->deviceBox(), &Box::changed, [&] { ++writes; });
    // A second wiring must still leave exactly one write per pairing.
    b.repository->wireConnectionService(); // a second wiring must not save twice
    PairedDeviceFeed feed(*b.db);
    QList<QList<DevicePtr>> published;
    // Keeps each list the feed publishes, in order.
    QObject::connect(&feed, &PairedDeviceFeed::devicesChanged, [&](const QList<DevicePtr> &l) { published.append(l); });
    EXPECT_TRUE(feed.devices().isEmpty());

    qrPair(b, kPhone, QStringLiteral("00000001"), "First", 9);
    EXPECT_EQ(writes, 1);
    ASSERT_EQ(published.size(), 1);
    ASSERT_EQ(published[0].size(), 1);
    EXPECT_EQ(published[0][0]->deviceName, QStringLiteral("First"));

    qrPair(b, kPhone, QStringLiteral("00000002"), "Second", 10);
    // Pairing the same id again adds one write but no second record.
    EXPECT_EQ(writes, 2);
    const QList<DevicePtr> devices = b.repository->pairedDevices();
    ASSERT_EQ(devices.size(), 1);
    EXPECT_EQ(devices[0]->deviceName, QStringLiteral("Second"));
    EXPECT_EQ(devices[0]->address, testAddress(10));
    EXPECT_EQ(feed.devices().size(), 1);
    // One shared record: a change through one reader is seen by every other.
    b.repository->get(kPhone)->address = QStringLiteral("10.1.1.1");
    EXPECT_EQ(b.repository->pairedDevices()[0]->address, QStringLiteral("10.1.1.1"));
}

TEST(PairingRepository, RenameAndRemoveAndTheirNoOps)
{
    Installation ib;
    auto b = std::make_unique<Stack>(ib, 3);
    qrPair(*b, kPhone, QStringLiteral("0000000a"), "Phone", 9);
    // Rename and remove on an unknown id change nothing, so the list still holds one device.
    runTask(b->repository->rename(QStringLiteral("nobody"), QStringLiteral("x")));
    runTask(b->repository->remove(QStringLiteral("nobody")));
    EXPECT_EQ(b->repository->pairedDevices().size(), 1);

    // The name is stored as given, surrounding spaces included.
    runTask(b->repository->rename(kPhone, QStringLiteral("  Kitchen tablet ")));
    b.reset();
    // A new stack over the same installation reloads the records from disk.
    b = std::make_unique<Stack>(ib, 3); // the rename reached the disk
    EXPECT_EQ(b->repository->get(kPhone)->deviceName, QStringLiteral("  Kitchen tablet "));

    PairedDeviceFeed feed(*b->db);
    EXPECT_EQ(feed.devices().size(), 1);
    // The device is not connected here, and `remove` still deletes its record.
    runTask(b->repository->remove(kPhone)); // not connected: the record still goes
    EXPECT_TRUE(b->repository->pairedDevices().isEmpty());
    EXPECT_TRUE(feed.devices().isEmpty());
}

TEST(DeviceLabel, NamesakesAreToldApartByAddressOrId)
{
    const auto device = [](const char *id, const char *name, const char *address) {
        auto d = std::make_shared<Device>();
        d->deviceId = QString::fromLatin1(id);
        d->deviceName = QString::fromUtf8(name);
        d->address = QString::fromLatin1(address);
        return d;
    };
    const DevicePtr a = device("aaaaaaaa-1", "vm", "10.0.0.2");
    const DevicePtr b = device("bbbbbbbb-2", "vm", "10.0.0.3");
    const DevicePtr c = device("cccccccc-3", "vm", "10.0.0.3");
    const DevicePtr d = device("dddddddd-4", "laptop", "10.0.0.3");
    // A name that no other device shares is shown alone.
    EXPECT_EQ(deviceLabel(*d, {a, b, c, d}), QStringLiteral("laptop"));
    EXPECT_EQ(deviceLabel(*a, {a, d}), QStringLiteral("vm"));
    // Same name but different addresses: the address is added in fullwidth parentheses.
    EXPECT_EQ(deviceLabel(*a, {a, b}), QStringLiteral("vm（10.0.0.2）"));
    // Same name and same address: the leading part of the id is added instead.
    EXPECT_EQ(deviceLabel(*b, {a, b, c}), QStringLiteral("vm（bbbbbbbb）"));
}
