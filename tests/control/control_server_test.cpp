/*
 * Drives ControlServer over a local socket with LineClient, which records each newline-terminated
 * reply as a JSON object. The handler answers echo with its args, and answers steps the same way
 * after two progress lines. The tests check that malformed requests get coded error answers
 * without reaching the handler while the link stays open, and that a line beyond the byte bound is
 * refused and closes only that client. They also check that the default bound admits thousands of
 * paths, that clients beyond maxClients are turned away as busy, and that a stale socket file is
 * replaced while a live server's is not.
 */
#include "app/control/control_server.h"

#include "support/event_loop.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <memory>

using namespace orvanta;
using namespace orvanta::test;

namespace {

// One client of the server under test, collecting the lines it is sent.
class LineClient {
public:
    // The handlers are connected before connectToServer, so that neither a reply nor a disconnect
    // that comes early is missed.
    explicit LineClient(const QString &path)
    {
        QObject::connect(&m_socket, &QLocalSocket::readyRead, [this] {
            // Only complete lines are taken, so a partial reply waits in the socket until its
            // newline arrives; a line that is not a JSON object is recorded as an empty object.
            while (m_socket.canReadLine())
                lines.append(QJsonDocument::fromJson(m_socket.readLine()).object());
        });
        QObject::connect(&m_socket, &QLocalSocket::disconnected, [this] { closed = true; });
        m_socket.connectToServer(path);
    }
    bool connected() { return runUntil([this] { return m_socket.state() == QLocalSocket::ConnectedState; }); }
    void send(const QByteArray &bytes) { m_socket.write(bytes); }
    // The next line, waited for.
    QJsonObject next()
    {
        // m_read counts the lines already handed out, so replies come back in arrival order; when
        // none comes in time the empty object returned fails the caller's checks.
        if (!runUntil([this] { return lines.size() > m_read; }))
            return {};
        return lines.at(m_read++);
    }

    // Every reply received so far; tests read them through next.
    QList<QJsonObject> lines;
    // Set by the disconnected signal once the server drops the link.
    bool closed = false;

private:
    QLocalSocket m_socket;
    qsizetype m_read = 0;
};

// Reads error.code from an answer; it is empty when the answer has no error object, as on success.
QString codeOf(const QJsonObject &answer)
{
    return answer.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toString();
}

class ControlServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The socket path lies inside the temporary folder, so each test has its own path, and the
        // path goes away with the folder.
        m_path = m_dir.filePath(QStringLiteral("control"));
        // The fake commands: "echo" answers its args; "steps" sends two progress lines first.
        m_handler = [this](ControlRequest request, std::shared_ptr<ControlReply> reply) -> QCoro::Task<ControlAnswer> {
            // The tests use handled to show that refused lines never reach the handler.
            ++handled;
            if (request.cmd == QLatin1String("steps")) {
                reply->progress({{QStringLiteral("step"), 1}});
                // The handler suspends between the two progress lines, so the server has to send
                // progress from a coroutine that resumes later.
                co_await delay(std::chrono::milliseconds(1));
                reply->progress({{QStringLiteral("step"), 2}});
            }
            // echo and steps both answer with the request's args as the result.
            co_return ControlAnswer::success(request.args);
        };
    }

    std::unique_ptr<ControlServer> makeServer(ControlServerOptions options = {})
    {
        // Every server built here gets a liveProbe of 2000 ms, whatever options the test passes
        // in.
        options.liveProbe = std::chrono::milliseconds(2000);
        // Only echo and steps are known commands; any other cmd gets kUnknownCommand, as one row
        // below shows.
        return std::make_unique<ControlServer>(QStringList{QStringLiteral("echo"), QStringLiteral("steps")}, m_handler,
                                               options);
    }

    QTemporaryDir m_dir;
    QString m_path;
    ControlHandler m_handler;
    int handled = 0;
};

