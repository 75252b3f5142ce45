#include "shared/platform/mdns_announcer.h"
#include "shared/platform/mdns_browser.h"
#include "shared/platform/mdns_dns_sd.h"
#include "shared/platform/mdns_socket.h"
#include "support/event_loop.h"
#include "support/fake_network_interfaces.h"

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
        QUdpSocket probe;
        probe.bind(QHostAddress::AnyIPv4, 0);
        options.port = probe.localPort();
        probe.close();
        options.hostLabel = QStringLiteral("testhost");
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
        auto info = test::FakeNetworkInterfaces::iface("lo", {address}, true,
                                                       QNetworkInterface::interfaceIndexFromName("lo"));
        return info;
    }

    DnsSdServiceDescription service(const QString &instance = QStringLiteral("dev-1")) const
    {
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

    test::runTask(announcer.stop());
    ASSERT_TRUE(test::runUntil([&] { return !lost.isEmpty(); }, 5s));
    EXPECT_EQ(lost.first().instanceName, "dev-1");
    EXPECT_EQ(lost.first().txtValue("id"), "dev-1");
    test::runTask(browser.stop());
}

} // namespace
