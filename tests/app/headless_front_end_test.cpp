/*
 * Runs the headless front end end to end: real AppStack installations pair, send files and sync
 * the clipboard, while a FakeTerminal records what the headless side prints and feeds it typed
 * answers. HeadlessNode bundles a terminal, a stack and a front end built over them. Helpers start
 * PIN pairings and file sends from a plain AppStack and return shared OneShot results. Each test
 * starts its stacks, then polls with runUntil until terminal lines appear or results settle,
 * answering questions by typing y or n. Other tests push synthetic session lists into the transfer
 * service's signal, check the QR drawing, and close the front end while a question is open.
 */
#include "app/app_root.h"
#include "app/headless_front_end.h"
#include "app/terminal_qr.h"
#include "features/clipboard/data/clipboard_sync_service.h"
#include "features/pairing/domain/pairing_repository.h"
#include "features/transfer/data/file_transfer_service.h"
#include "shared/services/device_identity.h"
#include "support/app_stack.h"
#include "support/event_loop.h"
#include "support/fake_terminal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace orvanta;
using namespace orvanta::test;
using namespace std::chrono_literals;

namespace {

// Addresses of their own (127.38.0.15x), apart from the other tests of the root.
constexpr int kPhone = 151;
// Node numbers given to AppStack. The peer made from kPhone shows up in output as PC-151, and the
// one from kLaptop as PC-153.
constexpr int kServer = 152;
constexpr int kLaptop = 153;

// One installation with the headless front end on a fake terminal.
struct HeadlessNode {
    // The front end is built over the stack's root and this node's terminal. The terminal is
    // declared first, so it outlives both the stack and the front end.
    explicit HeadlessNode(int n, HeadlessOptions options = {}) : stack(n)
    {
        front = std::make_unique<HeadlessFrontEnd>(*stack.root, terminal, std::move(options));
    }
    // Ends the front end explicitly before the stack and the terminal it refers to are destroyed.
    ~HeadlessNode() { front.reset(); }
    // The stack is started before the front end runs, so run() works on a live root.
    void start()
    {
        stack.start();
        front->run();
    }
    QString id() const { return stack.root->deviceIdentityProvider().deviceId(); }
    // Builds the discovery record a peer would hold for this node: its id, name, a linux platform,
    // the stack's address and an empty last field. Pairing starts from this record.
    DiscoveredDevice asDiscovered() const
    {
        return DiscoveredDevice{id(), stack.root->deviceIdentityProvider().deviceName(), QStringLiteral("linux"),
                                stack.address, {}};
    }
    bool printed(const QString &prefix) const { return !terminal.linesStartingWith(prefix).isEmpty(); }

    FakeTerminal terminal;
    AppStack stack;
    std::unique_ptr<HeadlessFrontEnd> front;
};

// A PIN pairing started by `from` (no front end needed there) with a headless node.
struct PinAttempt {
    // result settles with the paired device, or with null when pairing is refused or ends.
    // Completing cancelled withdraws the request from the starting side. code is filled in when
    // the starting side gets its code.
    OneShot<DevicePtr> result;
    OneShot<Unit> cancelled;
    QString code;
};

// Returned as a shared pointer because the code callback and the forwarded result both write into
// it after this function returns.
std::shared_ptr<PinAttempt> startPin(AppStack &from, const HeadlessNode &to)
{
    auto attempt = std::make_shared<PinAttempt>();
    std::function<void(QString)> onCode = [attempt](QString code) { attempt->code = code; };
    detail::forwardInto<DevicePtr>(
        from.root->pairingHandshakesProvider().pairWithPin(to.asDiscovered(), attempt->cancelled, onCode),
        attempt->result);
    return attempt;
}

bool asked(const HeadlessNode &node)
{
    return node.front->isAsking();
}

// Pairs `from` with `to`, answering y on `to`'s terminal.
void pair(AppStack &from, HeadlessNode &to)
{
    // The server's question must be open before y is typed. Otherwise the answer would arrive with
    // nothing to answer.
    auto attempt = startPin(from, to);
    ASSERT_TRUE(runUntil([&] { return asked(to); }, 5s));
    to.terminal.type(QStringLiteral("y"));
    ASSERT_TRUE(runUntil([&] { return attempt->result.isSettled(); }, 5s));
    ASSERT_TRUE(attempt->result.value());
    // Waiting for the connected line makes sure the link is up before callers send files over it.
    ASSERT_TRUE(runUntil([&] { return to.printed(QStringLiteral("connected: ")); }, 5s));
}

// Each content becomes file<i>.txt under out/ in dir, with id f<i> and its byte count as size. For
// example, two contents give f0/file0.txt and f1/file1.txt.
QList<TransferFilePtr> makeFiles(const QTemporaryDir &dir, const QList<QByteArray> &contents)
{
    QList<TransferFilePtr> files;
    for (int i = 0; i < contents.size(); ++i) {
        const QString path = dir.filePath(QStringLiteral("out/file%1.txt").arg(i));
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(contents[i]);
        f.close();
        files.append(std::make_shared<TransferFile>(QStringLiteral("f%1").arg(i), QFileInfo(path).fileName(),
                                                    contents[i].size(), QStringLiteral("text/plain"), path));
    }
    return files;
}

// The shared OneShot settles true if the receiver took the files and false otherwise, so a caller
// can poll it after this returns.
std::shared_ptr<OneShot<bool>> send(AppStack &from, const QString &to, QList<TransferFilePtr> files)
{
    auto result = std::make_shared<OneShot<bool>>();
    detail::forwardInto<bool>(from.root->fileTransferServiceProvider().sendFiles(to, std::move(files)), *result);
    return result;
}

} // namespace