TEST_F(ControlServerTest, AnswersBadRequestsWithErrorsAndGoesOnServing)
{
    LogCapture log;
    auto server = makeServer();
    ASSERT_EQ(server->listen(m_path), ControlServer::Start::listening);
    LineClient client(m_path);
    ASSERT_TRUE(client.connected());

    // Each row pairs a bad line with the id the answer must carry and its code; the id is echoed
    // once it could be read, and it is null when the line is not JSON, not an object or has no id.
    const struct {
        const char *name;
        QByteArray line;
        QJsonValue id;
        const char *code;
    } rows[] = {
        {"not JSON", "{\"v\":1,\"id\":3,", QJsonValue::Null, control::kBadJson},
        {"not an object", "[1,2]", QJsonValue::Null, control::kBadJson},
        {"no id", R"({"v":1,"cmd":"echo","args":{}})", QJsonValue::Null, control::kBadJson},
        {"wrong version", R"({"v":2,"id":4,"cmd":"echo","args":{}})", 4, control::kBadVersion},
        {"no version", R"({"id":5,"cmd":"echo","args":{}})", 5, control::kBadVersion},
        {"unknown command", R"({"v":1,"id":6,"cmd":"format-disk","args":{}})", 6, control::kUnknownCommand},
        {"args not an object", R"({"v":1,"id":7,"cmd":"echo","args":[]})", 7, control::kBadJson},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // The first row's line is cut off mid-object, yet the newline still ends it as one
        // request.
        client.send(row.line + '\n');
        const QJsonObject answer = client.next();
        // Every answer, even to a wrong or missing version, carries the server's own kVersion.
        EXPECT_EQ(answer.value(QStringLiteral("v")).toInt(), control::kVersion);
        EXPECT_EQ(answer.value(QStringLiteral("id")), row.id);
        EXPECT_FALSE(answer.value(QStringLiteral("ok")).toBool());
        EXPECT_EQ(codeOf(answer), QString::fromLatin1(row.code));
    }
    EXPECT_EQ(handled, 0);
    // contains matches part of the log, so only this prefix of the logged refusal is checked and
    // the details after it are not.
    EXPECT_TRUE(log.contains(QStringLiteral("操作用の要求を読めませんでした: ")));

    // The same client is still served, with progress lines before the final answer.
    client.send(encodeControlRequest({9, QStringLiteral("steps"), {{QStringLiteral("x"), 1}}}));
    // Both progress lines arrive before the final answer, on the same link that just had seven
    // refusals.
    const QJsonObject first = client.next();
    const QJsonObject second = client.next();
    const QJsonObject last = client.next();
    EXPECT_EQ(first.value(QStringLiteral("progress")).toObject().value(QStringLiteral("step")).toInt(), 1);
    EXPECT_EQ(second.value(QStringLiteral("progress")).toObject().value(QStringLiteral("step")).toInt(), 2);
    EXPECT_EQ(last.value(QStringLiteral("id")).toInt(), 9);
    EXPECT_TRUE(last.value(QStringLiteral("ok")).toBool());
    EXPECT_EQ(last.value(QStringLiteral("result")).toObject().value(QStringLiteral("x")).toInt(), 1);
    EXPECT_FALSE(client.closed);
}

TEST_F(ControlServerTest, AnOversizedLineClosesOnlyThatClient)
{
    ControlServerOptions options;
    // The small bound keeps the flood short: the 4096 bytes without a newline are four times the
    // limit.
    options.maxLineBytes = 1024;
    auto server = makeServer(options);
    ASSERT_EQ(server->listen(m_path), ControlServer::Start::listening);
    LineClient other(m_path);
    LineClient flooding(m_path);
    ASSERT_TRUE(other.connected());
    ASSERT_TRUE(flooding.connected());

    // No line break at all: refused once the buffer passes the limit.
    flooding.send(QByteArray(4096, 'x'));
    // The refusal still arrives as an answer before the server closes the flooding link.
    EXPECT_EQ(codeOf(flooding.next()), QString::fromLatin1(control::kTooLong));
    EXPECT_TRUE(runUntil([&] { return flooding.closed; }));
    EXPECT_EQ(handled, 0);

    other.send(encodeControlRequest({1, QStringLiteral("echo"), {}}));
    EXPECT_TRUE(other.next().value(QStringLiteral("ok")).toBool());
    // clientCount falls to 1 once the flooding client has gone, while the other one stays
    // connected.
    EXPECT_TRUE(runUntil([&] { return server->clientCount() == 1; }));

    // A complete line that is too long is refused the same way.
    LineClient longLine(m_path);
    ASSERT_TRUE(longLine.connected());
    // This line is well formed, but its 2000-character pad pushes it past the 1024-byte bound.
    longLine.send(encodeControlRequest({2, QStringLiteral("echo"), {{QStringLiteral("pad"), QString(2000, QLatin1Char('y'))}}}));
    EXPECT_EQ(codeOf(longLine.next()), QString::fromLatin1(control::kTooLong));
    EXPECT_TRUE(runUntil([&] { return longLine.closed; }));
    // handled is 1 from the other client's echo; neither of the oversized lines was handled.
    EXPECT_EQ(handled, 1);
}

