/*
 * Tests the clipboard sync service on one stack, without a real peer. Peer messages are injected
 * through the connection service's routing, and local copies go through the fake clipboard and its
 * watcher. The tests cover the message format and its exact sealed size, the auto-sync setting,
 * manual sync, secret copies, background writes kept pending and written again, malformed payloads
 * and image writes. They also cover the rule that content written from a peer is never reported as
 * a local copy, write failures, and the peer link's size limit. The saved device named Pixel acts
 * as a paired phone; any other sender counts as unpaired.
 */
#include "clipboard_stack.h"

#include "shared/services/json.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace orvanta {
namespace {

using test::runFor;
using test::runTask;
using test::runUntil;

// Starts with the PNG signature, and its size keeps it far below the peer link's limit.
const QByteArray kPng = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(300, 'p');

// Wraps a payload in the message type the service subscribes to.
boost::json::object syncMessage(boost::json::value payload)
{
    boost::json::object message;
    message["type"] = "CLIPBOARD_SYNC";
    message["payload"] = std::move(payload);
    return message;
}

// Only contentType and content; image payloads below replace content with base64 and add mimeType.
boost::json::object textPayload(const char *contentType, const char *content)
{
    boost::json::object payload;
    payload["contentType"] = contentType;
    payload["content"] = content;
    return payload;
}

class ClipboardSyncServiceTest : public ::testing::Test {
protected:
    // Saves the phone as a paired device before each test, so its messages are labelled with its
    // name, unlike those from senders that are not saved.
    ClipboardSyncServiceTest() { runTask(stack.pairing->save(std::make_shared<Device>(phone))); }

    void fromPeer(const QString &deviceId, boost::json::object data)
    {
        // route hands the message to the connection's subscribers as if it had arrived from
        // deviceId; no socket is involved.
        stack.connection->route(deviceId, data);
    }
    // Lets every queued delivery, handler run and feed publication happen.
    void settle() { runFor(60ms); }

