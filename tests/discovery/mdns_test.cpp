/*
 * Runs the mDNS announcer, browser and socket against each other over multicast on a loopback-only
 * fake interface list. The tests cover discovery, resolution and loss, legacy unicast replies,
 * known-answer suppression, conflict renaming, malformed packets, query backoff, TTL refresh and
 * expiry, burst reading, and cache bounds. MdnsLoopbackTest shrinks the protocol delays in
 * MdnsOptions so each exchange finishes in milliseconds, and the tests drive the event loop with
 * runUntil or runFor. Observer is a second MdnsSocket on the same port that records responses and
 * injects hand-made messages in place of other hosts.
 */
#include "shared/platform/mdns_announcer.h"
#include "shared/platform/mdns_browser.h"
#include "shared/platform/mdns_dns_sd.h"
#include "shared/platform/mdns_socket.h"
#include "support/event_loop.h"
#include "support/fake_network_interfaces.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QUdpSocket>

#include <gtest/gtest.h>

using namespace orvanta;
using namespace std::chrono_literals;

namespace {

// Multicast on the loopback interface only, on a port of its own: nothing leaves this host and
// the system's responder on 5353 is not disturbed.
class MdnsLoopbackTest : public ::testing::Test {
protected:
    MdnsLoopbackTest()
    {
        interfaces.list = {loopback("127.0.0.1")};
        // Binding to port 0 lets the system pick a free port; it is released and then shared by
        // every socket in the fixture.
        QUdpSocket probe;
        probe.bind(QHostAddress::AnyIPv4, 0);
        options.port = probe.localPort();
        probe.close();
        options.hostLabel = QStringLiteral("testhost");
        // Probe, announce, answer-delay and query timings are cut to milliseconds, so a full
        // probe-and-announce cycle fits well inside the 5 s waits below.
        options.probeDelayMax = 5ms;
        options.probeInterval = 10ms;
        options.probeConflictWait = 30ms;
        options.announceInterval = 20ms;
        options.sharedAnswerDelayMin = 1ms;
        options.sharedAnswerDelayMax = 5ms;
        options.firstQueryInterval = 50ms;
        options.maxQueryInterval = 200ms;
        options.goodbyeGrace = 50ms;
        options.resolveGiveUp = 2s;
    }

    static NetworkInterfaceInfo loopback(const QString &address)
    {
        // The fake entry carries the host's real index for "lo", so it matches the interface the
        // sockets actually use.
        auto info = test::FakeNetworkInterfaces::iface("lo", {address}, true,
                                                       QNetworkInterface::interfaceIndexFromName("lo"));
        return info;
    }

    DnsSdServiceDescription service(const QString &instance = QStringLiteral("dev-1")) const
    {
        // The TXT values include non-ASCII text, which must come back unchanged through encoding
        // and the browser's parsing.
        return {QStringLiteral("_orvanta._udp"), instance, 41235,
                {{"id", instance}, {"nm", QString::fromUtf8("机の上")}, {"pl", "linux"}, {"v", "1.0.0"}}};
    }