TEST(HeadlessPin, TheAnswerOnTheTerminalDecidesThePairing)
{
    struct Row {
        const char *name;
        QStringList typed;
        bool paired;
        const char *lastLine;
    };
    // The third row checks re-asking: an unrecognised word and an empty line each bring the
    // question back, and YES is then taken as yes.
    const QList<Row> rows{
        {"yes", {"y"}, true, "paired: "},
        {"no", {"n"}, false, "pairing refused: PC-151 (answered no)"},
        {"asked again until y or n", {"maybe", "", "YES"}, true, "paired: "},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        AppStack phone(kPhone);
        HeadlessNode server(kServer);
        phone.start();
        server.start();
        auto attempt = startPin(phone, server);
        // Waits for both the open question and the code, because the expected request line
        // includes that code.
        ASSERT_TRUE(runUntil([&] { return asked(server) && !attempt->code.isEmpty(); }, 5s));
        // The name and the code the other screen shows, then the question.
        EXPECT_EQ(server.terminal.linesStartingWith(QStringLiteral("pairing request: ")),
                  QStringList{QStringLiteral("pairing request: PC-151 code ") + attempt->code});
        // The question is the last thing printed, with no newline after it.
        EXPECT_TRUE(server.terminal.output.endsWith(QStringLiteral("Approve pairing with PC-151? [y/n] ")));
        for (const QString &line : row.typed)
            server.terminal.type(line);
        ASSERT_TRUE(runUntil([&] { return attempt->result.isSettled(); }, 5s));
        EXPECT_EQ(attempt->result.value() != nullptr, row.paired);
        // The server stores the phone only when the pairing was approved.
        EXPECT_EQ(server.stack.root->pairingRepositoryProvider().get(phone.root->deviceIdentityProvider().deviceId())
                      != nullptr,
                  row.paired);
        ASSERT_TRUE(runUntil([&] { return server.printed(QString::fromLatin1(row.lastLine)); }, 5s));
        if (row.paired) {
            const QString phoneId = phone.root->deviceIdentityProvider().deviceId();
            EXPECT_EQ(server.terminal.linesStartingWith(QStringLiteral("paired: ")),
                      QStringList{QStringLiteral("paired: PC-151 (%1) 127.38.0.151").arg(phoneId.left(8))});
            ASSERT_TRUE(runUntil([&] { return server.printed(QStringLiteral("connected: ")); }, 5s));
            EXPECT_EQ(server.terminal.linesStartingWith(QStringLiteral("connected: ")),
                      QStringList{QStringLiteral("connected: PC-151 (%1) 127.38.0.151").arg(phoneId.left(8))});
        }
        // Whatever the outcome, no question stays open afterwards.
        EXPECT_FALSE(asked(server));
    }
}

