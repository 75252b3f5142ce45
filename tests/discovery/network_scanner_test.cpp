#include "features/pairing/data/network_scanner.h"
#include "shared/platform/mdns_announcer.h"
#include "shared/platform/mdns_dns_sd.h"
#include "shared/services/device_identity.h"
#include "shared/services/local_db_service.h"
#include "support/fake_computer_name.h"
#include "support/fake_secret_store.h"
#include "shared/platform/platform_word.h"
#include "shared/services/json.h"
#include "support/event_loop.h"
#include "support/fake_dns_sd.h"
#include "support/fake_network_interfaces.h"
#include "support/log_capture.h"

#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <gtest/gtest.h>

using namespace orvanta;
using namespace std::chrono_literals;

namespace {

const QString kOwnId = QStringLiteral("11111111-2222-4333-8444-555555555555");
const QString kPeerId = QStringLiteral("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
// Addresses of their own inside 127.0.0.0/8, so that nothing else on the machine is in the way.
const QHostAddress kScannerAddress(QStringLiteral("127.41.234.2"));
const QHostAddress kPeerAddress(QStringLiteral("127.41.234.3"));

quint16 freePort(const QHostAddress &address)
{
    QUdpSocket probe;
    probe.bind(address, 0);
    return probe.localPort();
}

std::unique_ptr<QUdpSocket> boundSocket(const QHostAddress &address, quint16 port = 0)
{
    auto s = std::make_unique<QUdpSocket>();
    EXPECT_TRUE(s->bind(address, port)) << s->errorString().toStdString();
    return s;
}

QStringList idsOf(const QList<DiscoveredDevice> &list)
{
    QStringList ids;
    for (const DiscoveredDevice &d : list)
        ids.append(d.deviceId);
    return ids;
}

QList<QNetworkDatagram> receiveAll(QUdpSocket &socket)
{
    QList<QNetworkDatagram> all;
    while (socket.hasPendingDatagrams())
        all.append(socket.receiveDatagram());
    return all;
}

class NetworkScannerTest : public ::testing::Test {
protected:
    NetworkScannerTest()
    {
        peer = boundSocket(kPeerAddress);
        options.bindAddress = kScannerAddress;
        options.port = freePort(kScannerAddress);
        options.remotePort = peer->localPort();
        options.sweepDelay = 1h; // tests start sweeps themselves unless they say otherwise
        options.cleanupInterval = 1h;
        options.sweepPace = 1ms;
        options.resolveTimeout = 1h;
        options.publishInterval = 0ms; // every change at once, unless a test looks at the pacing
        options.clock = [this] { return now; };
        interfaces.list = {test::FakeNetworkInterfaces::iface(QStringLiteral("lo"), {QStringLiteral("127.0.0.1")}, true),
                           test::FakeNetworkInterfaces::iface(QStringLiteral("test0"), {QStringLiteral("127.41.235.9")})};
    }

    ~NetworkScannerTest() override
    {
        if (scanner)
            test::runTask(scanner->dispose());
    }

    void start()
    {
        scanner = std::make_unique<NetworkScanner>(ScannerIdentity{[this] { return ownId; }, [this] { return ownName; }},
                                                   interfaces, dnsSd, options);
        QObject::connect(scanner.get(), &NetworkScanner::devices, [this](const QList<DiscoveredDevice> &l) {
            published.append(l);
        });
        scanner->onDeviceSeen = [this](const QString &id, const QString &address) { seen.append(id + '@' + address); };
        test::runTask(scanner->start());
    }

    // Sends `bytes` from `from` to the scanner.
    void sendToScanner(QUdpSocket &from, const QByteArray &bytes)
    {
        from.writeDatagram(bytes, kScannerAddress, options.port);
    }

    static QByteArray datagram(const char *type, const QString &id, const QString &name = QStringLiteral("Pixel"),
                               const QString &platform = QStringLiteral("android"))
    {
        boost::json::object o;
        o["type"] = type;
        o["deviceId"] = json::str(id);
        o["deviceName"] = json::str(name);
        o["platform"] = json::str(platform);
        o["version"] = "1.0.0";
        return json::serialize(o);
    }

    QByteArray expectedOwn(const char *type) const
    {
        return QByteArray("{\"type\":\"") + type + "\",\"deviceId\":\"" + ownId.toUtf8() + "\",\"deviceName\":\""
            + ownName.toUtf8() + "\",\"platform\":\"" + kPlatformWord + "\",\"version\":\"1.0.0\"}";
    }

    void emitResolved(const QString &instance, const QString &id, const QString &address)
    {
        dnsSd.browser->resolved(test::FakeDnsSd::service(
            instance, {{"id", id}, {"nm", "Mac"}, {"pl", "macos"}, {"v", "1.0.0"}}, {address}));
    }

    QString ownId = kOwnId;
    QString ownName = QStringLiteral("Desk");
    QDateTime now = QDateTime(QDate(2026, 12, 15), QTime(12, 0));
    NetworkScannerOptions options;
    test::FakeNetworkInterfaces interfaces;
    test::FakeDnsSd dnsSd;
    std::unique_ptr<QUdpSocket> peer;
    std::unique_ptr<NetworkScanner> scanner;
    QList<QList<DiscoveredDevice>> published;
    QStringList seen;
};

struct DatagramCase {
    const char *name;
    QByteArray bytes;
    bool recorded;
    const char *deviceName = "";
    const char *platform = "";
    bool replied = false;
};

TEST_F(NetworkScannerTest, HandlesEachKindOfDatagram)
{
    const QByteArray peerId = kPeerId.toUtf8();
    const std::string cutName(size_t(wire::kMaxDeviceNameChars), 'n');
    const std::string cutPlatform(size_t(wire::kMaxPlatformChars), 'p');
    const std::vector<DatagramCase> cases = {
        {"discover", datagram("DISCOVER", kPeerId), true, "Pixel", "android", true},
        {"response", datagram("DISCOVER_RESPONSE", kPeerId), true, "Pixel", "android", false},
        {"response without name and platform",
         "{\"type\":\"DISCOVER_RESPONSE\",\"deviceId\":\"" + peerId + "\"}", true, "Unknown", "unknown", false},
        {"extra members and a non-string version",
         "{\"type\":\"DISCOVER\",\"deviceId\":\"" + peerId + "\",\"version\":3,\"x\":[1]}", true, "Unknown",
         "unknown", true},
        {"own id", datagram("DISCOVER", kOwnId), false},
        {"unknown type", datagram("HELLO", kPeerId), false},
        {"no type", "{\"deviceId\":\"" + peerId + "\"}", false},
        {"no deviceId", "{\"type\":\"DISCOVER\",\"deviceName\":\"x\"}", false},
        {"JSON array", "[{\"type\":\"DISCOVER\",\"deviceId\":\"" + peerId + "\"}]", false},
        {"JSON string", "\"DISCOVER\"", false},
        {"deviceId a number", "{\"type\":\"DISCOVER\",\"deviceId\":42}", false},
        {"type a number", "{\"type\":1,\"deviceId\":\"" + peerId + "\"}", false},
        {"deviceName null", "{\"type\":\"DISCOVER\",\"deviceId\":\"" + peerId + "\",\"deviceName\":null}", false},
        {"platform an object", "{\"type\":\"DISCOVER\",\"deviceId\":\"" + peerId + "\",\"platform\":{}}", false},
        {"binary garbage", QByteArray("\xff\xfe\x00\x01\x80{", 6), false},
        {"invalid UTF-8 in a string", "{\"type\":\"DISCOVER\",\"deviceId\":\"\xc3\x28\"}", false},
        {"truncated JSON", datagram("DISCOVER", kPeerId).left(30), false},
        {"empty", QByteArray(), false},
        // Bounds: a long name or platform word is cut, a long id or datagram refused.
        {"long name and platform",
         datagram("DISCOVER", kPeerId, QString(wire::kMaxDeviceNameChars + 50, QLatin1Char('n')),
                  QString(wire::kMaxPlatformChars + 5, QLatin1Char('p'))),
         true, cutName.c_str(), cutPlatform.c_str(), true},
        {"id over the bound", datagram("DISCOVER", QString(wire::kMaxDeviceIdChars + 1, QLatin1Char('i'))), false},
        {"datagram over the bound", datagram("DISCOVER", kPeerId, QString(wire::kMaxDatagramBytes, QLatin1Char('n'))),
         false},
    };
    start();
    auto other = boundSocket(kPeerAddress); // a source port that is not the reply port
    for (const DatagramCase &c : cases) {
        SCOPED_TRACE(c.name);
        published.clear();
        seen.clear();
        receiveAll(*peer);
        sendToScanner(*other, c.bytes);
        // A marker datagram that is always recorded shows the case before it has been handled.
        sendToScanner(*other, datagram("DISCOVER_RESPONSE", QStringLiteral("marker")));
        ASSERT_TRUE(test::runUntil([&] { return seen.contains("marker@" + kPeerAddress.toString()); }, 5s));
        if (c.recorded) {
            ASSERT_EQ(seen.size(), 2);
            EXPECT_EQ(seen.first(), kPeerId + '@' + kPeerAddress.toString());
            const DiscoveredDevice d = published.first().first();
            EXPECT_EQ(d.deviceId, kPeerId);
            EXPECT_EQ(d.deviceName, QString::fromUtf8(c.deviceName));
            EXPECT_EQ(d.platform, QString::fromUtf8(c.platform));
            EXPECT_EQ(d.address, kPeerAddress.toString());
            EXPECT_EQ(d.lastSeen, now);
        } else {
            EXPECT_EQ(seen.size(), 1);
        }
        test::runFor(20ms);
        const auto replies = receiveAll(*peer);
        if (c.replied) {
            ASSERT_EQ(replies.size(), 1);
            EXPECT_EQ(replies.first().data(), expectedOwn("DISCOVER_RESPONSE"));
            EXPECT_EQ(replies.first().senderAddress(), kScannerAddress);
        } else {
            EXPECT_TRUE(replies.isEmpty());
        }
        EXPECT_EQ(receiveAll(*other).size(), 0); // never to the sender's source port
    }
    // One entry per id, in order of first insertion, replaced in place.
    QStringList ids;
    for (const DiscoveredDevice &d : scanner->current())
        ids.append(d.deviceId);
    EXPECT_EQ(ids, (QStringList{kPeerId, "marker"}));
}

TEST_F(NetworkScannerTest, RenameReachesRepliesAndSweepsButNotTheAnnouncement)
{
    start();
    ASSERT_TRUE(dnsSd.announcer);
    const DnsSdServiceDescription announced = dnsSd.lastDescription;
    EXPECT_EQ(announced.type, "_orvanta._udp");
    EXPECT_EQ(announced.instanceName, kOwnId);
    EXPECT_EQ(announced.port, 41235);
    EXPECT_EQ(announced.txt, (DnsSdTxt{{"id", kOwnId}, {"nm", "Desk"}, {"pl", platformWord()}, {"v", "1.0.0"}}));

    ownName = QStringLiteral("Renamed");
    sendToScanner(*peer, datagram("DISCOVER", kPeerId));
    ASSERT_TRUE(test::runUntil([&] { return peer->hasPendingDatagrams(); }, 5s));
    EXPECT_EQ(peer->receiveDatagram().data(), expectedOwn("DISCOVER_RESPONSE"));
    EXPECT_TRUE(expectedOwn("DISCOVER_RESPONSE").contains("Renamed"));
    EXPECT_EQ(dnsSd.lastDescription.txt, announced.txt);
}

TEST_F(NetworkScannerTest, ReadsTheDeviceIdentityAtEachAnnouncement)
{
    QTemporaryDir folder;
    test::FakeSecretStore secrets;
    test::FakeComputerName computer(QStringLiteral("書斎のPC"));
    LocalDbService db({folder.path(), &secrets});
    DeviceIdentity identity(db, computer);
    test::runTask(db.init());
    test::runTask(identity.init());
    NetworkScanner real(identity, interfaces, dnsSd, options);
    test::runTask(real.start());
    EXPECT_EQ(dnsSd.lastDescription.instanceName, identity.deviceId());
    EXPECT_EQ(dnsSd.lastDescription.txt[1], (std::pair<QString, QString>("nm", "書斎のPC")));

    test::runTask(identity.setName(QStringLiteral("居間")));
    sendToScanner(*peer, datagram("DISCOVER", kPeerId));
    ASSERT_TRUE(test::runUntil([&] { return peer->hasPendingDatagrams(); }, 5s));
    const auto reply = json::parseObject(peer->receiveDatagram().data());
    ASSERT_TRUE(reply);
    EXPECT_EQ(json::text(*reply, "deviceId"), identity.deviceId());
    EXPECT_EQ(json::text(*reply, "deviceName"), QStringLiteral("居間"));
    test::runTask(real.dispose());
}

TEST(NetworkScannerTxt, LongValuesAreCutAtCharactersTo511Bytes)
{
    const QString longName = QString(300, QChar(0x3042)); // 3 bytes each in UTF-8
    const DnsSdTxt txt = NetworkScanner::txtAttributes(QStringLiteral("id-1"), longName);
    ASSERT_EQ(txt.size(), 4);
    EXPECT_EQ(txt[1].first, "nm");
    // "nm=" + 169 * 3 bytes = 510 bytes; one more character would be 513.
    EXPECT_EQ(txt[1].second, QString(169, QChar(0x3042)));
    const QString emoji = QString(200, QChar(0x61)) + QString::fromUtf8("\xf0\x9f\x98\x80").repeated(100);
    const QString cut = NetworkScanner::txtAttributes("x", emoji)[1].second;
    EXPECT_LE(QString("nm=" + cut).toUtf8().size(), 511);
    EXPECT_TRUE(cut.back().isLowSurrogate()); // never half a surrogate pair
    EXPECT_EQ(QString("nm=" + cut).toUtf8().size(), 3 + 200 + 77 * 4);
}

class SweepTest : public NetworkScannerTest {
protected:
    SweepTest()
    {
        // The sweep goes to 127.41.235.1-254 (all loopback); one socket on the wildcard address
        // and a port of its own sees every datagram and its destination.
        sink = boundSocket(QHostAddress::AnyIPv4);
        options.remotePort = sink->localPort();
    }

    QList<int> hosts()
    {
        QList<int> h;
        for (const QNetworkDatagram &d : receiveAll(*sink)) {
            const QString dest = d.destinationAddress().toString();
            EXPECT_TRUE(dest.startsWith("127.41.235.")) << dest.toStdString();
            EXPECT_EQ(d.data(), sweepBytes);
            h.append(dest.section('.', 3).toInt());
        }
        return h;
    }

    QList<int> runSweepToEnd()
    {
        QList<int> all;
        test::runUntil([&] {
            all += hosts();
            return !all.isEmpty() && all.last() == 254;
        }, 10s);
        test::runFor(30ms);
        all += hosts();
        return all;
    }

    std::unique_ptr<QUdpSocket> sink;
    QByteArray sweepBytes;
};

QList<int> range(int from, int to)
{
    QList<int> r;
    for (int i = from; i <= to; ++i)
        r.append(i);
    return r;
}

TEST_F(SweepTest, SendsToHosts1To254InOrderAndRestartsFromTheFirst)
{
    start();
    sweepBytes = expectedOwn("DISCOVER");
    scanner->triggerDiscover();
    QList<int> first;
    ASSERT_TRUE(test::runUntil([&] {
        first += hosts();
        return first.size() >= 60;
    }));
    ownName = QStringLiteral("Renamed"); // the running sweep keeps its bytes
    scanner->triggerDiscover();
    first += hosts();
    ASSERT_GE(first.size(), 60);
    EXPECT_EQ(first, range(1, first.size()));
    sweepBytes = expectedOwn("DISCOVER");
    EXPECT_EQ(runSweepToEnd(), range(1, 254));
}

TEST_F(SweepTest, StartsAfterTheDelayAndSkipsLoopbackAndLinkLocal)
{
    interfaces.list.prepend(test::FakeNetworkInterfaces::iface("ll0", {"169.254.7.7"}));
    interfaces.list.last().ipv4Addresses.append(QHostAddress("127.41.236.1")); // second address: not used
    options.sweepDelay = 30ms;
    start();
    sweepBytes = expectedOwn("DISCOVER");
    EXPECT_EQ(runSweepToEnd(), range(1, 254));
}

TEST_F(SweepTest, ResolvedPeerSuppressesTheSweepUntilStop)
{
    options.sweepDelay = 40ms;
    start();
    emitResolved("peer", kPeerId, "127.41.234.3");
    ASSERT_EQ(scanner->current().size(), 1);
    EXPECT_EQ(scanner->current().first().deviceName, "Mac");
    EXPECT_EQ(scanner->current().first().platform, "macos");
    EXPECT_EQ(seen, QStringList{kPeerId + "@127.41.234.3"});
    test::runFor(120ms);
    scanner->triggerDiscover();
    test::runFor(60ms);
    EXPECT_TRUE(hosts().isEmpty());

    // stop clears the flag, the table and the mDNS services; start opens everything again.
    test::runTask(scanner->stop());
    EXPECT_TRUE(scanner->current().isEmpty());
    EXPECT_FALSE(dnsSd.announcer); // the old one is gone
    EXPECT_EQ(dnsSd.announcerStops, 1);
    test::runTask(scanner->start());
    EXPECT_EQ(dnsSd.announcerStarts, 2);
    ASSERT_TRUE(dnsSd.browser);
    EXPECT_TRUE(dnsSd.browser->running);
    sweepBytes = expectedOwn("DISCOVER");
    EXPECT_EQ(runSweepToEnd(), range(1, 254));
    sendToScanner(*peer, datagram("DISCOVER", kPeerId));
    ASSERT_TRUE(test::runUntil([&] { return scanner->current().size() == 1; }));
}

TEST_F(SweepTest, RoundQueriesAndSweepsAlsoAfterMdnsFoundAPeer)
{
    start();
    emitResolved("peer", kPeerId, "127.41.234.3");
    scanner->triggerDiscover(); // the foreground return keeps its rule: no sweep
    test::runFor(30ms);
    EXPECT_TRUE(hosts().isEmpty());
    EXPECT_EQ(dnsSd.browser->queryNowCalls, 0);

    scanner->startRound();
    EXPECT_EQ(dnsSd.browser->queryNowCalls, 1);
    sweepBytes = expectedOwn("DISCOVER");
    EXPECT_EQ(runSweepToEnd(), range(1, 254));
}

TEST_F(SweepTest, OwnResolvedServiceOrOneWithoutAddressDoesNotSuppress)
{
    options.sweepDelay = 30ms;
    start();
    emitResolved("self", kOwnId, "127.41.234.2");
    dnsSd.browser->resolved(test::FakeDnsSd::service("noaddr", {{"id", kPeerId}}));
    dnsSd.browser->resolved(test::FakeDnsSd::service("noid", {{"nm", "x"}}, {"127.0.0.9"}));
    EXPECT_TRUE(scanner->current().isEmpty());
    EXPECT_TRUE(published.isEmpty());
    sweepBytes = expectedOwn("DISCOVER");
    EXPECT_EQ(runSweepToEnd(), range(1, 254));
}

TEST_F(NetworkScannerTest, NoSweepWhenInterfacesFailOrHaveNoUsableAddress)
{
    test::LogCapture log;
    interfaces.failure = QStringLiteral("boom");
    start();
    scanner->triggerDiscover();
    EXPECT_TRUE(log.lines.contains(QString::fromUtf8("ローカルサブネットの取得に失敗しました: boom")));
    interfaces.failure.reset();
    interfaces.list = {test::FakeNetworkInterfaces::iface("lo", {"127.0.0.1"}, true),
                       test::FakeNetworkInterfaces::iface("ll", {"169.254.1.1"})};
    scanner->triggerDiscover();
    test::runFor(30ms);
    EXPECT_TRUE(receiveAll(*peer).isEmpty());
}

TEST_F(NetworkScannerTest, CleanupKeepsExactly15SecondsAndDropsOlder)
{
    options.cleanupInterval = 20ms;
    start();
    sendToScanner(*peer, datagram("DISCOVER_RESPONSE", kPeerId));
    ASSERT_TRUE(test::runUntil([&] { return scanner->current().size() == 1; }));
    const QDateTime heard = now;

    now = heard.addMSecs(15000);
    published.clear();
    ASSERT_TRUE(test::runUntil([&] { return published.size() >= 2; }));
    EXPECT_EQ(published.last().size(), 1); // the cleanup publishes even when it keeps everything

    now = heard.addMSecs(15001);
    published.clear();
    ASSERT_TRUE(test::runUntil([&] { return !published.isEmpty(); }));
    EXPECT_TRUE(published.first().isEmpty());
    EXPECT_TRUE(scanner->current().isEmpty());
}

TEST_F(NetworkScannerTest, MdnsPeerStaysListedWhileItsServiceLivesAndLeavesWithIt)
{
    options.cleanupInterval = 5ms;
    start();
    emitResolved("peer", kPeerId, "127.41.234.3");
    sendToScanner(*peer, datagram("DISCOVER_RESPONSE", QStringLiteral("udp-only")));
    ASSERT_TRUE(test::runUntil([&] { return scanner->current().size() == 2; }));

    // Ten minutes of fake time in steps of 10 s, each step seen by a cleanup: the announced peer
    // stays; the one heard once by datagram goes after 15 s.
    const QDateTime heard = now;
    for (int step = 1; step <= 60; ++step) {
        now = heard.addSecs(10 * step);
        published.clear();
        ASSERT_TRUE(test::runUntil([&] { return !published.isEmpty(); }));
        const QStringList ids = idsOf(published.last());
        ASSERT_TRUE(ids.contains(kPeerId)) << "after " << 10 * step << " s";
        ASSERT_EQ(ids.contains("udp-only"), step < 2) << "after " << 10 * step << " s";
    }
    EXPECT_EQ(scanner->current().first().lastSeen, heard); // kept, not re-recorded

    // The service is lost (its lost event need not carry the TXT): the entry goes at once, and
    // the 15 s rule applies again to what is heard of the device afterwards.
    published.clear();
    dnsSd.browser->lost(test::FakeDnsSd::service("peer"));
    ASSERT_FALSE(published.isEmpty());
    EXPECT_TRUE(published.first().isEmpty());
    sendToScanner(*peer, datagram("DISCOVER_RESPONSE", kPeerId));
    ASSERT_TRUE(test::runUntil([&] { return scanner->current().size() == 1; }));
    now = now.addSecs(16);
    ASSERT_TRUE(test::runUntil([&] { return scanner->current().isEmpty(); }));
}

TEST_F(NetworkScannerTest, ResolvesOneAtATimeAndTheTimeoutMovesTheQueueOn)
{
    options.resolveTimeout = 40ms;
    start();
    auto &browser = *dnsSd.browser;
    for (const char *name : {"a", "b", "c", "d"})
        browser.found(test::FakeDnsSd::service(name));
    EXPECT_EQ(browser.resolveRequests, QStringList{"a"});
    // Any resolved event settles the outstanding resolve, whatever service it is for.
    emitResolved("zzz", kPeerId, "127.41.234.3");
    EXPECT_EQ(browser.resolveRequests, (QStringList{"a", "b"}));
    emitResolved("b", "other", "127.41.234.4");
    EXPECT_EQ(browser.resolveRequests, (QStringList{"a", "b", "c"}));
    // c never resolves: after the time-out d is asked for.
    ASSERT_TRUE(test::runUntil([&] { return browser.resolveRequests.size() == 4; }, 2s));
    EXPECT_EQ(browser.resolveRequests.last(), "d");
    EXPECT_EQ(scanner->current().size(), 2);

    // A lost event removes its id and publishes; the hook is not called.
    seen.clear();
    published.clear();
    browser.lost(test::FakeDnsSd::service("b", {{"id", "other"}}));
    ASSERT_EQ(published.size(), 1);
    ASSERT_EQ(published.first().size(), 1);
    EXPECT_EQ(published.first().first().deviceId, kPeerId);
    EXPECT_TRUE(seen.isEmpty());
}

TEST_F(NetworkScannerTest, FailuresOfSocketAnnouncerAndBrowserAreContained)
{
    QUdpSocket holder; // takes the port without allowing reuse
    ASSERT_TRUE(holder.bind(kScannerAddress, options.port, QAbstractSocket::DontShareAddress));
    dnsSd.announcerFails = true;
    dnsSd.browserFails = true;
    options.sweepDelay = 20ms;
    test::LogCapture log;
    start();
    EXPECT_TRUE(log.contains(QString::fromUtf8("UDPレシーバーの起動に失敗しました: ")));
    EXPECT_TRUE(log.contains(QString::fromUtf8("mDNSアナウンスの開始に失敗しました: ")));
    EXPECT_TRUE(log.contains(QString::fromUtf8("mDNSブラウザの開始に失敗しました: ")));
    EXPECT_FALSE(dnsSd.announcer);
    EXPECT_FALSE(dnsSd.browser);
    // Without a socket the sweep sends nothing and stops after host 254.
    test::runFor(400ms);
    EXPECT_TRUE(receiveAll(*peer).isEmpty());
    // With neither announcer nor socket, start runs again.
    test::runTask(scanner->start());
    EXPECT_EQ(log.lines.size(), 6); // the three failures, once per start
}

TEST_F(NetworkScannerTest, DisposeEndsTheStream)
{
    start();
    bool closed = false;
    QObject::connect(scanner.get(), &NetworkScanner::devicesClosed, [&] { closed = true; });
    sendToScanner(*peer, datagram("DISCOVER_RESPONSE", kPeerId));
    ASSERT_TRUE(test::runUntil([&] { return scanner->current().size() == 1; }));
    published.clear();
    test::runTask(scanner->dispose());
    EXPECT_TRUE(closed);
    EXPECT_TRUE(published.isEmpty()); // stop publishes nothing
    EXPECT_TRUE(scanner->current().isEmpty());
    scanner.reset();
}

// The scanner over this project's mDNS browser and responder, multicast on the loopback interface
// on a port of its own (nothing leaves this host), with a peer announced beside it.
class ScannerOverMdnsTest : public ::testing::Test {
protected:
    ScannerOverMdnsTest()
    {
        interfaces.list = {test::FakeNetworkInterfaces::iface("lo", {"127.0.0.1"}, true,
                                                              QNetworkInterface::interfaceIndexFromName("lo"))};
        mdns.port = freePort(QHostAddress::AnyIPv4);
        mdns.hostLabel = QStringLiteral("scanner");
        mdns.probeDelayMax = 5ms;
        mdns.probeInterval = 10ms;
        mdns.announceInterval = 20ms;
        mdns.sharedAnswerDelayMin = 1ms;
        mdns.sharedAnswerDelayMax = 5ms;
        mdns.firstQueryInterval = 50ms;
        mdns.maxQueryInterval = 400ms;
        mdns.goodbyeGrace = 50ms;
        mdns.unansweredWindow = 300ms;
        options.bindAddress = kScannerAddress;
        options.port = freePort(kScannerAddress);
        options.sweepDelay = 1h; // only loopback: there is no subnet to sweep anyway
        options.cleanupInterval = 5ms;
        options.resolveTimeout = 1s;
        options.clock = [this] { return now; };
    }

    ~ScannerOverMdnsTest() override
    {
        if (scanner)
            test::runTask(scanner->dispose());
    }

    void start()
    {
        dnsSd = std::make_unique<MdnsDnsSd>(interfaces, mdns);
        scanner = std::make_unique<NetworkScanner>(
            ScannerIdentity{[] { return kOwnId; }, [] { return QStringLiteral("Desk"); }}, interfaces, *dnsSd, options);
        scanner->onDeviceSeen = [this](const QString &id, const QString &) { seen.append(id); };
        test::runTask(scanner->start());
    }

    // A peer's responder; destroying it without stop() is a peer that vanished without goodbyes.
    std::unique_ptr<MdnsAnnouncer> announcePeer(const QString &id)
    {
        MdnsOptions own = mdns;
        own.hostLabel = QStringLiteral("host-") + id;
        auto announcer = std::make_unique<MdnsAnnouncer>(
            interfaces, own,
            DnsSdServiceDescription{QStringLiteral("_orvanta._udp"), id, 41235,
                                    NetworkScanner::txtAttributes(id, QStringLiteral("Peer ") + id)});
        test::runTask(announcer->start());
        return announcer;
    }

    bool listed(const QString &id) const { return idsOf(scanner->current()).contains(id); }

    // Announces the peer again and answers whether the scanner lists it, and tells that it saw
    // it, within 3 s of its first announcement.
    bool returnsPromptly(std::unique_ptr<MdnsAnnouncer> &peer, const QString &id)
    {
        seen.clear();
        peer = announcePeer(id);
        if (!test::runUntil([&] { return peer->isAnnounced(); }, 5s))
            return false;
        return test::runUntil([&] { return listed(id) && seen.contains(id); }, 3s);
    }

    test::FakeNetworkInterfaces interfaces;
    MdnsOptions mdns;
    NetworkScannerOptions options;
    QDateTime now = QDateTime(QDate(2026, 12, 15), QTime(12, 0));
    std::unique_ptr<MdnsDnsSd> dnsSd;
    std::unique_ptr<NetworkScanner> scanner;
    QStringList seen;
};

TEST_F(ScannerOverMdnsTest, PeerStaysListedWhileItAnswersGoesWhenItFallsSilentAndReturnsPromptly)
{
    mdns.ttlUnit = 5ms; // address and SRV records (TTL 120) last 600 ms, PTR and TXT (4500) 22 s
    start();
    auto peer = announcePeer(kPeerId);
    ASSERT_TRUE(test::runUntil([&] { return listed(kPeerId); }, 5s));

    // Ten minutes on the scanner's clock while the peer's records go through several lives of
    // its SRV, refreshed by the queries that the peer answers.
    const QDateTime first = now;
    for (int step = 1; step <= 40; ++step) {
        now = first.addSecs(15 * step);
        test::runFor(40ms);
        ASSERT_TRUE(listed(kPeerId)) << "after " << 15 * step << " s";
    }

    // Gone without goodbyes: its SRV is not refreshed any more and the entry goes with it, long
    // before the PTR's own TTL.
    peer.reset();
    ASSERT_TRUE(test::runUntil([&] { return !listed(kPeerId); }, 5s));
    // The restarted peer announces itself and is listed again.
    EXPECT_TRUE(returnsPromptly(peer, kPeerId));
    test::runTask(peer->stop());
}

TEST_F(ScannerOverMdnsTest, RoundDropsAPeerThatFellSilentAndKeepsOneThatAnswers)
{
    const QString otherId = QStringLiteral("cccccccc-dddd-4eee-8fff-000000000000");
    start();
    auto leaving = announcePeer(kPeerId);
    auto staying = announcePeer(otherId);
    ASSERT_TRUE(test::runUntil([&] { return listed(kPeerId) && listed(otherId); }, 5s));

    leaving.reset(); // no goodbyes; its records' TTLs are long
    test::runFor(200ms);
    now = now.addSecs(60);
    test::runFor(50ms);
    EXPECT_TRUE(listed(kPeerId)); // nothing has asked for it yet

    // A round asks everyone; the silent peer goes once the window for its answer has passed.
    scanner->startRound();
    ASSERT_TRUE(test::runUntil([&] { return !listed(kPeerId); }, 5s));
    test::runFor(mdns.unansweredWindow * 2);
    EXPECT_TRUE(listed(otherId));

    EXPECT_TRUE(returnsPromptly(leaving, kPeerId));
    test::runTask(leaving->stop());
    test::runTask(staying->stop());
}

} // namespace

// A flood of new ids: the table keeps the newest maxDevices in arrival order, and the screens
// get the first change at once and the rest together at the end of the interval (here never
// within the test), not one list per datagram.
TEST_F(NetworkScannerTest, TableIsBoundedAndPublicationsCoalesced)
{
    options.maxDevices = 3;
    options.publishInterval = 1h;
    start();
    auto other = boundSocket(kPeerAddress);
    for (int i = 0; i < 10; ++i)
        sendToScanner(*other, datagram("DISCOVER_RESPONSE", QStringLiteral("id-%1").arg(i)));
    ASSERT_TRUE(test::runUntil([&] { return seen.size() == 10; }));
    EXPECT_EQ(idsOf(scanner->current()), (QStringList{"id-7", "id-8", "id-9"}));
    ASSERT_EQ(published.size(), 1);
    EXPECT_EQ(idsOf(published.first()), QStringList{"id-0"});
}