    test::FakeNetworkInterfaces interfaces;
    MdnsOptions options;
};

TEST_F(MdnsLoopbackTest, BrowserFindsResolvesAndLosesAnAnnouncedService)
{
    MdnsAnnouncer announcer(interfaces, options, service());
    MdnsBrowser browser(interfaces, options, QStringLiteral("_orvanta._udp"));
    QList<DnsSdService> found, resolved, lost;
    // Resolving from inside found starts resolution as soon as the instance appears; found must
    // still fire only once, though the service is heard repeatedly.
    QObject::connect(&browser, &DnsSdBrowser::found, [&](const DnsSdService &s) {
        found.append(s);
        browser.resolve(s);
    });
    QObject::connect(&browser, &DnsSdBrowser::resolved, [&](const DnsSdService &s) { resolved.append(s); });
    QObject::connect(&browser, &DnsSdBrowser::lost, [&](const DnsSdService &s) { lost.append(s); });
    test::runTask(browser.start());
    test::runTask(announcer.start());
    ASSERT_TRUE(test::runUntil([&] { return !resolved.isEmpty(); }, 5s));
    EXPECT_EQ(found.size(), 1);
    EXPECT_EQ(found.first().instanceName, "dev-1");
    const DnsSdService s = resolved.first();
    EXPECT_EQ(s.instanceName, "dev-1");
    EXPECT_EQ(s.hostName, "testhost.local");
    EXPECT_EQ(s.port, 41235);
    EXPECT_EQ(s.addresses, QList<QHostAddress>{QHostAddress("127.0.0.1")});
    EXPECT_EQ(s.txt, service().txt);

    // After the stop, lost must arrive within 5 s and still carry the TXT the browser saw earlier.
    test::runTask(announcer.stop());
    ASSERT_TRUE(test::runUntil([&] { return !lost.isEmpty(); }, 5s));
    EXPECT_EQ(lost.first().instanceName, "dev-1");
    EXPECT_EQ(lost.first().txtValue("id"), "dev-1");
    test::runTask(browser.stop());
}


// Collects every mDNS message seen on the test port (a second socket sharing the port).
struct Observer {
    // The socket opens on the fixture's port beside the responder and browser, so it sees the same
    // multicast traffic they do.
    explicit Observer(test::FakeNetworkInterfaces &interfaces, const MdnsOptions &options) : socket(interfaces, options)
    {
        socket.open();
        // Only responses are kept, so sawAnswer ignores queries sent by the browser or any other
        // socket.
        QObject::connect(&socket, &MdnsSocket::received, [this](const dns::Message &m, const QHostAddress &, quint16, int) {
            if (m.isResponse())
                responses.append(m);
        });
    }
    void send(const dns::Message &m)
    {
        // The callback supplies the message per interface; returning the same one sends it
        // unchanged on every listed interface, here only loopback.
        socket.multicast([&](const NetworkInterfaceInfo &) { return std::optional<dns::Message>(m); });
    }
    bool sawAnswer(quint16 type, const QString &name) const
    {
        for (const dns::Message &m : responses) {
            // Only the answer section is searched, so a name that appears only among additionals
            // does not count.
            for (const dns::Record &r : m.answers) {
                if (r.type == type && dns::sameName(r.name, dns::nameFromText(name)))
                    return true;
            }
        }
        return false;
    }
    MdnsSocket socket;
    QList<dns::Message> responses;
};

dns::Message ptrQuery(const QList<dns::Record> &knownAnswers = {})
{
    dns::Message q;
    q.questions = {dns::Question{dns::nameFromText("_orvanta._udp.local"), dns::kTypePtr, dns::kClassIn, false}};
    // Known answers travel in the query's answer section, where a responder reads which records
    // the asker already holds.
    q.answers = knownAnswers;
    return q;
}

bool waitAnnounced(MdnsAnnouncer &announcer)
{
    return test::runUntil([&] { return announcer.isAnnounced(); }, 5s);
}

TEST_F(MdnsLoopbackTest, AnswersLegacyUnicastQueriesWithEchoedIdAndShortTtls)
{
    MdnsAnnouncer announcer(interfaces, options, service());
    test::runTask(announcer.start());
    ASSERT_TRUE(waitAnnounced(announcer));
    QUdpSocket resolver;
    ASSERT_TRUE(resolver.bind(QHostAddress("127.0.0.1"), 0));
    dns::Message q = ptrQuery();
    q.id = 0x1234;
    // The query comes from an ephemeral port rather than the mDNS port, which makes it a legacy
    // unicast query answered straight back to this socket.
    resolver.writeDatagram(q.encode(), QHostAddress("127.0.0.1"), options.port);
    ASSERT_TRUE(test::runUntil([&] { return resolver.hasPendingDatagrams(); }, 5s));
    const auto reply = dns::Message::parse(resolver.receiveDatagram().data());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->id, 0x1234);
    EXPECT_TRUE(reply->isResponse());
    EXPECT_EQ(reply->questions, q.questions);
    ASSERT_EQ(reply->answers.size(), 1);
    EXPECT_EQ(dns::nameText(reply->answers[0].target), "dev-1._orvanta._udp.local");
    QList<quint16> types;
    // Every record in answers and additionals alike must have a TTL of at most 10 and no
    // cache-flush bit, and the types must come in the order PTR, SRV, TXT, A.
    for (const dns::Record &r : reply->answers + reply->additionals) {
        EXPECT_LE(r.ttl, 10u);
        EXPECT_FALSE(r.cacheFlush);
        types.append(r.type);
        if (r.type == dns::kTypeSrv) {
            EXPECT_EQ(r.port, 41235);
        }
        if (r.type == dns::kTypeTxt) {
            EXPECT_EQ(r.texts.first(), "id=dev-1");
        }
    }
    EXPECT_EQ(types, (QList<quint16>{dns::kTypePtr, dns::kTypeSrv, dns::kTypeTxt, dns::kTypeA}));
    test::runTask(announcer.stop());
}