TEST(HeadlessPin, ARequestThatEndsWithdrawsTheQuestionAndALateAnswerPairsNothing)
{
    AppStack phone(kPhone);
    HeadlessNode server(kServer);
    phone.start();
    server.start();
    auto attempt = startPin(phone, server);
    ASSERT_TRUE(runUntil([&] { return asked(server); }, 5s));
    attempt->cancelled.complete(); // the other user gave up
    ASSERT_TRUE(runUntil([&] { return server.printed(QStringLiteral("pairing abandoned: PC-151")); }, 5s));
    EXPECT_FALSE(asked(server));
    // This y arrives after the question was withdrawn and must not pair.
    server.terminal.type(QStringLiteral("y"));
    ASSERT_TRUE(runUntil([&] { return attempt->result.isSettled(); }, 5s));
    // Gives a late answer 100 ms to act before the checks that it did nothing.
    runFor(100ms);
    EXPECT_EQ(attempt->result.value(), nullptr);
    EXPECT_TRUE(server.stack.root->pairingRepositoryProvider().pairedDevices().isEmpty());
    EXPECT_FALSE(server.printed(QStringLiteral("paired: ")));
}

TEST(HeadlessPin, WithoutATerminalTheRequestIsRefused)
{
    AppStack phone(kPhone);
    HeadlessNode server(kServer);
    // A non-interactive terminal has no one to answer, so the request is refused without a
    // question.
    server.terminal.interactive = false;
    phone.start();
    server.start();
    auto attempt = startPin(phone, server);
    ASSERT_TRUE(runUntil([&] { return attempt->result.isSettled(); }, 5s));
    EXPECT_EQ(attempt->result.value(), nullptr);
    EXPECT_EQ(server.terminal.linesStartingWith(QStringLiteral("pairing refused: ")),
              QStringList{QStringLiteral("pairing refused: PC-151 (no terminal to answer on)")});
    EXPECT_TRUE(server.stack.root->pairingRepositoryProvider().pairedDevices().isEmpty());
}

