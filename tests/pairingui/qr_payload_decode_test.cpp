/*
 * Checks that QrPayload::decode reads back exactly what encode writes, including a non-ASCII
 * device name, and that it refuses text that is not a JSON object, or that lacks a session id, a
 * session key or an address, or whose port is not a number in range. A code carrying only those
 * required fields and a device id still decodes, with defaults for the rest.
 */
#include "features/pairing/data/qr_payload.h"

#include <gtest/gtest.h>

using namespace orvanta;

TEST(QrPayloadDecode, ReadsWhatEncodeWritesAndRefusesIncompleteCodes)
{
    const QrPayload payload{QStringLiteral("id-1"), QStringLiteral("デスク"), QStringLiteral("windows"),
                            QStringLiteral("192.168.1.4"), 41235, QStringLiteral("a1b2c3d4"),
                            QStringLiteral("a2V5"), QStringLiteral("1.0.0")};
    EXPECT_EQ(QrPayload::decode(payload.encode()), payload);

    const struct {
        const char *name;
        const char *text;
    } refused[] = {
        {"not JSON", "id-1"},
        {"not an object", "[]"},
        {"no session", R"({"deviceId":"x","ip":"1.2.3.4","port":1,"sessionKey":"k"})"},
        {"no key", R"({"deviceId":"x","ip":"1.2.3.4","port":1,"sessionId":"s"})"},
        {"no address", R"({"deviceId":"x","port":1,"sessionId":"s","sessionKey":"k"})"},
        {"port as text", R"({"deviceId":"x","ip":"1.2.3.4","port":"1","sessionId":"s","sessionKey":"k"})"},
        {"port out of range", R"({"deviceId":"x","ip":"1.2.3.4","port":70000,"sessionId":"s","sessionKey":"k"})"},
    };
    // Each refused text must give no payload at all rather than a partly filled one; 70000 is
    // refused because it lies beyond the 16-bit port range.
    for (const auto &row : refused) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(QrPayload::decode(QByteArray(row.text)));
    }
    // Name, platform and app version are all absent here; the missing name falls back to
    // "Unknown", and the given port is kept as is.
    const auto minimal = QrPayload::decode(R"({"deviceId":"x","ip":"1.2.3.4","port":9,"sessionId":"s","sessionKey":"k"})");
    ASSERT_TRUE(minimal);
    EXPECT_EQ(minimal->deviceName, QStringLiteral("Unknown"));
    EXPECT_EQ(minimal->port, 9);
}