TEST_F(MdnsLoopbackTest, KnownAnswersSuppressTheReply)
{
    MdnsAnnouncer announcer(interfaces, options, service());
    Observer observer(interfaces, options);
    test::runTask(announcer.start());
    ASSERT_TRUE(waitAnnounced(announcer));
    // Waiting lets the last announcements pass, so any PTR counted below answers a query.
    test::runFor(100ms); // the announcements are over
    const dns::Name serviceName = dns::nameFromText("_orvanta._udp.local");
    const dns::Name instance = dns::nameFromText("dev-1._orvanta._udp.local");

    observer.responses.clear();
    // A known answer with TTL 4000 still has more than half its life left, so the announcer must
    // stay silent; 150 ms is far beyond the 1–5 ms shared-answer delay.
    observer.send(ptrQuery({dns::Record::ptr(serviceName, instance, 4000)}));
    test::runFor(150ms);
    EXPECT_FALSE(observer.sawAnswer(dns::kTypePtr, "_orvanta._udp.local"));

    // A known answer with less than half its life left does not suppress.
    observer.send(ptrQuery({dns::Record::ptr(serviceName, instance, 100)}));
    // The list was last cleared before the first query and held no PTR answer, so a match here
    // comes from this query.
    ASSERT_TRUE(test::runUntil([&] { return observer.sawAnswer(dns::kTypePtr, "_orvanta._udp.local"); }, 2s));

    // A known answer for another instance does not either.
    observer.responses.clear();
    observer.send(ptrQuery({dns::Record::ptr(serviceName, dns::nameFromText("x._orvanta._udp.local"), 4500)}));
    ASSERT_TRUE(test::runUntil([&] { return observer.sawAnswer(dns::kTypePtr, "_orvanta._udp.local"); }, 2s));
    test::runTask(announcer.stop());
}

TEST_F(MdnsLoopbackTest, ConflictsRenameHostAndInstance)
{
    MdnsAnnouncer announcer(interfaces, options, service());
    MdnsBrowser browser(interfaces, options, QStringLiteral("_orvanta._udp"));
    Observer observer(interfaces, options);
    int renames = 0;
    QObject::connect(&announcer, &MdnsAnnouncer::renamed, [&] { ++renames; });
    test::runTask(announcer.start());
    ASSERT_TRUE(waitAnnounced(announcer));

    // An authoritative cache-flush A record for the announcer's own host name but another address
    // is a conflicting claim.
    dns::Message claim;
    claim.flags = dns::kFlagResponse | dns::kFlagAuthoritative;
    claim.answers = {dns::Record::a(dns::nameFromText("testhost.local"), QHostAddress("127.0.0.99"), 120, true)};
    observer.send(claim);
    ASSERT_TRUE(test::runUntil([&] { return renames == 1; }, 2s));
    // The host conflict renames the host label to "testhost-2", and the announcer must reach
    // announced again under the new name.
    EXPECT_EQ(announcer.hostName(), "testhost-2.local");
    ASSERT_TRUE(waitAnnounced(announcer));

    // An SRV for the instance with a different target and port conflicts with the announcer's own
    // SRV, giving the instance the suffix " (2)".
    claim.answers = {dns::Record::srv(dns::nameFromText("dev-1._orvanta._udp.local"), dns::nameFromText("other.local"),
                                      9, 120, true)};
    observer.send(claim);
    ASSERT_TRUE(test::runUntil([&] { return renames == 2; }, 2s));
    EXPECT_EQ(announcer.instanceName(), "dev-1 (2)._orvanta._udp.local");
    ASSERT_TRUE(waitAnnounced(announcer));

    // An identical record from elsewhere is no conflict.
    claim.answers = {dns::Record::a(dns::nameFromText("testhost-2.local"), QHostAddress("127.0.0.1"), 120, true)};
    observer.send(claim);
    test::runFor(100ms);
    EXPECT_EQ(renames, 2);

    QList<DnsSdService> resolved;
    // The browser starts only after both renames, so it resolves the final state: new instance and
    // host names, while the TXT id keeps "dev-1".
    QObject::connect(&browser, &DnsSdBrowser::found, [&](const DnsSdService &s) { browser.resolve(s); });
    QObject::connect(&browser, &DnsSdBrowser::resolved, [&](const DnsSdService &s) { resolved.append(s); });
    test::runTask(browser.start());
    ASSERT_TRUE(test::runUntil([&] { return !resolved.isEmpty(); }, 5s));
    EXPECT_EQ(resolved.first().instanceName, "dev-1 (2)");
    EXPECT_EQ(resolved.first().hostName, "testhost-2.local");
    EXPECT_EQ(resolved.first().txtValue("id"), "dev-1");
    test::runTask(browser.stop());
    test::runTask(announcer.stop());
}

