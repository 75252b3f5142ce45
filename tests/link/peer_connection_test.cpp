#include "shared/services/json.h"
#include "shared/services/peer_connection.h"
#include "support/event_loop.h"

#include <QTcpServer>

#include <gtest/gtest.h>

#include <memory>

using namespace orvanta;
using namespace std::chrono_literals;
namespace bj = boost::json;

namespace {

bj::object message(const char *type, bj::object payload = {})
{
    return bj::object{{"type", type}, {"payload", std::move(payload)}};
}

// A link on the accepted side of a loopback connection; the test plays the peer on the raw
// client socket, byte by byte.
class LinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.close();
        peerBuffer.clear();
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        peer = std::make_unique<QTcpSocket>();
        peer->connectToHost(QHostAddress::LocalHost, server.serverPort());
        ASSERT_TRUE(test::runUntil(
            [&] { return server.hasPendingConnections() && peer->state() == QAbstractSocket::ConnectedState; }));
        accepted = server.nextPendingConnection();
    }

    PeerConnection &open(bool incoming = false, bool expectPlainReply = false, std::optional<QString> sessionKey = {},
                         PeerConnectionOptions options = {})
    {
        link = std::make_unique<PeerConnection>(crypto, incoming, accepted, expectPlainReply, sessionKey, options);
        link->setOnClose([this] { ++closes; });
        QObject::connect(link.get(), &PeerConnection::messageReceived,
                         [this](const bj::object &m) { received.push_back(m); });
        QObject::connect(link.get(), &PeerConnection::messagesEnded, [this] { ++ends; });
        return *link;
    }

    QByteArray sealedLine(const QByteArray &json, const QString &withKey) const
    {
        return "{\"enc\":\"" + crypto.encryptString(QString::fromUtf8(json), withKey).toLatin1() + "\"}\n";
    }
    QByteArray sealedLine(const bj::object &m) const { return sealedLine(json::serialize(m), key); }

    void send(const QByteArray &bytes)
    {
        peer->write(bytes);
        peer->flush();
    }

    // Complete lines the link wrote to the peer so far.
    QList<QByteArray> peerLines()
    {
        peerBuffer += peer->readAll();
        QList<QByteArray> lines;
        qsizetype feed;
        while ((feed = peerBuffer.indexOf('\n')) >= 0) {
            lines << peerBuffer.left(feed);
            peerBuffer.remove(0, feed + 1);
        }
        return lines;
    }

    // The opened JSON text of every sealed line the link wrote so far.
    QList<QByteArray> peerMessages()
    {
        QList<QByteArray> out;
        for (const QByteArray &line : peerLines()) {
            const auto object = json::parseObject(line);
            EXPECT_TRUE(object && object->size() == 1 && object->contains("enc")) << line.toStdString();
            if (object)
                out << crypto.decryptString(*json::text(*object, "enc"), key).toUtf8();
        }
        return out;
    }

    bool peerGone() { return peer->state() == QAbstractSocket::UnconnectedState; }

    CryptoService crypto;
    QString key = crypto.generateSessionKey();
    QTcpServer server;
    std::unique_ptr<QTcpSocket> peer;
    QTcpSocket *accepted = nullptr;
    std::unique_ptr<PeerConnection> link;
    std::vector<bj::object> received;
    QByteArray peerBuffer;
    int closes = 0;
    int ends = 0;
};

} // namespace

TEST_F(LinkTest, HelloIsTheFirstLineAcrossChunksAndLaterPlainLinesAreDropped)
{
    PeerConnection &l = open(true);
    const QByteArray hello = "{\"type\":\"HELLO\",\"deviceName\":\"テスト📱\"}\r\n";
    const qsizetype cut = hello.indexOf("📱") + 2; // inside the four-byte character
    send("\n \r\n" + hello.left(cut));
    test::runFor(20ms);
    EXPECT_FALSE(l.hello().isSettled());
    send(hello.mid(cut) + "{\"type\":\"SECOND\"}\n");
    ASSERT_TRUE(test::runUntil([&] { return l.hello().isSettled(); }));
    ASSERT_TRUE(l.hello().isCompleted());
    EXPECT_EQ(json::text(l.hello().value(), "deviceName"), QStringLiteral("テスト📱"));
    // The second line came before any key: dropped. Once the key is set, sealed lines flow.
    l.setSessionKey(key);
    send(sealedLine(message("PING")));
    ASSERT_TRUE(test::runUntil([&] { return !received.empty(); }));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(json::text(received[0], "type"), QStringLiteral("PING"));
}