TEST_F(ControlServerTest, ThousandsOfPathsFitTheDefaultBoundAndTheClientReadsTheRefusalBeyondIt)
{
    auto server = makeServer();
    ASSERT_EQ(server->listen(m_path), ControlServer::Start::listening);

    // A send of 2,000 files with long paths, as a shell's `folder/*` gives it.
    QJsonArray paths;
    // Each path is about 70 bytes, or about 73 with quotes and comma, so 2000 of them come to some
    // 146 KB, well above the 64 KiB asserted below.
    for (int i = 0; i < 2000; ++i)
        paths.append(QStringLiteral("/home/someone/Pictures/holiday-2024/camera-roll/small2000/file-%1.jpg").arg(i));
    const QByteArray many = encodeControlRequest({1, QStringLiteral("echo"), {{QStringLiteral("paths"), paths}}});
    ASSERT_GT(many.size(), 64 * 1024);
    LineClient client(m_path);
    ASSERT_TRUE(client.connected());
    client.send(many);
    const QJsonObject echoed = client.next();
    EXPECT_TRUE(echoed.value(QStringLiteral("ok")).toBool());
    // The whole array comes back in the echo, so the reply line is as large as the request.
    EXPECT_EQ(echoed.value(QStringLiteral("result")).toObject().value(QStringLiteral("paths")).toArray().size(), 2000);

    // Beyond the bound: refused, and the refusal (its request's id unread) is an answer the
    // client can read and print.
    LineClient flooding(m_path);
    ASSERT_TRUE(flooding.connected());
    // The pad alone is kMaxLineBytes single-byte characters, so the JSON around it takes the line
    // past the default bound.
    flooding.send(encodeControlRequest(
        {2, QStringLiteral("echo"), {{QStringLiteral("pad"), QString(control::kMaxLineBytes, QLatin1Char('y'))}}}));
    const QJsonObject refusal = flooding.next();
    EXPECT_EQ(codeOf(refusal), QString::fromLatin1(control::kTooLong));
    // The refusal goes through the client's own reply parser, which must read it as a final,
    // failed answer carrying the same code.
    auto parsed = parseControlReply(QJsonDocument(refusal).toJson(QJsonDocument::Compact));
    ASSERT_TRUE(std::holds_alternative<ControlReplyLine>(parsed));
    const ControlReplyLine &line = std::get<ControlReplyLine>(parsed);
    EXPECT_TRUE(line.final);
    EXPECT_FALSE(line.answer.ok);
    EXPECT_EQ(line.answer.code, QString::fromLatin1(control::kTooLong));
    EXPECT_TRUE(runUntil([&] { return flooding.closed; }));
    // handled is 1 from the large echo alone.
    EXPECT_EQ(handled, 1);
}

TEST_F(ControlServerTest, RefusesClientsBeyondTheLimit)
{
    ControlServerOptions options;
    options.maxClients = 2;
    auto server = makeServer(options);
    ASSERT_EQ(server->listen(m_path), ControlServer::Start::listening);
    LineClient a(m_path), b(m_path);
    ASSERT_TRUE(a.connected() && b.connected());
    // A connected client does not yet mean the server has counted it, so the test waits for both
    // to be counted before the third one arrives.
    ASSERT_TRUE(runUntil([&] { return server->clientCount() == 2; }));
    LineClient c(m_path);
    // The third client gets a kBusy answer without sending anything, and is then closed.
    EXPECT_EQ(codeOf(c.next()), QString::fromLatin1(control::kBusy));
    EXPECT_TRUE(runUntil([&] { return c.closed; }));

    // The clients within the limit are served as before.
    a.send(encodeControlRequest({1, QStringLiteral("echo"), {}}));
    EXPECT_TRUE(a.next().value(QStringLiteral("ok")).toBool());
}

TEST_F(ControlServerTest, ReplacesAStaleSocketButNotALiveCopy)
{
    // A copy that ended without removing its socket leaves a socket file nobody listens on.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(m_path);
    std::memcpy(address.sun_path, native.constData(), native.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    ::close(fd);
    // This is the precondition the test rests on: the stale file exists before the first server
    // starts.
    ASSERT_TRUE(QFileInfo::exists(m_path));

    auto first = makeServer();
    // listen succeeds over the existing file, showing that the stale socket was replaced.
    ASSERT_EQ(first->listen(m_path), ControlServer::Start::listening);

    auto second = makeServer();
    // The second server finds the first one listening, so it reports otherCopyRunning with an
    // error text instead of taking the path.
    EXPECT_EQ(second->listen(m_path), ControlServer::Start::otherCopyRunning);
    EXPECT_FALSE(second->errorText().isEmpty());

    // The first server still answers on the path after the second server's attempt.
    LineClient client(m_path);
    ASSERT_TRUE(client.connected());
    client.send(encodeControlRequest({1, QStringLiteral("echo"), {}}));
    EXPECT_TRUE(client.next().value(QStringLiteral("ok")).toBool());
}

} // namespace