TEST_F(MdnsLoopbackTest, TwoRespondersClaimingOneNameEndWithTwo)
{
    // Same instance name on one host but a different port: the SRV records differ, so one of the
    // two must rename, while the A records agree.
    DnsSdServiceDescription second = service();
    second.port = 41236;
    MdnsAnnouncer a(interfaces, options, service());
    MdnsAnnouncer b(interfaces, options, second);
    test::runTask(a.start());
    test::runTask(b.start());
    ASSERT_TRUE(test::runUntil([&] { return a.isAnnounced() && b.isAnnounced(); }, 5s));
    // A conflict may still be settling when both first report announced, so the test waits and
    // then requires announced again before comparing names.
    test::runFor(200ms);
    ASSERT_TRUE(test::runUntil([&] { return a.isAnnounced() && b.isAnnounced(); }, 5s));
    EXPECT_NE(a.instanceName(), b.instanceName());
    EXPECT_EQ(a.hostName(), b.hostName()); // same host, same addresses: no conflict
    test::runTask(a.stop());
    test::runTask(b.stop());
}

TEST_F(MdnsLoopbackTest, MalformedPacketsLeaveResponderAndBrowserWorking)
{
    MdnsAnnouncer announcer(interfaces, options, service());
    MdnsBrowser browser(interfaces, options, QStringLiteral("_orvanta._udp"));
    Observer observer(interfaces, options);
    test::runTask(browser.start());
    test::runTask(announcer.start());
    ASSERT_TRUE(waitAnnounced(announcer));
    QUdpSocket attacker;
    attacker.bind(QHostAddress("127.0.0.1"), 0);
    // Each datagram here is one that Message::parse refuses: empty, shorter than a header, or
    // longer bytes whose names or counts do not hold up.
    const QList<QByteArray> bad = {
        QByteArray(), QByteArray(5, '\xff'), QByteArray("\x00\x00\x84\x00\x00\x01\x00\x00\x00\x00\x00\x00\xc0\x0c\x00\x01\x00\x01", 18),
        QByteArray("\x00\x00\x84\x00\xff\xff\xff\xff\xff\xff\xff\xff", 12), QByteArray(9000, 'A')};
    for (const QByteArray &b : bad) {
        attacker.writeDatagram(b, QHostAddress("127.0.0.1"), options.port);
        // Also as multicast from the mDNS port, which both the responder and the browser read.
        observer.socket.multicast([&](const NetworkInterfaceInfo &) {
            dns::Message m;
            m.flags = dns::kFlagResponse;
            m.answers = {dns::Record::ptr(dns::nameFromText("_orvanta._udp.local"), dns::Name{}, 0)};
            return std::optional<dns::Message>(m);
        });
    }
    test::runFor(50ms);
    EXPECT_TRUE(announcer.isAnnounced());
    QList<DnsSdService> resolved;
    QObject::connect(&browser, &DnsSdBrowser::resolved, [&](const DnsSdService &s) { resolved.append(s); });
    // Only type and instance name are given, with no earlier found for this browser, so resolve
    // must work from nothing after the noise.
    DnsSdService wanted;
    wanted.type = QStringLiteral("_orvanta._udp");
    wanted.instanceName = QStringLiteral("dev-1");
    browser.resolve(wanted);
    ASSERT_TRUE(test::runUntil([&] { return !resolved.isEmpty(); }, 5s));
    test::runTask(browser.stop());
    test::runTask(announcer.stop());
}