TEST_F(LinkTest, MalformedFirstLinesFailTheOneShotResults)
{
    struct Row {
        bool incoming, expectPlainReply;
        const char *text;
    } rows[] = {{true, false, "invalid hello"}, {false, true, "invalid reply"}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        SetUp();
        PeerConnection &l = open(row.incoming, row.expectPlainReply);
        send("[1,2]\n");
        const OneShot<bj::object> result = row.incoming ? l.hello() : l.plainReply();
        ASSERT_TRUE(test::runUntil([&] { return result.isSettled(); }));
        EXPECT_EQ(errorText(result.error()), QString::fromLatin1(row.text));
        EXPECT_FALSE(l.isClosed());
        link.reset();
    }
}

TEST_F(LinkTest, ReadsLinesInOrderAndDropsEveryUnopenableOne)
{
    open(false, false, key);
    const QString otherKey = crypto.generateSessionKey();
    QByteArray badTypeBox = sealedLine("{\"type\":7,\"payload\":{}}", key);
    QByteArray badUtf8 = sealedLine("x", key); // replaced below by a box of malformed UTF-8
    {
        QByteArray box;
        crypto.sealBytes("{\"type\":\"X\",\"payload\":{\"t\":\"\xC3\x28\"}}", CryptoService::keyBytes(key), box);
        badUtf8 = "{\"enc\":\"" + box.toBase64() + "\"}\n";
    }
    const QList<QByteArray> dropped = {
        QByteArray("{\"type\":\"PLAIN\",\"payload\":{}}\n"),        // no enc
        "{\"enc\":\"not*base64\"}\n",                       // bad Base64
        "{\"enc\":\"QUJD\"}\n",                             // under 28 bytes
        "{\"enc\":5}\n",                                    // enc not text
        "not json\n",                                       // not JSON
        sealedLine(json::serialize(message("X")), otherKey), // another key
        sealedLine("[1,2,3]", key),                          // opens, but not an object
        badTypeBox,                                          // type present but not text
        badUtf8,                                             // malformed UTF-8 inside
    };
    QByteArray all = sealedLine(message("FIRST", {{"n", 1}}));
    for (const QByteArray &line : dropped)
        all += line;
    // Two in one chunk, one with CRLF and surrounding blanks, a message without a type, a
    // line that spells the sealed form with extra white space.
    all += "  " + sealedLine(message("SECOND")).chopped(1) + " \r\n" + sealedLine(bj::object{{"payload", 1}});
    all += "{ \"enc\" : \"" + crypto.encryptString("{\"type\":\"LAST\"}", key).toLatin1() + "\" }\n";
    send(all);
    ASSERT_TRUE(test::runUntil([&] { return received.size() >= 4; }));
    test::runFor(20ms);
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(json::serialize(received[0]), "{\"type\":\"FIRST\",\"payload\":{\"n\":1}}");
    EXPECT_EQ(json::text(received[1], "type"), QStringLiteral("SECOND"));
    EXPECT_EQ(json::serialize(received[2]), "{\"payload\":1}");
    EXPECT_EQ(json::text(received[3], "type"), QStringLiteral("LAST"));
    EXPECT_FALSE(link->isClosed());
    EXPECT_EQ(closes, 0);
}

TEST_F(LinkTest, HeartbeatIsAnsweredAndNeitherReachesTheChannel)
{
    open(false, false, key);
    send(sealedLine(message("HEARTBEAT")) + sealedLine(message("HEARTBEAT_ACK")));
    QList<QByteArray> answers;
    ASSERT_TRUE(test::runUntil([&] {
        answers += peerMessages();
        return !answers.isEmpty();
    }));
    test::runFor(20ms);
    answers += peerMessages();
    EXPECT_EQ(answers, QList<QByteArray>{"{\"type\":\"HEARTBEAT_ACK\",\"payload\":{}}"});
    EXPECT_TRUE(received.empty());
}

