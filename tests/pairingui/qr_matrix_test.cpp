// The QR symbol drawn on the QR display screen: level L, smallest version, 8-bit bytes.

#include "features/pairing/presentation/qr_matrix.h"

#include <QList>

#include <gtest/gtest.h>

using namespace orvanta;

namespace {

// The 7x7 finder pattern whose top-left module is at (row, column): a dark ring, a light ring,
// a dark 3x3 centre.
bool hasFinderAt(const QrMatrix &m, int row, int column)
{
    for (int r = 0; r < 7; ++r) {
        for (int c = 0; c < 7; ++c) {
            const bool ring = r == 0 || r == 6 || c == 0 || c == 6;
            const bool centre = r >= 2 && r <= 4 && c >= 2 && c <= 4;
            if (m.isDark(row + r, column + c) != (ring || centre))
                return false;
        }
    }
    return true;
}

} // namespace

TEST(QrMatrix, SmallestVersionAtLevelLWithFinderPatterns)
{
    struct Row {
        const char *name;
        QByteArray bytes;
        int version;
    };
    const QList<Row> rows = {
        // At level L, version 1 holds 17 bytes and version 2 holds 32 (a stronger level or a
        // larger version than needed would move these edges).
        {"17 bytes", QByteArray(17, 'a'), 1},
        {"18 bytes", QByteArray(18, 'a'), 2},
        {"32 bytes", QByteArray(32, 'a'), 2},
        {"33 bytes", QByteArray(33, 'a'), 3},
        {"a pairing payload",
         QByteArray(R"({"deviceId":"9f1c2b3a-0000-4000-8000-000000000001","deviceName":"山田のノートPC",)"
                    R"("platform":"windows","ip":"192.168.1.23","port":41235,"sessionId":"a1b2c3d4",)"
                    R"("sessionKey":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=","appVersion":"1.0.0"})"),
         10},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<QrMatrix> m = QrMatrix::encode(row.bytes);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->version(), row.version);
        EXPECT_EQ(m->size(), 21 + 4 * (m->version() - 1));
        const int far = m->size() - 7;
        EXPECT_TRUE(hasFinderAt(*m, 0, 0));
        EXPECT_TRUE(hasFinderAt(*m, 0, far));
        EXPECT_TRUE(hasFinderAt(*m, far, 0));
        EXPECT_FALSE(hasFinderAt(*m, far, far));
    }
    EXPECT_FALSE(QrMatrix::encode(QByteArray()));
    EXPECT_FALSE(QrMatrix::encode(QByteArray(3000, 'a'))); // beyond version 40 at level L
}