TEST_F(MdnsLoopbackTest, BrowserQueriesAtDoublingIntervalsUpToTheCap)
{
    options.firstQueryInterval = 40ms;
    options.maxQueryInterval = 160ms;
    MdnsSocket observer(interfaces, options);
    observer.open();
    QElapsedTimer clock;
    QList<qint64> times;
    QObject::connect(&observer, &MdnsSocket::received, [&](const dns::Message &m, const QHostAddress &, quint16, int) {
        // Only browse queries are timed: non-responses with a single PTR question.
        if (!m.isResponse() && m.questions.size() == 1 && m.questions[0].type == dns::kTypePtr)
            times.append(clock.elapsed());
    });
    MdnsBrowser browser(interfaces, options, QStringLiteral("_orvanta._udp"));
    clock.start();
    test::runTask(browser.start());
    ASSERT_TRUE(test::runUntil([&] { return times.size() >= 6; }, 5s));
    test::runTask(browser.stop());
    // Expected at 0, 40, 120, 280, 440, 600 ms: gaps 40, 80, 160, 160, 160.
    const QList<qint64> expected = {40, 80, 160, 160, 160};
    for (int i = 0; i < expected.size(); ++i) {
        const qint64 gap = times[i + 1] - times[i];
        // Each gap may come up to 10 % short and at most 100 ms late: for 40, 80 and 160 ms the
        // lower bounds are 36, 72 and 144 ms.
        EXPECT_GE(gap, expected[i] * 9 / 10) << i; // coarse timers may fire 5 % early
        EXPECT_LT(gap, expected[i] + 100) << i;
    }
}

TEST_F(MdnsLoopbackTest, BrowserRefreshesAgingRecordsAndLosesThemAtTheirTtl)
{
    // firstQueryInterval of an hour leaves only the first browse query and refresh queries to
    // count.
    options.ttlUnit = 50ms; // a TTL of 10 lasts 500 ms
    options.firstQueryInterval = 1h;
    MdnsBrowser browser(interfaces, options, QStringLiteral("_orvanta._udp"));
    Observer observer(interfaces, options);
    QElapsedTimer clock;
    QList<qint64> refreshes;
    QObject::connect(&observer.socket, &MdnsSocket::received, [&](const dns::Message &m, const QHostAddress &, quint16, int) {
        if (!m.isResponse() && !m.questions.isEmpty() && m.questions[0].type == dns::kTypePtr)
            refreshes.append(clock.elapsed());
    });
    QList<DnsSdService> found, lost;
    QObject::connect(&browser, &DnsSdBrowser::found, [&](const DnsSdService &s) { found.append(s); });
    QObject::connect(&browser, &DnsSdBrowser::lost, [&](const DnsSdService &s) { lost.append(s); });
    test::runTask(browser.start());
    // The initial browse query is sent at start; it is dropped from the list so only refreshes
    // remain.
    ASSERT_TRUE(test::runUntil([&] { return refreshes.size() == 1; }, 2s)); // the first browse query
    refreshes.clear();

    const dns::Name serviceName = dns::nameFromText("_orvanta._udp.local");
    const dns::Name instance = dns::nameFromText("peer._orvanta._udp.local");
    dns::Message announce;
    announce.flags = dns::kFlagResponse | dns::kFlagAuthoritative;
    // Only PTR and TXT are announced, with TTL 10, so under ttlUnit they live 500 ms from when the
    // browser hears them.
    announce.answers = {dns::Record::ptr(serviceName, instance, 10),
                        dns::Record::txt(instance, {"id=peer"}, 10, true)};
    clock.start();
    observer.send(announce);
    ASSERT_TRUE(test::runUntil([&] { return !found.isEmpty(); }, 2s));
    ASSERT_TRUE(test::runUntil([&] { return !lost.isEmpty(); }, 2s));
    // The expiry must not come early: at least 480 ms after the send, allowing 20 ms for coarse
    // timers.
    EXPECT_GE(clock.elapsed(), 480);
    EXPECT_EQ(lost.first().instanceName, "peer");
    EXPECT_EQ(lost.first().txtValue("id"), "peer");
    // Refresh queries at 80, 85, 90 and 95 % of the life: 400, 425, 450, 475 ms.
    ASSERT_EQ(refreshes.size(), 4);
    // The first refresh is due at 400 ms; 380 allows the same timer slack.
    EXPECT_GE(refreshes.first(), 380);
    EXPECT_LE(refreshes.last(), clock.elapsed());
    test::runTask(browser.stop());
}