TEST_F(LinkTest, DisconnectTearsDownOnceWithoutAnswer)
{
    PeerConnection &l = open(false, false, key);
    send(sealedLine(message("DISCONNECT", {{"reason", "user_initiated"}})) + sealedLine(message("AFTER")));
    ASSERT_TRUE(test::runUntil([&] { return l.isClosed() && peerGone(); }));
    test::runFor(20ms);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(received.empty());
    EXPECT_TRUE(peerLines().isEmpty());
    test::runTask(l.sendMessage(message("LATE"))); // after teardown: nothing, no error
    test::runTask(l.close());
    EXPECT_EQ(closes, 1);
}

// Until the peer has proven the key, a line may hold the handshake limit in bytes (here of
// three-byte characters); one byte more drops the link without a goodbye, and a hello still
// awaited fails at once.
TEST_F(LinkTest, UnprovenPeerIsHeldToTheHandshakeLineLimit)
{
    PeerConnectionOptions options;
    options.maxHandshakeLineBytes = 3 * 1000;
    const QByteArray wide = QByteArray("\xE3\x81\x82").repeated(1000); // "あ" × 1000: the limit
    {
        PeerConnection &l = open(true, false, std::nullopt, options);
        send(wide);
        send("\xE3\x81");
        ASSERT_TRUE(test::runUntil([&] { return l.isClosed() && peerGone(); }));
        ASSERT_TRUE(l.hello().isSettled());
        EXPECT_EQ(errorText(l.hello().error()), QStringLiteral("link closed"));
    }
    SetUp();
    closes = 0;
    // A key set by the accepting side (a known device id) proves nothing: lines sealed with
    // another key keep the short limit; the first line that opens lifts it.
    PeerConnection &l = open(true, false, std::nullopt, options);
    send("{\"type\":\"HELLO\"}\n");
    ASSERT_TRUE(test::runUntil([&] { return l.hello().isSettled(); }));
    l.setSessionKey(key);
    send(wide + "\n" + sealedLine(json::serialize(message("X")), crypto.generateSessionKey()) + sealedLine(message("PING")));
    ASSERT_TRUE(test::runUntil([&] { return received.size() == 1; }));
    send(wide.repeated(2) + "\n" + sealedLine(message("AFTER")));
    ASSERT_TRUE(test::runUntil([&] { return received.size() == 2; }));
    EXPECT_FALSE(l.isClosed());
    EXPECT_EQ(closes, 0);
    EXPECT_TRUE(peerLines().isEmpty());
}

// Sealed lines of exactly the line limit, back to back in one write, are all read (the socket
// is framed in pieces far shorter than a line); one byte more drops the link.
TEST_F(LinkTest, ABurstOfLinesAtTheLimitKeepsTheLink)
{
    const QByteArray big = sealedLine(message("BIG", {{"pad", std::string(600 * 1024, 'p')}}));
    PeerConnectionOptions options;
    options.maxLineBytes = big.size() - 1; // without its line feed
    PeerConnection &l = open(false, false, key, options);
    send(sealedLine(message("PING")) + big.repeated(5) + sealedLine(message("PING")));
    ASSERT_TRUE(test::runUntil([&] { return received.size() == 7 || l.isClosed(); }));
    EXPECT_FALSE(l.isClosed());
    EXPECT_EQ(json::text(received[3], "type"), QStringLiteral("BIG"));
    send(QByteArray(big.size(), 'x'));
    ASSERT_TRUE(test::runUntil([&] { return l.isClosed() && peerGone(); }));
    EXPECT_EQ(closes, 1);
}

