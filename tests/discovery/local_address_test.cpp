/*
 * Checks chooseLocalAddress against a fake interface list. Loopback and 169.254 link-local
 * addresses are never chosen, and a 192.168.137 address is used only when nothing better exists.
 * Otherwise the first usable address in system order wins. A failed enumeration yields no address
 * and exactly one log line ending in the failure text.
 */
#include "features/pairing/data/local_address.h"
#include "support/fake_network_interfaces.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

using namespace orvanta;
using test::FakeNetworkInterfaces;

namespace {

struct AddressCase {
    const char *name;
    QList<NetworkInterfaceInfo> interfaces;
    std::optional<QString> chosen;
};

TEST(LocalAddress, ChoosesTheFirstUsableAddress)
{
    // std::nullopt is expected whenever no interface offers a candidate, including an empty list.
    const std::vector<AddressCase> cases = {
        {"nothing", {}, std::nullopt},
        {"only loopback and link-local",
         {FakeNetworkInterfaces::iface("lo", {"127.0.0.1"}, true), FakeNetworkInterfaces::iface("eth0", {"169.254.3.4"})},
         std::nullopt},
        {"hotspot passed over", {FakeNetworkInterfaces::iface("a", {"192.168.137.1"}), FakeNetworkInterfaces::iface("b", {"10.0.0.5"})},
         QString("10.0.0.5")},
        {"hotspot as the fallback", {FakeNetworkInterfaces::iface("a", {"192.168.137.1"})}, QString("192.168.137.1")},
        {"first fallback kept",
         {FakeNetworkInterfaces::iface("a", {"192.168.137.1", "192.168.137.9"}), FakeNetworkInterfaces::iface("b", {"169.254.1.1"})},
         QString("192.168.137.1")},
        {"system order across interfaces",
         {FakeNetworkInterfaces::iface("lo", {"127.0.0.1"}, true), FakeNetworkInterfaces::iface("a", {"169.254.0.9", "192.168.1.23"}),
          FakeNetworkInterfaces::iface("b", {"10.0.0.5"})},
         QString("192.168.1.23")},
    };
    for (const AddressCase &c : cases) {
        SCOPED_TRACE(c.name);
        FakeNetworkInterfaces interfaces;
        interfaces.list = c.interfaces;
        EXPECT_EQ(chooseLocalAddress(interfaces), c.chosen);
    }
}

TEST(LocalAddress, FailedEnumerationIsLoggedAndChoosesNothing)
{
    FakeNetworkInterfaces interfaces;
    interfaces.failure = QStringLiteral("no permission");
    test::LogCapture log;
    EXPECT_EQ(chooseLocalAddress(interfaces), std::nullopt);
    // The whole captured log must equal this one line, so any extra message fails the test too.
    EXPECT_EQ(log.lines, QStringList{QString::fromUtf8("ローカルIPアドレスの取得に失敗しました: no permission")});
}

} // namespace