TEST_F(MdnsLoopbackTest, SocketReadsABurstLargerThanOneTurnToTheEnd)
{
    MdnsSocket receiver(interfaces, options);
    MdnsSocket sender(interfaces, options);
    receiver.open();
    sender.open();
    int responses = 0;
    QObject::connect(&receiver, &MdnsSocket::received, [&](const dns::Message &m, const QHostAddress &, quint16, int) {
        responses += m.isResponse();
    });
    dns::Message m;
    m.flags = dns::kFlagResponse;
    // All 200 are sent before the event loop runs, so the receiver finds many datagrams waiting at
    // its first read and must drain them all.
    for (int i = 0; i < 200; ++i)
        sender.multicast([&](const NetworkInterfaceInfo &) { return std::optional<dns::Message>(m); });
    EXPECT_TRUE(test::runUntil([&] { return responses == 200; }, 5s)) << responses;
    // And the socket goes on reading afterwards.
    sender.multicast([&](const NetworkInterfaceInfo &) { return std::optional<dns::Message>(m); });
    EXPECT_TRUE(test::runUntil([&] { return responses == 201; }, 5s)) << responses;
}

// An announcement as a responder sends it: PTR, SRV, TXT and the host's address.
dns::Message announcement(int n)
{
    const dns::Name serviceName = dns::nameFromText("_orvanta._udp.local");
    const QByteArray label = "inst-" + QByteArray::number(n);
    const dns::Name instance = dns::Name{label} + serviceName;
    const dns::Name host{"host-" + QByteArray::number(n), "local"};
    dns::Message m;
    m.flags = dns::kFlagResponse | dns::kFlagAuthoritative;
    m.answers = {dns::Record::ptr(serviceName, instance, 4500), dns::Record::srv(instance, host, 41235, 120, true),
                 dns::Record::txt(instance, {"id=" + label}, 4500, true),
                 dns::Record::a(host, QHostAddress(quint32(0x7F000001)), 120, true)};
    return m;
}

// Announces instances from..to-1, a few at a time, and waits until the browser has found them.
bool announce(Observer &observer, QList<DnsSdService> &found, int from, int to)
{
    for (int n = from; n < to;) {
        const qsizetype before = found.size();
        // At most 16 are sent before waiting until found has grown by the whole batch: from 0 to
        // 20 that is a batch of 16, then one of 4. It returns false if any batch is not fully
        // found within 5 s.
        const int batch = std::min(to - n, 16);
        for (int i = 0; i < batch; ++i)
            observer.send(announcement(n + i));
        n += batch;
        if (!test::runUntil([&] { return found.size() >= before + batch; }, 5s))
            return false;
    }
    return true;
}

// Limits for the parameterised cache test, with the number of instances expected to survive.
struct CacheBound {
    int maxInstances;
    int maxCacheRecords;
    int instancesKept; // of 20 announced, each of four records
};

class MdnsCacheBoundTest : public MdnsLoopbackTest, public ::testing::WithParamInterface<CacheBound> {};

TEST_P(MdnsCacheBoundTest, NewInstancesBeyondTheBoundEvictTheOnesHeardLeastRecently)
{
    options.maxInstances = GetParam().maxInstances;
    options.maxCacheRecords = GetParam().maxCacheRecords;
    options.firstQueryInterval = 1h;
    MdnsBrowser browser(interfaces, options, QStringLiteral("_orvanta._udp"));
    Observer observer(interfaces, options);
    QList<DnsSdService> found, lost, resolved;
    QObject::connect(&browser, &DnsSdBrowser::found, [&](const DnsSdService &s) { found.append(s); });
    QObject::connect(&browser, &DnsSdBrowser::lost, [&](const DnsSdService &s) { lost.append(s); });
    QObject::connect(&browser, &DnsSdBrowser::resolved, [&](const DnsSdService &s) { resolved.append(s); });
    test::runTask(browser.start());
    ASSERT_TRUE(announce(observer, found, 0, 20));

    const int kept = GetParam().instancesKept;
    EXPECT_EQ(browser.instanceCount(), kept);
    // Each kept instance holds all four of its records, so the record count is exactly kept × 4.
    EXPECT_EQ(browser.cacheSize(), kept * 4);
    // The oldest went, in the order they came, each with the TXT it had.
    ASSERT_EQ(lost.size(), 20 - kept);
    // Eviction follows arrival order: with kept = 8, inst-0 to inst-11 are lost, each reported
    // with its own TXT id.
    for (int n = 0; n < lost.size(); ++n) {
        EXPECT_EQ(lost[n].instanceName, QStringLiteral("inst-%1").arg(n));
        EXPECT_EQ(lost[n].txtValue("id"), QStringLiteral("inst-%1").arg(n));
    }
    // The newest resolve from the cache; an evicted one is found again when it announces again.
    DnsSdService newest;
    newest.type = QStringLiteral("_orvanta._udp");
    newest.instanceName = QStringLiteral("inst-19");
    // inst-19, the last announced, is never evicted, and its resolve returns the cached address.
    browser.resolve(newest);
    ASSERT_TRUE(test::runUntil([&] { return !resolved.isEmpty(); }, 2s));
    EXPECT_EQ(resolved.first().addresses, QList<QHostAddress>{QHostAddress("127.0.0.1")});
    // Re-announcing inst-0 brings it back as found while the count stays at kept, so another
    // instance makes room for it.
    ASSERT_TRUE(announce(observer, found, 0, 1));
    EXPECT_EQ(found.last().instanceName, "inst-0");
    EXPECT_EQ(browser.instanceCount(), kept);
    test::runTask(browser.stop());
}