TEST_F(LinkTest, SilentPeerIsDroppedAfterTheDeadTime)
{
    PeerConnectionOptions options;
    options.heartbeatPeriod = 20ms;
    options.deadAfter = 200ms;
    PeerConnection &l = open(false, false, key, options);
    QElapsedTimer sinceStart;
    sinceStart.start();
    l.startHeartbeat();
    ASSERT_TRUE(test::runUntil([&] { return l.isClosed(); }, 2s));
    EXPECT_GE(sinceStart.elapsed(), 200);
    EXPECT_EQ(closes, 1);
    const QList<QByteArray> beats = peerMessages();
    ASSERT_GE(beats.size(), 1);
    for (const QByteArray &beat : beats)
        EXPECT_EQ(beat, "{\"type\":\"HEARTBEAT\",\"payload\":{}}");
}

TEST_F(LinkTest, ClosingTwiceSaysGoodbyeOnce)
{
    PeerConnection &l = open(false, false, key);
    spawn(l.close());
    spawn(l.close());
    ASSERT_TRUE(test::runUntil([&] { return l.isClosed() && peerGone(); }));
    test::runTask(l.close());
    EXPECT_EQ(peerMessages(), QList<QByteArray>{"{\"type\":\"DISCONNECT\",\"payload\":{\"reason\":\"user_initiated\"}}"});
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(ends, 1);
}

TEST_F(LinkTest, NothingIsSentWithoutKeyAndPlainLinesAreCompact)
{
    PeerConnection &l = open(false, true);
    test::runTask(l.sendMessage(message("SECRET")));
    l.sendPlain(bj::object{{"type", "HELLO"}, {"deviceId", "d"}, {"a", 1}});
    ASSERT_TRUE(test::runUntil([&] { return peer->bytesAvailable() > 0; }));
    test::runFor(20ms);
    EXPECT_EQ(peerLines(), QList<QByteArray>{"{\"type\":\"HELLO\",\"deviceId\":\"d\",\"a\":1}"});
}

TEST_F(LinkTest, TextInPiecesIsSealedAsOneMessageInCallOrder)
{
    PeerConnection &l = open(false, false, key);
    const auto body = std::make_shared<const QByteArray>(QByteArray(70000, 'Q'));
    spawn(l.sendMessage(message("ONE")));
    spawn(l.sendText(MessageText{"{\"type\":\"TWO\",\"payload\":{\"data\":\"", body, "\"}}"}));
    spawn(l.sendText(MessageText{"{\"type\":\"THREE\"}", nullptr, {}}));
    spawn(l.sendMessage(message("FOUR")));
    QList<QByteArray> texts;
    ASSERT_TRUE(test::runUntil([&] {
        texts += peerMessages();
        return texts.size() >= 4;
    }));
    const QList<QByteArray> expected = {
        "{\"type\":\"ONE\",\"payload\":{}}",
        "{\"type\":\"TWO\",\"payload\":{\"data\":\"" + *body + "\"}}",
        "{\"type\":\"THREE\"}",
        "{\"type\":\"FOUR\",\"payload\":{}}",
    };
    EXPECT_EQ(texts, expected);
}

TEST_F(LinkTest, PeerGoneTearsDown)
{
    PeerConnection &l = open(false, false, key);
    send(sealedLine(message("LAST_WORDS")));
    peer->disconnectFromHost();
    ASSERT_TRUE(test::runUntil([&] { return l.isClosed(); }));
    EXPECT_EQ(received.size(), 1u);
    EXPECT_EQ(closes, 1);
}