TEST(HeadlessTransfer, AskedOnTheTerminalOrAcceptedFromPairedDevices)
{
    struct Row {
        const char *name;
        bool acceptFromPaired;
        QString typed; // empty: nothing asked
        bool received;
    };
    const QList<Row> rows{
        {"asked, yes", false, QStringLiteral("y"), true},
        {"asked, no", false, QStringLiteral("n"), false},
        {"accepted from a paired device", true, QString(), true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        AppStack phone(kPhone);
        HeadlessOptions options;
        options.acceptFromPaired = row.acceptFromPaired;
        HeadlessNode server(kServer, options);
        phone.start();
        server.start();
        pair(phone, server);
        // Two files of 10 and 307200 bytes. The request line must therefore report 307210 bytes.
        const QList<QByteArray> contents{QByteArray("first file"), QByteArray(300 * 1024, 'q')};
        auto sent = send(phone, server.id(), makeFiles(phone.dir, contents));
        // With acceptFromPaired set, no question is asked, and the transfer proceeds on its own.
        if (!row.typed.isEmpty()) {
            ASSERT_TRUE(runUntil([&] { return asked(server); }, 5s));
            EXPECT_TRUE(server.terminal.output.endsWith(QStringLiteral("Accept 2 files from PC-151? [y/n] ")));
            server.terminal.type(row.typed);
        }
        ASSERT_TRUE(runUntil([&] { return sent->isSettled(); }, 10s));
        EXPECT_EQ(sent->value(), row.received);
        const QStringList requests = server.terminal.linesStartingWith(QStringLiteral("transfer request: "));
        ASSERT_EQ(requests.size(), 1);
        EXPECT_TRUE(requests[0].startsWith(QStringLiteral("transfer request: PC-151 (")));
        EXPECT_TRUE(requests[0].endsWith(QStringLiteral(" 2 files %1 bytes").arg(10 + 300 * 1024)));
        if (!row.received) {
            EXPECT_EQ(server.terminal.linesStartingWith(QStringLiteral("transfer refused: ")).size(), 1);
            EXPECT_FALSE(server.printed(QStringLiteral("saved: ")));
            continue;
        }
        EXPECT_EQ(server.terminal.linesStartingWith(QStringLiteral("transfer accepted: ")).size(), 1);
        ASSERT_TRUE(runUntil([&] { return server.printed(QStringLiteral("received: ")); }, 10s));
        const QStringList saved = server.terminal.linesStartingWith(QStringLiteral("saved: "));
        ASSERT_EQ(saved.size(), 2);
        const QStringList all = server.terminal.lines();
        // The received line must come after the second saved line, because the transfer's summary
        // follows its files.
        EXPECT_GT(all.indexOf(server.terminal.linesStartingWith(QStringLiteral("received: ")).first()),
                  all.indexOf(saved[1]))
            << "the transfer's line comes after its files'";
        for (int i = 0; i < 2; ++i) {
            // A saved line reads "saved: <id> <path>". Taking fields 2 onward gives the path, even
            // if it contains spaces.
            QFile file(saved[i].section(QLatin1Char(' '), 2));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(saved[i]);
            EXPECT_EQ(file.readAll(), contents[i]);
        }
    }
}

TEST(HeadlessTransfer, OneQuestionAtATime)
{
    AppStack laptop(kLaptop);
    AppStack phone(kPhone);
    HeadlessNode server(kServer);
    laptop.start();
    phone.start();
    server.start();
    pair(laptop, server);
    // A PIN question is open when the paired laptop offers a file: the offer is refused.
    auto attempt = startPin(phone, server);
    ASSERT_TRUE(runUntil([&] { return asked(server); }, 5s));
    // The laptop is already paired, so its offer would normally be asked about. With the PIN
    // question open, it is refused instead.
    auto sent = send(laptop, server.id(), makeFiles(laptop.dir, {QByteArray("x")}));
    ASSERT_TRUE(runUntil([&] { return sent->isSettled(); }, 10s));
    EXPECT_FALSE(sent->value());
    const QStringList refused = server.terminal.linesStartingWith(QStringLiteral("transfer refused: "));
    ASSERT_EQ(refused.size(), 1);
    EXPECT_TRUE(refused[0].endsWith(QStringLiteral("(another question is open)")));
    // The line came out above the question, which is asked again and still stands.
    EXPECT_TRUE(server.terminal.output.endsWith(QStringLiteral("Approve pairing with PC-151? [y/n] ")));
    server.terminal.type(QStringLiteral("y"));
    ASSERT_TRUE(runUntil([&] { return attempt->result.isSettled(); }, 5s));
    // The PIN question survived the refusal, so answering it still pairs.
    EXPECT_NE(attempt->result.value(), nullptr);
}

// The sender's link goes while the question is open: the question ends with a line, the
// sender gives up at once, and an answer typed afterwards accepts nothing.
TEST(HeadlessTransfer, ARequestWhoseSenderLeavesWithdrawsTheQuestion)
{
    AppStack phone(kPhone);
    HeadlessNode server(kServer);
    phone.start();
    server.start();
    pair(phone, server);
    auto sent = send(phone, server.id(), makeFiles(phone.dir, {QByteArray("x")}));
    ASSERT_TRUE(runUntil([&] { return asked(server); }, 5s));
    const QString transferId =
        server.terminal.linesStartingWith(QStringLiteral("transfer request: ")).first().section(QLatin1Char(' '), 4, 4);
    // The phone drops the link while the server's question is open.
    runTask(phone.root->connectionServiceProvider().disconnectPeer(server.id()));
    ASSERT_TRUE(runUntil([&] { return server.printed(QStringLiteral("transfer abandoned: ")); }, 5s));
    EXPECT_EQ(server.terminal.linesStartingWith(QStringLiteral("transfer abandoned: ")),
              QStringList{QStringLiteral("transfer abandoned: ") + transferId});
    EXPECT_FALSE(asked(server));
    ASSERT_TRUE(runUntil([&] { return sent->isSettled(); }, 5s));
    EXPECT_FALSE(sent->value());
    server.terminal.type(QStringLiteral("y"));
    // The typed y comes after the question ended and produces no acceptance line.
    EXPECT_FALSE(server.printed(QStringLiteral("transfer accepted: ")));
    // No transfer session is left behind on the server.
    EXPECT_TRUE(server.stack.root->fileTransferServiceProvider().allSessions().isEmpty());
}

TEST(HeadlessEvents, ProgressEveryIntervalSavedFailedAndDisconnected)
{
    qint64 clock = 0;
    HeadlessOptions options;
    options.progressInterval = 3000ms;
    // An injected clock lets the test control time. Progress lines are rate-limited by
    // progressInterval against this clock, not by wall time.
    options.clock = [&clock] { return clock; };
    AppStack phone(kPhone);
    HeadlessNode server(kServer, options);
    phone.start();
    server.start();
    pair(phone, server);
    const QString phoneId = phone.root->deviceIdentityProvider().deviceId();
    const QString who = QStringLiteral("PC-151 (%1)").arg(phoneId.left(8));

    // The engine's session list, as it publishes it while bytes arrive.
    auto a = std::make_shared<TransferFile>(QStringLiteral("a"), QStringLiteral("a.txt"), 600, QStringLiteral("text/plain"));
    auto b = std::make_shared<TransferFile>(QStringLiteral("b"), QStringLiteral("b.txt"), 400, QStringLiteral("text/plain"));
    auto session = std::make_shared<TransferSession>(QStringLiteral("t-1"), TransferDirection::receive,
                                                     QList<TransferFilePtr>{a, b}, phoneId,
                                                     TransferStatus::transferring);
    FileTransferService &transfers = server.stack.root->fileTransferServiceProvider();
    // Emits the transfer service's signal directly, so the front end sees exactly the lists built
    // here.
    const auto publish = [&] { Q_EMIT transfers.sessionsChanged({session}); };
    publish();
    a->progress = 0.5;
    clock = 2999;
    publish();
    // At 2999 ms, 1 ms short of the interval, no progress line is printed yet.
    EXPECT_TRUE(server.terminal.linesStartingWith(QStringLiteral("progress: ")).isEmpty()) << "not per chunk";
    clock = 3000;
    // At 3000 ms one line is printed. Its values are a at 0.5 of 600 bytes, so 300 of 600+400 =
    // 1000 bytes, which is 30%.
    publish();
    a->status = TransferStatus::completed;
    a->progress = 1.0;
    a->localPath = QStringLiteral("/dl/a.txt");
    clock = 4000;
    // Publishing the same finished file twice must give one saved line only.
    publish();
    publish();
    b->status = TransferStatus::error;
    session->status = TransferStatus::error;
    // A failed session and its failed file each get one line, and repeating the list adds none.
    publish();
    publish();
    EXPECT_EQ(server.terminal.linesStartingWith(QStringLiteral("progress: ")),
              QStringList{QStringLiteral("progress: t-1 receive 30% 300/1000 bytes")});
    EXPECT_EQ(server.terminal.linesStartingWith(QStringLiteral("saved: ")),
              QStringList{QStringLiteral("saved: t-1 /dl/a.txt")});
    EXPECT_EQ(server.terminal.linesStartingWith(QStringLiteral("failed: ")),
              (QStringList{QStringLiteral("failed: t-1 receive %1 error").arg(who),
                           QStringLiteral("failed: t-1 receive %1 file b.txt").arg(who)}));
    // How a transfer ended is told: cancelled by either side, or failed with its reason.
    auto cancelled = std::make_shared<TransferSession>(QStringLiteral("t-2"), TransferDirection::send,
                                                       QList<TransferFilePtr>{}, phoneId, TransferStatus::error);
    // cancelledByPeer is reported as a cancellation by the other side, not as a failure.
    cancelled->endReason = TransferEndReason::cancelledByPeer;
    auto unresumed = std::make_shared<TransferSession>(QStringLiteral("t-3"), TransferDirection::send,
                                                       QList<TransferFilePtr>{}, phoneId, TransferStatus::error);
    // resumeRefused is reported as a failure with the reason appended.
    unresumed->endReason = TransferEndReason::resumeRefused;
    Q_EMIT transfers.sessionsChanged({session, cancelled, unresumed});
    EXPECT_EQ(server.terminal.linesStartingWith(QStringLiteral("cancelled: ")),
              QStringList{QStringLiteral("cancelled: t-2 send %1 by the other side").arg(who)});
    EXPECT_EQ(server.terminal.linesStartingWith(QStringLiteral("failed: t-3")),
              QStringList{QStringLiteral("failed: t-3 send %1 error (resume_refused)").arg(who)});

    // A copy made on the phone arrives.
    phone.clipboard.setText(QStringLiteral("hello"));
    runTask(phone.root->clipboardSyncServiceProvider().manualSync());
    ASSERT_TRUE(runUntil([&] { return server.printed(QStringLiteral("clipboard received: ")); }, 5s));
    EXPECT_EQ(server.terminal.linesStartingWith(QStringLiteral("clipboard received: ")),
              QStringList{QStringLiteral("clipboard received: PC-151 text 5 chars")});

    // The phone closes: DISCONNECT, then the line.
    runTask(phone.root->shutdown());
    phone.shutDown = true;
    // The disconnected line only appears once the phone's shutdown has ended the link.
    ASSERT_TRUE(runUntil([&] { return server.printed(QStringLiteral("disconnected: ")); }, 5s));
    EXPECT_EQ(server.terminal.linesStartingWith(QStringLiteral("disconnected: ")),
              QStringList{QStringLiteral("disconnected: ") + who});
}

TEST(HeadlessQr, HalfBlocksDrawTwoModuleRowsPerLineInsideALightQuietZone)
{
    // 3x3: dark diagonal. With a quiet zone of 1 the drawing is 5x5 modules: three text rows,
    // the last one's lower half below the drawing (blank).
    const auto diagonal = [](int row, int column) { return row == column; };
    // Light modules are drawn as full blocks. In the first text row, module row 0 (quiet zone)
    // sits over row 1, which is light, dark, light, light, light. Only column 1 is light on top
    // and dark below, so it becomes ▀, and the rest are █.
    EXPECT_EQ(drawQrHalfBlocks(3, diagonal, 1), QStringLiteral("█▀███\n"
                                                               "██▄▀█\n"
                                                               "▀▀▀▀▀\n"));
    // An empty symbol is all light: full blocks, and upper halves on the last odd row.
    EXPECT_EQ(drawQrHalfBlocks(1, [](int, int) { return false; }, 1), QStringLiteral("███\n▀▀▀\n"));
}

TEST(HeadlessQr, ShowQrPrintsTheCodeAndAPayloadThatNamesThisListener)
{
    HeadlessOptions options;
    options.showQr = true;
    HeadlessNode server(kServer, options);
    server.stack.interfaces.list = {FakeNetworkInterfaces::iface(QStringLiteral("eth0"), {server.stack.address})};
    server.start();
    ASSERT_TRUE(runUntil([&] { return server.printed(QStringLiteral("qr payload: ")); }, 5s));
    // mid(12) removes the 12-character prefix "qr payload: ", leaving the JSON.
    const QString text = server.terminal.linesStartingWith(QStringLiteral("qr payload: ")).first().mid(12);
    const QJsonObject payload = QJsonDocument::fromJson(text.toUtf8()).object();
    EXPECT_EQ(payload.value(QStringLiteral("ip")).toString(), server.stack.address);
    EXPECT_EQ(payload.value(QStringLiteral("port")).toInt(), kAppTestPort);
    EXPECT_EQ(payload.value(QStringLiteral("deviceId")).toString(), server.id());
    const QString sessionId = payload.value(QStringLiteral("sessionId")).toString();
    // The code sits above the payload: rows of half blocks, all as wide as each other.
    const QStringList lines = server.terminal.lines();
    const qsizetype payloadAt = lines.indexOf(QStringLiteral("qr payload: ") + text);
    // At least ten lines must precede the payload, because the loop below inspects the ten just
    // above it.
    ASSERT_GT(payloadAt, 10);
    const QString lastRow = lines[payloadAt - 1];
    EXPECT_GT(lastRow.size(), 20);
    for (qsizetype i = payloadAt - 10; i < payloadAt; ++i) {
        EXPECT_EQ(lines[i].size(), lastRow.size());
        // Each of those rows has the width of the last row and contains a full block or an upper
        // half block.
        EXPECT_TRUE(lines[i].contains(QChar(0x2580)) || lines[i].contains(QChar(0x2588))) << qPrintable(lines[i]);
    }
    // The session it names is open.
    EXPECT_TRUE(server.stack.root->pairingHandshakesProvider().unregisterPending(sessionId));
}

TEST(HeadlessClose, ClosingWithdrawsAnOpenQuestionSaysGoodbyeOnceAndStops)
{
    AppStack phone(kPhone);
    HeadlessNode server(kServer);
    phone.start();
    server.start();
    pair(phone, server);
    AppStack laptop(kLaptop);
    laptop.start();
    auto attempt = startPin(laptop, server);
    ASSERT_TRUE(runUntil([&] { return asked(server); }, 5s));
    // The first close runs in the background. The second is awaited while the first is still in
    // progress, and it must add nothing.
    spawn(server.front->close());
    runTask(server.front->close()); // a second request while the first runs does nothing
    ASSERT_TRUE(runUntil([&] { return server.printed(QStringLiteral("stopped")); }, 5s));
    server.stack.shutDown = true;
    ASSERT_TRUE(runUntil([&] { return attempt->result.isSettled(); }, 5s));
    EXPECT_EQ(attempt->result.value(), nullptr);
    // The phone heard DISCONNECT.
    ASSERT_TRUE(runUntil([&] { return phone.root->connectionServiceProvider().connectedPeerIds().isEmpty(); }, 5s));
    const QStringList lines = server.terminal.lines();
    EXPECT_EQ(lines.filter(QStringLiteral("stopped")).size(), 1);
    // Closing withdraws the open PIN question and says so before the final stopped line.
    EXPECT_LT(lines.indexOf(QStringLiteral("pairing abandoned: PC-153")), lines.indexOf(QStringLiteral("stopped")));
}