INSTANTIATE_TEST_SUITE_P(Bounds, MdnsCacheBoundTest,
                         ::testing::Values(CacheBound{8, 1024, 8},  // by instances
                                           CacheBound{64, 20, 5})); // by records

TEST_F(MdnsLoopbackTest, BrowserWorkPerAnnouncementDoesNotGrowWithTheCache)
{
    options.firstQueryInterval = 1h; // no browse query while counting
    options.maxInstances = 200;
    MdnsBrowser browser(interfaces, options, QStringLiteral("_orvanta._udp"));
    Observer observer(interfaces, options);
    QList<DnsSdService> found;
    QObject::connect(&browser, &DnsSdBrowser::found, [&](const DnsSdService &s) { found.append(s); });
    test::runTask(browser.start());
    // Cache entries looked at for 32 new announcements, with `from` instances held before.
    const auto workFor32 = [&](int from) {
        const quint64 before = browser.entriesVisited();
        EXPECT_TRUE(announce(observer, found, from, from + 32));
        return browser.entriesVisited() - before;
    };
    ASSERT_TRUE(announce(observer, found, 0, 8));
    const quint64 nearlyEmpty = workFor32(8);
    // Instances 40 to 159 bring the cache to 160 instances before the second measurement.
    ASSERT_TRUE(announce(observer, found, 40, 160));
    const quint64 nearlyFull = workFor32(160);
    EXPECT_EQ(browser.instanceCount(), 192);
    // 192 plus 32 makes 224 against the limit of 200, so the last 24 announcements each evict.
    const quint64 evicting = workFor32(192); // each one evicts the oldest
    EXPECT_EQ(browser.instanceCount(), 200);
    EXPECT_GT(nearlyEmpty, 0u);
    // The work for 32 announcements must be the same with 8 or 160 instances held, and evicting
    // may at most double it.
    EXPECT_EQ(nearlyFull, nearlyEmpty);
    EXPECT_LE(evicting, nearlyEmpty * 2);
    test::runTask(browser.stop());
}

TEST(MdnsTxt, AttributesFitOneCharacterString)
{
    EXPECT_EQ(MdnsAnnouncer::txtString("nm", "Desk"), "nm=Desk");
    // Character 0x3042 takes three bytes in UTF-8: "nm=" is 3 bytes, and 84 characters bring it to
    // 255, exactly one DNS character string; an 85th would go past that.
    const QByteArray cut = MdnsAnnouncer::txtString("nm", QString(200, QChar(0x3042)));
    EXPECT_LE(cut.size(), 255);
    EXPECT_EQ(cut.size(), 3 + 84 * 3); // whole characters only
    EXPECT_TRUE(QString::fromUtf8(cut).endsWith(QChar(0x3042)));
    // Only the first dot-separated label is kept, with its space turned into a hyphen; a name with
    // no usable label gives a fixed default.
    EXPECT_EQ(MdnsAnnouncer::hostLabelFrom("My PC.example.org"), "My-PC");
    EXPECT_EQ(MdnsAnnouncer::hostLabelFrom("..."), "orvanta");
}

} // namespace