TEST_F(LinkTest, ConcurrentWritersKeepCallOrderAndFlowControlBoundsTheBuffer)
{
    PeerConnectionOptions options;
    options.writeHighWater = 64 * 1024;
    PeerConnection &l = open(false, false, key, options);
    // A slow reader: the peer reads nothing until the producer has filled the kernel buffers.
    peer->setReadBufferSize(16 * 1024);
    const std::string blob(20000, 'z');
    constexpr int kCount = 400; // about 10 MB of lines
    int sent = 0;
    qint64 worst = 0;
    auto producer = [&]() -> QCoro::Task<void> {
        for (int i = 0; i < kCount; ++i) {
            bj::object chunk = message("CHUNK", bj::object{{"i", i}, {"d", blob}});
            co_await l.sendMessage(std::move(chunk));
            worst = std::max(worst, accepted->bytesToWrite());
            ++sent;
        }
    };
    spawn(producer());
    // Writers called while the producer waits go after its message in flight, in call order.
    const int inFlight = sent;
    for (int i = 0; i < 5; ++i)
        spawn(l.sendMessage(message("TAIL", {{"i", i}})));
    test::runUntil([&] { return sent == kCount; }, 500ms);
    EXPECT_LT(sent, kCount) << "the producer must wait for the slow reader";

    int next = 0;
    int tails = 0;
    ASSERT_TRUE(test::runUntil(
        [&] {
            for (const QByteArray &text : peerMessages()) {
                const auto m = *json::parseObject(text);
                const auto &payload = m.at("payload").as_object();
                if (json::text(m, "type") == QStringLiteral("TAIL")) {
                    EXPECT_EQ(next, inFlight + 1) << "tail lines follow the message in flight";
                    EXPECT_EQ(payload.at("i").as_int64(), tails++);
                } else {
                    EXPECT_EQ(payload.at("i").as_int64(), next++);
                }
            }
            return next == kCount;
        },
        30s));
    EXPECT_EQ(sent, kCount);
    // One line (about 27 KB sealed) may go beyond the mark, never more.
    EXPECT_LE(worst, options.writeHighWater + 30 * 1024);
}

// A transfer streams chunk lines to a peer that reads nothing for now. The link's own bulk queue
// stays within its bound (the transfer waits), and messages called meanwhile go by their lane:
// control ones ahead of the queued chunk lines, the chunks' followers behind them.
TEST_F(LinkTest, ControlLinesOvertakeQueuedChunkLinesThatKeepTheirOrder)
{
    PeerConnectionOptions options;
    options.bulkQueueBytes = 200 * 1024;
    options.kernelUnsentBytes = 16 * 1024;
    PeerConnection &l = open(false, false, key, options);
    peer->setReadBufferSize(16 * 1024);
    const auto body = std::make_shared<const QByteArray>(QByteArray(50000, 'c'));
    constexpr int kChunks = 100; // about 6.7 MB of sealed lines
    int handed = 0;
    qint64 worstQueued = 0;
    auto transfer = [&]() -> QCoro::Task<void> {
        for (int i = 0; i < kChunks; ++i) {
            const QByteArray head = "{\"type\":\"FILE_CHUNK\",\"payload\":{\"index\":" + QByteArray::number(i)
                                    + ",\"data\":\"";
            MessageText text{head, body, QByteArrayLiteral("\"}}")};
            co_await l.sendText(std::move(text));
            worstQueued = std::max(worstQueued, l.queuedBulkBytes());
            ++handed;
        }
        bj::object complete = message("FILE_TRANSFER_COMPLETE", bj::object{{"index", kChunks}});
        co_await l.sendMessage(std::move(complete));
    };
    spawn(transfer());
    test::runUntil([&] { return handed == kChunks; }, 300ms);
    ASSERT_LT(handed, kChunks) << "the transfer must wait for room in the bulk queue";
    ASSERT_GT(l.queuedBulkBytes(), options.bulkQueueBytes);
    // Chunk `handed` waits for room now; these are called after it.
    const int waiting = handed;
    spawn(l.sendMessage(message("CLIPBOARD_SYNC", {{"content", "copied"}})));
    spawn(l.sendMessage(message("FILE_RESUME_REQUEST", {{"after", waiting}})));
    spawn(l.sendMessage(message("FILE_TRANSFER_REJECT", {{"other", true}})));
    spawn(l.sendMessage(message("FILE_TRANSFER_ERROR", {{"after", waiting}})));

    QList<QByteArray> order; // a chunk's index, or the type of any other message
    ASSERT_TRUE(test::runUntil(
        [&] {
            for (const QByteArray &text : peerMessages()) {
                const auto m = *json::parseObject(text);
                const QString type = *json::text(m, "type");
                if (type == QStringLiteral("FILE_CHUNK")) {
                    const auto &payload = m.at("payload").as_object();
                    EXPECT_EQ(payload.at("data").as_string().size(), std::size_t(body->size()));
                    order << QByteArray::number(payload.at("index").as_int64());
                } else {
                    order << type.toUtf8();
                }
            }
            return order.size() == kChunks + 5;
        },
        30s));
    const auto at = [&](const QByteArray &entry) { return order.indexOf(entry); };
    for (int i = 1; i < kChunks; ++i)
        EXPECT_LT(at(QByteArray::number(i - 1)), at(QByteArray::number(i))) << "chunk " << i;
    // Some of the chunk lines queued before the control messages went out after them.
    EXPECT_LT(at("CLIPBOARD_SYNC"), at(QByteArray::number(waiting - 1)));
    EXPECT_LT(at("CLIPBOARD_SYNC"), at("FILE_TRANSFER_REJECT"));
    EXPECT_LT(at("FILE_TRANSFER_REJECT"), at(QByteArray::number(waiting - 1)));
    // The chunks' followers keep their place among them, in call order.
    EXPECT_EQ(at("FILE_RESUME_REQUEST"), at(QByteArray::number(waiting)) + 1);
    EXPECT_EQ(at("FILE_TRANSFER_ERROR"), at(QByteArray::number(waiting)) + 2);
    EXPECT_EQ(at("FILE_TRANSFER_COMPLETE"), order.size() - 1);
    EXPECT_EQ(l.queuedBulkBytes(), 0);
    // The queue may go beyond its bound by one line (about 67 KB sealed), never more.
    EXPECT_LE(worstQueued, options.bulkQueueBytes + 70 * 1024);
}

