#include "app/control/device_match.h"

#include <gtest/gtest.h>

using namespace orvanta;

TEST(DeviceMatch, PrefersWholeIdThenAddressThenNameThenIdPrefix)
{
    const QList<DeviceCandidate> devices = {
        {QStringLiteral("ab12cd"), QStringLiteral("Desk"), QStringLiteral("192.168.1.4")},
        {QStringLiteral("ab34ef"), QStringLiteral("Laptop"), QStringLiteral("192.168.1.5")},
        {QStringLiteral("ab"), QStringLiteral("ab12cd"), QStringLiteral("192.168.1.6")},
        {QStringLiteral("ff00"), QStringLiteral("laptop"), QStringLiteral("")},
    };
    const struct {
        const char *query;
        QList<int> expected;
    } rows[] = {
        {"ab", {2}},               // a whole id beats the prefix of two others
        {"ab12cd", {0}},           // a whole id beats another device's name
        {"192.168.1.5", {1}},      // an address
        {"DESK", {0}},             // a name in any case
        {"laptop", {1, 3}},        // two names: ambiguous
        {"AB3", {1}},              // an id prefix in any case
        {"ff", {3}},
        {"nothing", {}},
        {"  ", {}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.query);
        EXPECT_EQ(matchDevices(devices, QString::fromUtf8(row.query)), row.expected);
    }
}
