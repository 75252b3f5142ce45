// The connecting side of every handshake ends a failure the same way: the link it opened is
// closed gracefully (DISCONNECT once it has a key), and one log line names the handshake and
// the reason.

#include "stack.h"

#include "support/log_capture.h"

#include <QTcpServer>

#include <gtest/gtest.h>

using namespace orvanta;
using namespace orvanta::test;
using namespace std::chrono_literals;

TEST(OutgoingHandshake, AFailureClosesItsLinkAndLogsOneLine)
{
    enum class Kind { Pin, Qr, Reconnect };
    const struct {
        const char *name;
        Kind kind;
        bool listening; // false: nobody accepts, so no link is ever made
        bool sealed;    // the link has a key when it fails, so it says goodbye
        const char *sentence;
        const char *reason;
    } rows[] = {
        {"PIN pairing, no reply", Kind::Pin, true, false, "PINペアリングに失敗しました: ", "no reply"},
        {"QR pairing, no accept", Kind::Qr, true, true, "QRペアリングに失敗しました: ", "no accept"},
        {"reconnection, no challenge", Kind::Reconnect, true, true, "再接続に失敗しました: ", "no challenge"},
        {"PIN pairing, refused connect", Kind::Pin, false, false, "PINペアリングに失敗しました: ",
         "Connection refused"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Installation ia;
        auto options = testOptions(2);
        options.plainReplyLimit = 100ms;
        options.challengeLimit = 100ms;
        Stack a(ia, 2, options);
        // A peer that accepts the link and never says a word.
        QTcpServer silent;
        if (row.listening)
            ASSERT_TRUE(silent.listen(QHostAddress(testAddress(8)), kTestPort));
        const QString key = a.crypto.generateSessionKey();
        const DiscoveredDevice peer{QStringLiteral("silent-peer"), QStringLiteral("Silent"), QStringLiteral("linux"),
                                    testAddress(8), {}};
        test::LogCapture log;

        bool succeeded = true;
        switch (row.kind) {
        case Kind::Pin:
            succeeded = bool(runTask(a.handshakes->pairWithPin(peer, OneShot<Unit>(), {}), 5s));
            break;
        case Kind::Qr:
            succeeded = bool(runTask(a.handshakes->pairWithQr(peer, kTestPort, QStringLiteral("c0ffee01"), key), 5s));
            break;
        case Kind::Reconnect: {
            auto stored = std::make_shared<Device>();
            stored->deviceId = peer.deviceId;
            stored->address = peer.address;
            stored->sessionKey = key;
            succeeded = runTask(a.connection->reconnect(stored), 5s);
            break;
        }
        }
        EXPECT_FALSE(succeeded);
        EXPECT_EQ(log.startingWith(QString::fromUtf8(row.sentence)),
                  QStringList{QString::fromUtf8(row.sentence) + QString::fromUtf8(row.reason)});
        if (row.listening) {
            ASSERT_TRUE(silent.hasPendingConnections());
            RawPeer silentPeer(std::unique_ptr<QTcpSocket>(silent.nextPendingConnection()));
            const auto hello = silentPeer.nextPlain();
            ASSERT_TRUE(hello);
            EXPECT_EQ(typeOf(*hello), QStringLiteral("HELLO"));
            if (row.sealed) {
                const auto goodbye = silentPeer.nextSealed(key);
                ASSERT_TRUE(goodbye);
                EXPECT_EQ(typeOf(*goodbye), QStringLiteral("DISCONNECT"));
            }
            EXPECT_TRUE(runUntil([&] { return !silentPeer.isConnected(); }));
            EXPECT_EQ(silentPeer.unreadLines(), 0);
        }
        EXPECT_TRUE(a.connection->connectedPeerIds().isEmpty());
        EXPECT_TRUE(a.paired.isEmpty());
    }
}