namespace {
QStringList g_log;
void captureLog(QtMsgType, const QMessageLogContext &, const QString &text) { g_log << text; }
} // namespace

TEST_F(LinkTest, CloseGivesUpOnAStalledPeerWithinItsLimits)
{
    PeerConnectionOptions options;
    options.writeHighWater = 64 * 1024;
    options.goodbyeWriteLimit = 50ms;
    options.flushLimit = 50ms;
    PeerConnection &l = open(false, false, key, options);
    peer->setReadBufferSize(16 * 1024);
    const std::string blob(20000, 'z');
    for (int i = 0; i < 400; ++i) {
        bj::object chunk = message("CHUNK", bj::object{{"d", blob}});
        spawn(l.sendMessage(std::move(chunk)));
    }
    test::runUntil([] { return false; }, 100ms);
    g_log.clear();
    const auto previous = qInstallMessageHandler(captureLog);
    QElapsedTimer timer;
    timer.start();
    test::runTask(l.close(), 2s);
    qInstallMessageHandler(previous);
    EXPECT_LT(timer.elapsed(), 1000);
    EXPECT_TRUE(l.isClosed());
    EXPECT_EQ(closes, 1);
    ASSERT_EQ(g_log.size(), 1);
    EXPECT_TRUE(g_log[0].startsWith(QStringLiteral("ピア切断処理およびフラッシュに失敗しました: "))) << g_log[0].toStdString();
}

TEST(LinkLifetime, DeletingTheLinkEndsWaitingWritersLater)
{
    CryptoService crypto;
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QTcpSocket peer;
    peer.setReadBufferSize(16 * 1024);
    peer.connectToHost(QHostAddress::LocalHost, server.serverPort());
    ASSERT_TRUE(test::runUntil([&] { return server.hasPendingConnections(); }));
    PeerConnectionOptions options;
    options.writeHighWater = 1024;
    auto *link = new PeerConnection(crypto, false, server.nextPendingConnection(), false,
                                    crypto.generateSessionKey(), options);
    QPointer<PeerConnection> guard(link);
    int finished = 0;
    bool sawDeadLink = false;
    auto writer = [&]() -> QCoro::Task<void> {
        bj::object chunk = message("CHUNK", bj::object{{"d", std::string(100000, 'q')}});
        co_await link->sendMessage(std::move(chunk));
        if (!guard)
            sawDeadLink = true;
        ++finished;
    };
    for (int i = 0; i < 3; ++i)
        spawn(writer());
    ASSERT_EQ(finished, 1); // the first one wrote at once, the others wait
    delete link;
    EXPECT_EQ(finished, 1);
    ASSERT_TRUE(test::runUntil([&] { return finished == 3; }));
    EXPECT_TRUE(sawDeadLink);
}