    test::ClipboardStack stack{1};
    Device phone{QStringLiteral("6a0c1a8e-2f55-4c1b-9d7e-000000000001"), QStringLiteral("Pixel"),
                 QStringLiteral("android"), QStringLiteral("127.36.0.9"), 41235,
                 QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="), QDateTime::currentDateTime()};
};

TEST_F(ClipboardSyncServiceTest, BuildsThePayloadWithKeysInOrderAndNoMimeTypeForText)
{
    // Keys stay in insertion order: type before payload, then contentType, content and mimeType,
    // which is left out when absent. The spaces inside the url content are kept as sent.
    EXPECT_EQ(json::serialize(ClipboardSyncService::buildMessage({"url", "https://a.example/ x", std::nullopt})),
              R"({"type":"CLIPBOARD_SYNC","payload":{"contentType":"url","content":"https://a.example/ x"}})");
    EXPECT_EQ(json::serialize(ClipboardSyncService::buildMessage({"image", "iVBO", QStringLiteral("image/png")})),
              R"({"type":"CLIPBOARD_SYNC","payload":{"contentType":"image","content":"iVBO","mimeType":"image/png"}})");
}

TEST_F(ClipboardSyncServiceTest, SealedLineLengthIsExact)
{
    // sealedLineLength takes no key; its result is compared with a real encryption under a freshly
    // generated session key.
    const QString key = stack.crypto.generateSessionKey();
    // Sizes 0 to 3 cover each remainder modulo three. One-byte versus three-byte characters check
    // that the count follows the UTF-8 size rather than the character count.
    for (int size : {0, 1, 2, 3, 100, 1000, 3001}) {
        for (const char *text : {"a", "日本"}) {
            SCOPED_TRACE(size);
            QString content;
            for (int i = 0; i < size; ++i)
                content += QString::fromUtf8(text);
            const auto message = ClipboardSyncService::buildMessage({"text", content, std::nullopt});
            boost::json::object line;
            // The line as it is sent: an object whose only key `enc` holds the encrypted
            // serialised message. Its serialised length is what sealedLineLength must predict.
            line["enc"] = json::str(stack.crypto.encryptString(QString::fromUtf8(json::serialize(message)), key));
            EXPECT_EQ(ClipboardSyncService::sealedLineLength(message), json::serialize(line).size());
        }
    }
}

TEST_F(ClipboardSyncServiceTest, AutoSyncOffStopsBothDirectionsButPeersStillReachTheHistory)
{
    stack.sync->start();
    // Switched off after start, so the service must pick up the change while it runs.
    stack.setAutoSync(false);
    stack.clipboard.setText(QStringLiteral("copied here"));
    runFor(100ms); // several polls
    // The watcher still sees the copy; only the sync service ignores it, so no history entry is
    // made.
    EXPECT_EQ(stack.watcher->lastText(), QStringLiteral("copied here"));
    EXPECT_TRUE(stack.entries().isEmpty());

    // With auto sync off, a peer's change is not written to the clipboard but is still stored with
    // the sender's name.
    fromPeer(phone.deviceId, syncMessage(textPayload("text", "from the phone")));
    settle();
    EXPECT_TRUE(stack.clipboard.textWrites.isEmpty());
    ASSERT_EQ(stack.entries().size(), 1);
    const ClipboardItem &entry = *stack.entries()[0];
    EXPECT_EQ(entry.content, QStringLiteral("from the phone"));
    EXPECT_EQ(entry.sourceDeviceName, QStringLiteral("Pixel"));
    // Text sent without a mimeType key is stored with none.
    EXPECT_EQ(entry.mimeType, std::nullopt);

    // Read at each event: switching it back on takes effect at once.
    stack.setAutoSync(true);
    stack.clipboard.setText(QStringLiteral("copied again"));
    ASSERT_TRUE(runUntil([&] { return stack.entries().size() == 2; }, 2s));
    EXPECT_EQ(stack.entries()[0]->content, QStringLiteral("copied again"));
    // A local copy carries no source device name.
    EXPECT_EQ(stack.entries()[0]->sourceDeviceName, std::nullopt);
}

TEST_F(ClipboardSyncServiceTest, ManualSyncSendsTextFirstThenTheImageAndNothingWhenEmpty)
{
    stack.setAutoSync(false);
    // With nothing on the clipboard, manual sync stores nothing.
    runTask(stack.sync->manualSync());
    settle();
    EXPECT_TRUE(stack.entries().isEmpty());

    // Text and image together: text is chosen, and the image is never read, since imageReads stays
    // 0.
    stack.clipboard.setTextAndPng(QStringLiteral("  HTTP://example.com/x "), kPng);
    // Reset so that only reads made by the manualSync below are counted.
    stack.clipboard.imageReads = 0;
    runTask(stack.sync->manualSync());
    settle();
    EXPECT_EQ(stack.clipboard.imageReads, 0);
    // Manual sync also records the text as the watcher's last seen text.
    EXPECT_EQ(stack.watcher->lastText(), QStringLiteral("  HTTP://example.com/x "));
    ASSERT_EQ(stack.entries().size(), 1);
    // An upper-case scheme with spaces around it still counts as url, and the content is stored
    // untrimmed.
    EXPECT_EQ(stack.entries()[0]->contentType, QStringLiteral("url"));
    EXPECT_EQ(stack.entries()[0]->content, QStringLiteral("  HTTP://example.com/x "));

    // Now only an image is on the clipboard, so manual sync sends it as base64 with mime type
    // image/png.
    stack.clipboard.setPng(kPng);
    runTask(stack.sync->manualSync());
    settle();
    ASSERT_EQ(stack.entries().size(), 2);
    const ClipboardItem &image = *stack.entries()[0];
    EXPECT_EQ(image.contentType, QStringLiteral("image"));
    EXPECT_EQ(image.content, QString::fromLatin1(kPng.toBase64()));
    EXPECT_EQ(image.mimeType, QStringLiteral("image/png"));
    EXPECT_EQ(image.sourceDeviceName, std::nullopt);
}

TEST_F(ClipboardSyncServiceTest, AMarkedSecretIsNeitherStoredNorSentAutomaticallyOrByHand)
{
    using Outcome = ClipboardSyncService::ManualSyncOutcome;
    stack.sync->start();
    stack.clipboard.setSecretText(QStringLiteral("hunter2"));
    ASSERT_TRUE(runUntil([&] { return stack.watcher->lastText() == QStringLiteral("hunter2"); }, 2s));
    // The secret outcome tells the caller that a marked copy was refused by hand too.
    EXPECT_EQ(runTask(stack.sync->manualSync()), Outcome::secret);
    stack.clipboard.setPng(kPng);
    // Marks the image as secret as well, and manual sync refuses it the same way.
    stack.clipboard.secret = true;
    EXPECT_EQ(runTask(stack.sync->manualSync()), Outcome::secret);
    runFor(100ms); // several polls
    // Neither secret reached the history, through polls or through manual sync.
    EXPECT_TRUE(stack.entries().isEmpty());

    // The ordinary copy right after it goes as usual.
    stack.clipboard.setText(QStringLiteral("ordinary"));
    ASSERT_TRUE(runUntil([&] { return stack.entries().size() == 1; }, 2s));
    EXPECT_EQ(stack.entries()[0]->content, QStringLiteral("ordinary"));
    // After an ordinary copy, manual sync works again and reports sent.
    EXPECT_EQ(runTask(stack.sync->manualSync()), Outcome::sent);
}

TEST_F(ClipboardSyncServiceTest, ManualSyncLogsReadFailuresAndNeverFails)
{
    test::LogCapture log;
    stack.clipboard.setPng(kPng);
    // Text reads fail while an image is present: the failure is logged and manual sync goes on to
    // the image.
    stack.clipboard.failTextReads = true;
    runTask(stack.sync->manualSync()); // text fails, the image is still sent
    EXPECT_EQ(log.startingWith(QStringLiteral("手動同期時のクリップボードテキスト取得に失敗しました: ")).size(), 1);
    settle();
    // The one entry is the image.
    EXPECT_EQ(stack.entries().size(), 1);
    stack.clipboard.failImageReads = true;
    // Both reads now fail; the image read failure is logged once and manualSync still completes.
    runTask(stack.sync->manualSync());
    EXPECT_EQ(log.startingWith(QStringLiteral("手動同期時のクリップボード画像取得に失敗しました: ")).size(), 1);
}

TEST_F(ClipboardSyncServiceTest, AChangeReceivedInTheBackgroundIsWrittenThreeTimes)
{
    stack.sync->start();
    // In the background a peer's text is written once at once and also kept as pending.
    stack.sync->setInBackground(true);
    fromPeer(phone.deviceId, syncMessage(textPayload("text", "while away")));
    settle();
    EXPECT_EQ(stack.clipboard.textWrites, QStringList{QStringLiteral("while away")});
    // Writing updates the watcher's last text, so the written text is not reported as a local
    // copy.
    EXPECT_EQ(stack.watcher->lastText(), QStringLiteral("while away"));
    ASSERT_TRUE(stack.sync->pendingRemote());

    // A local copy made while away does not cancel the pending change.
    stack.clipboard.setText(QStringLiteral("something else")); // copied meanwhile
    stack.sync->setInBackground(false);
    // Back in the foreground, applying the pending change writes it a second time and clears it.
    runTask(stack.sync->applyPendingRemote());
    EXPECT_EQ(stack.clipboard.textWrites.size(), 2);
    EXPECT_FALSE(stack.sync->pendingRemote());
    stack.clipboard.setText(QStringLiteral("and again"));
    // A third write follows the next local copy with no call from the test, leaving the peer's
    // text on the clipboard; after another 100 ms no fourth write has come.
    ASSERT_TRUE(runUntil([&] { return stack.clipboard.textWrites.size() == 3; }, 2s));
    EXPECT_EQ(stack.clipboard.text(), QStringLiteral("while away"));
    runFor(100ms);
    EXPECT_EQ(stack.clipboard.textWrites.size(), 3);
    runTask(stack.sync->applyPendingRemote()); // nothing pending any more
    EXPECT_EQ(stack.clipboard.textWrites.size(), 3);

    // In the foreground: once, and nothing stays pending.
    fromPeer(phone.deviceId, syncMessage(textPayload("text", "at the desk")));
    settle();
    // One more write, the fourth in total.
    EXPECT_EQ(stack.clipboard.textWrites.size(), 4);
    EXPECT_FALSE(stack.sync->pendingRemote());
}

TEST_F(ClipboardSyncServiceTest, APendingChangeWaitsWhileAutoSyncIsOff)
{
    stack.sync->start();
    stack.sync->setInBackground(true);
    fromPeer(phone.deviceId, syncMessage(textPayload("text", "kept")));
    settle();
    // Auto sync is off before the return to the foreground, so applyPendingRemote writes nothing
    // and keeps the change pending.
    stack.setAutoSync(false);
    stack.sync->setInBackground(false);
    runTask(stack.sync->applyPendingRemote());
    EXPECT_EQ(stack.clipboard.textWrites.size(), 1);
    EXPECT_TRUE(stack.sync->pendingRemote());
}

TEST_F(ClipboardSyncServiceTest, MalformedPayloadsAreDroppedWithoutWritingOrStoring)
{
    stack.sync->start();
    test::LogCapture log;
    // Dereferences the parse result directly; every text below is valid JSON.
    const auto parse = [](const char *text) { return *json::parse(QByteArrayView(text, qsizetype(strlen(text)))); };
    struct Row {
        const char *name;
        boost::json::value payload; // a null value here means: no payload key at all
        // Set only for the first row, which leaves the payload key out of the message.
        bool omitPayload = false;
    };
    // One row per shape the service must refuse: a missing or mistyped payload, missing or
    // mistyped fields, and a mimeType that is neither text nor null.
    const Row rows[] = {
        {"no payload", nullptr, true},
        {"payload null", nullptr},
        {"payload a text", "text"},
        {"payload a list", parse(R"([{"contentType":"text","content":"x"}])")},
        {"no contentType", parse(R"({"content":"x"})")},
        {"no content", parse(R"({"contentType":"text"})")},
        {"content null", parse(R"({"contentType":"text","content":null})")},
        {"content a number", parse(R"({"contentType":"text","content":5})")},
        {"contentType a number", parse(R"({"contentType":1,"content":"x"})")},
        {"mimeType an object", parse(R"({"contentType":"text","content":"x","mimeType":{}})")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        boost::json::object message;
        message["type"] = "CLIPBOARD_SYNC";
        if (!row.omitPayload)
            message["payload"] = row.payload;
        fromPeer(phone.deviceId, message);
    }
    // Other types are not this service's.
    boost::json::object other = syncMessage(textPayload("text", "x"));
    other["type"] = "FILE_CHUNK";
    fromPeer(phone.deviceId, other);
    settle();
    // Nothing was written or stored for any row.
    EXPECT_TRUE(stack.clipboard.textWrites.isEmpty());
    EXPECT_TRUE(stack.clipboard.imageWrites.isEmpty());
    EXPECT_TRUE(stack.entries().isEmpty());
    // Each refusal is logged with its reason; the other type never reached the service.
    EXPECT_EQ(log.startingWith(QStringLiteral("不正なクリップボード同期メッセージを破棄しました: ")).size(),
              qsizetype(std::size(rows)));
}

TEST_F(ClipboardSyncServiceTest, AMimeTypeOfNullMeansNone)
{
    stack.sync->start();
    boost::json::object payload = textPayload("text", "null is no type");
    // An explicit null mimeType is accepted and stored as absent, unlike the object-typed one
    // refused in the previous test.
    payload["mimeType"] = nullptr;
    fromPeer(phone.deviceId, syncMessage(payload));
    settle();
    EXPECT_EQ(stack.clipboard.textWrites, QStringList{QStringLiteral("null is no type")});
    ASSERT_EQ(stack.entries().size(), 1);
    EXPECT_EQ(stack.entries().front()->content, QStringLiteral("null is no type"));
    EXPECT_EQ(stack.entries().front()->mimeType, std::nullopt);
}

TEST_F(ClipboardSyncServiceTest, PeersChangesAreLabelledAndImagesWrittenAsPng)
{
    stack.sync->start();
    test::LogCapture log;
    // A sender that is not saved as paired: its entry gets the label used for unknown devices.
    fromPeer(QStringLiteral("someone-unknown"), syncMessage(textPayload("url", "https://x.example")));
    boost::json::object image = textPayload("image", "");
    image["content"] = json::str(QString::fromLatin1(kPng.toBase64()));
    image["mimeType"] = "image/png";
    fromPeer(phone.deviceId, syncMessage(image));
    settle();
    // Content that is not valid base64 fails to write, which is logged, but it is still stored in
    // the history.
    boost::json::object broken = textPayload("image", "not base64 !!");
    broken["mimeType"] = "image/png";
    fromPeer(phone.deviceId, syncMessage(broken));
    // An unknown contentType is written to the clipboard as text and stored under its own type.
    fromPeer(phone.deviceId, syncMessage(textPayload("sticker", "a word of its own")));
    settle();

    EXPECT_EQ(stack.clipboard.imageWrites, QList<QByteArray>{kPng});
    EXPECT_EQ(stack.clipboard.textWrites,
              (QStringList{QStringLiteral("https://x.example"), QStringLiteral("a word of its own")}));
    EXPECT_EQ(log.startingWith(QStringLiteral("クリップボードへの画像書き込みに失敗しました: ")).size(), 1);
    // The broken image is still in the history; the image written here does not come back
    // from this device's own watcher.
    ASSERT_EQ(stack.entries().size(), 4);
    QStringList labels;
    for (const auto &entry : stack.entries())
        labels.append(entry->contentType + QLatin1Char('/') + entry->sourceDeviceName.value_or(QStringLiteral("-"))
                      + QLatin1Char('/') + entry->mimeType.value_or(QStringLiteral("-")));
    // Sorted, because entries made close together may share a timestamp and come back in either
    // order.
    labels.sort();
    // Two image entries from Pixel, the valid one and the broken one, and none from this device,
    // so the written image was not echoed.
    EXPECT_EQ(labels, (QStringList{QStringLiteral("image/Pixel/image/png"), QStringLiteral("image/Pixel/image/png"),
                                   QStringLiteral("sticker/Pixel/-"), QStringLiteral("url/相手/-")}));
}

// What a peer sent is never reported back as a copy of this device's, whatever the clipboard
// held before it; the user's own copies around it are reported once each. Each row is a
// sequence of steps on this device, with a poll after each; a last copy of the user's ends it.
enum class Step { peerText, peerImage, localText, localImage };

// A named sequence of steps; the name also names the generated test.
struct EchoRow {
    const char *name;
    std::vector<Step> steps;
};

// Lets gtest print a failing row by its name instead of its raw bytes.
void PrintTo(const EchoRow &row, std::ostream *os)
{
    *os << row.name;
}

// Shares the fixture's stack and paired phone, with one parameter per sequence.
class PeerContentIsNotEchoed : public ClipboardSyncServiceTest, public ::testing::WithParamInterface<EchoRow> {};

TEST_P(PeerContentIsNotEchoed, OnlyTheUsersCopiesAreReported)
{
    stack.sync->start();
    QStringList local; // contents of the user's copies
    // Each peer change makes one entry labelled with the phone.
    qsizetype fromPeers = 0;
    int n = 0;
    for (const Step step : GetParam().steps) {
        ++n;
        const QString text = QStringLiteral("text %1").arg(n);
        // Each picture differs from the others within its first 256 bytes.
        const QByteArray png = kPng.left(8) + char('0' + n) + kPng.mid(8);
        const QString image = QString::fromLatin1(png.toBase64());
        switch (step) {
        case Step::peerText:
            // The text is ASCII, so the UTF-8 C string round-trips unchanged.
            fromPeer(phone.deviceId, syncMessage(textPayload("text", text.toUtf8().constData())));
            ++fromPeers;
            break;
        case Step::peerImage: {
            boost::json::object payload = textPayload("image", "");
            payload["content"] = json::str(image);
            payload["mimeType"] = "image/png";
            fromPeer(phone.deviceId, syncMessage(payload));
            ++fromPeers;
            break;
        }
        case Step::localText:
            stack.clipboard.setText(text);
            local.append(text);
            break;
        case Step::localImage:
            stack.clipboard.setPng(png);
            local.append(image);
            break;
        }
        // A peer's change is written at once; a poll looks at what the clipboard holds now.
        runTask(stack.watcher->poll());
        // Uses >= because an echo would add extra entries; the final count catches that.
        ASSERT_TRUE(runUntil([&] { return stack.entries().size() >= fromPeers + local.size(); }));
    }
    const QString last = QStringLiteral("the last copy");
    stack.clipboard.setText(last);
    local.append(last);
    // Waits until the closing copy is the newest entry.
    ASSERT_TRUE(runUntil([&] { return !stack.entries().isEmpty() && stack.entries()[0]->content == last; }));

    // This device's entries (entries made within one clock tick may come in either order).
    QStringList reported;
    for (const auto &entry : stack.entries()) {
        // Entries without a source device are the ones reported as this device's own copies.
        if (!entry->sourceDeviceName)
            reported.append(entry->content);
    }
    reported.sort();
    local.sort();
    // Joined into one string so that a mismatch prints both full lists readably.
    EXPECT_EQ(reported.join(QLatin1Char('\n')).toStdString(), local.join(QLatin1Char('\n')).toStdString());
    // Entries must equal peer changes plus user copies; an echoed peer change would add one more.
    EXPECT_EQ(stack.entries().size(), fromPeers + local.size());
}

// The sequences combine peer and local text and images, starting from an empty clipboard or after
// an earlier change of either kind.
INSTANTIATE_TEST_SUITE_P(
    Sequences, PeerContentIsNotEchoed,
    ::testing::Values(EchoRow{"PeerImageOnAnEmptyClipboard", {Step::peerImage}},
                      EchoRow{"PeerTextThenPeerImage", {Step::peerText, Step::peerImage}},
                      EchoRow{"LocalTextThenPeerImage", {Step::localText, Step::peerImage}},
                      EchoRow{"LocalImageThenPeerImage", {Step::localImage, Step::peerImage}},
                      EchoRow{"PeerImageThenPeerText", {Step::peerImage, Step::peerText}},
                      EchoRow{"PeerImageThenAnotherPeerImage", {Step::peerImage, Step::peerImage}},
                      EchoRow{"PeerImageThenLocalImage", {Step::peerImage, Step::localImage}},
                      EchoRow{"PeerTextThenLocalImage", {Step::peerText, Step::localImage}},
                      EchoRow{"PeerTextThenLocalText", {Step::peerText, Step::localText}},
                      EchoRow{"Mixed", {Step::localImage, Step::peerText, Step::localText, Step::peerImage,
                                        Step::peerText, Step::peerImage, Step::localImage}}),
    [](const ::testing::TestParamInfo<EchoRow> &info) { return std::string(info.param.name); });

TEST_F(ClipboardSyncServiceTest, AFailedTextWriteStoresNothingAndKeepsTheSubscription)
{
    stack.sync->start();
    // Background mode keeps the last written change pending, so the test can see which write
    // succeeded.
    stack.sync->setInBackground(true);
    fromPeer(phone.deviceId, syncMessage(textPayload("text", "first")));
    settle();
    test::LogCapture log;
    // From here on, writing text to the clipboard fails.
    stack.clipboard.failTextWrites = true;
    fromPeer(phone.deviceId, syncMessage(textPayload("text", "second")));
    settle();
    // The failed change was not stored: there is still one entry.
    EXPECT_EQ(stack.entries().size(), 1);
    // A failed write leaves the earlier pending change in place.
    EXPECT_EQ(stack.sync->pendingRemote()->content, QStringLiteral("first"));
    // Exactly one line is logged, and it ends with the fake clipboard's refusal message.
    EXPECT_EQ(log.lines.size(), 1);
    EXPECT_TRUE(log.lines.value(0).endsWith(QStringLiteral(": text write refused")));
    stack.clipboard.failTextWrites = false;
    fromPeer(phone.deviceId, syncMessage(textPayload("text", "third")));
    settle();
    // The subscription survived the failure: the next change is written and stored.
    EXPECT_EQ(stack.entries().size(), 2);
}

TEST_F(ClipboardSyncServiceTest, AnImageTooLargeForAPeerLinkIsKeptButNotSent)
{
    stack.sync->start();
    test::LogCapture log;
    // 3 MB of image: its sealed line would be about 5.3 million characters.
    const QByteArray big = kPng + QByteArray(3 * 1024 * 1024, 'z');
    stack.clipboard.setPng(big);
    ASSERT_TRUE(runUntil([&] { return stack.entries().size() == 1; }, 5s));
    // The result is ignored: the refusal may already be logged by the time the entry appears.
    runUntil([&] { return !log.lines.isEmpty(); }, 1s);
    const QStringList refusals = log.startingWith(QStringLiteral("クリップボードの内容が大きすぎるため送信しませんでした: "));
    ASSERT_EQ(refusals.size(), 1);
    // The line gives the raw image size, here 3,145,728 + 308 = 3,146,036 bytes.
    EXPECT_TRUE(refusals[0].contains(QString::number(big.size()) + QStringLiteral(" バイトの画像"))) << refusals[0].toStdString();
}

} // namespace
} // namespace orvanta
