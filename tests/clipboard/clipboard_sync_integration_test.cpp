// Two complete installations, paired over loopback, keeping their clipboards in step.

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

// Builds `size` bytes: the PNG signature, then `head`, then 'q' filler. Different heads give
// different pictures. Only the signature is real PNG; the tests rely only on the bytes arriving
// unchanged.
QByteArray pngBytes(char head, qsizetype size)
{
    QByteArray bytes("\x89PNG\r\n\x1a\n", 8);
    bytes.append(head);
    bytes.append(QByteArray(size - bytes.size(), 'q'));
    return bytes;
}

// Counts only CLIPBOARD_SYNC messages among those recorded by the stack's own subscription.
int clipboardMessages(const QList<PeerMessage> &messages)
{
    int n = 0;
    for (const auto &m : messages)
        n += json::text(m.data, "type") == QLatin1String("CLIPBOARD_SYNC");
    return n;
}

// Summarises an entry as type, the first 40 characters of its full content (loaded from the store
// if held) and its source device, with local entries shown as (this device).
QString label(const ClipboardItemPtr &entry)
{
    return entry->contentType + QLatin1Char('|') + entry->loadContent().left(40) + QLatin1Char('|')
        + entry->sourceDeviceName.value_or(QStringLiteral("(this device)"));
}

class ClipboardSyncIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // B accepts every PIN pairing request, so the pairing started by A completes without a
        // user.
        b.services.handshakes->onPinPairingRequest = [](QString, QString) -> QCoro::Task<bool> { co_return true; };
        ASSERT_TRUE(runTask(a.services.handshakes->pairWithPin(b.asDiscovered(), OneShot<Unit>(), {}), 10s));
        // The pairing call returning is not enough: both sides must be connected and must have
        // saved each other before sync starts.
        ASSERT_TRUE(runUntil([&] {
            return a.connection->isConnected(b.id()) && b.connection->isConnected(a.id()) && a.pairing->get(b.id())
                && b.pairing->get(a.id());
        }));
        // Sync starts only once both links and both pairings are in place.
        a.sync->start();
        b.sync->start();
    }

    test::ClipboardStack a{1};
    test::ClipboardStack b{2};
};

TEST_F(ClipboardSyncIntegrationTest, TextLinksAndImagesTravelBothWaysWithHistoryOnEachSide)
{
    a.clipboard.setText(QStringLiteral("こんにちは from A"));
    ASSERT_TRUE(runUntil([&] { return b.clipboard.text() == QStringLiteral("こんにちは from A"); }));
    ASSERT_TRUE(runUntil([&] { return b.entries().size() == 1 && a.entries().size() == 1; }));
    EXPECT_EQ(label(a.entries()[0]), QStringLiteral("text|こんにちは from A|(this device)"));
    EXPECT_EQ(label(b.entries()[0]), QStringLiteral("text|こんにちは from A|") + a.name());

    // Leading and trailing spaces are kept in the content, and the text is classified as url.
    b.clipboard.setText(QStringLiteral(" https://b.example/path "));
    ASSERT_TRUE(runUntil([&] { return a.clipboard.text() == QStringLiteral(" https://b.example/path "); }));
    ASSERT_TRUE(runUntil([&] { return a.entries().size() == 2 && b.entries().size() == 2; }));
    EXPECT_EQ(label(a.entries()[0]), QStringLiteral("url| https://b.example/path |") + b.name());
    EXPECT_EQ(label(b.entries()[0]), QStringLiteral("url| https://b.example/path |(this device)"));

    // Written text is not sent back: each side received exactly one text message so far.
    runFor(150ms);
    // 150 ms covers several 20 ms polls on each side, so any echo would already have arrived; one
    // message each means none was sent back.
    EXPECT_EQ(clipboardMessages(a.received), 1);
    EXPECT_EQ(clipboardMessages(b.received), 1);

    // An image from A right after A's text (B's watcher has seen no image yet): B writes it and
    // does not send it back. B's next copy travels on the same link, after any echo would.
    const QByteArray picture = pngBytes('A', 50'000);
    a.clipboard.setPng(picture);
    ASSERT_TRUE(runUntil([&] { return b.clipboard.imageWrites == QList<QByteArray>{picture}; }));
    ASSERT_TRUE(runUntil([&] { return a.entries().size() == 3 && b.entries().size() == 3; }));
    // Forced polls make B's watcher look at the image it just wrote; the message count below then
    // shows B still did not send it back.
    for (int i = 0; i < 3; ++i)
        runTask(b.watcher->poll());
    b.clipboard.setText(QStringLiteral("next from B"));
    const auto newest = [](test::ClipboardStack &s) {
        return !s.entries().isEmpty() && s.entries()[0]->content == QStringLiteral("next from B");
    };
    ASSERT_TRUE(runUntil([&] { return newest(a) && newest(b); }));
    EXPECT_EQ(a.entries().size(), 4);
    EXPECT_EQ(b.entries().size(), 4);
    // A has received only B's url and B's next text, so the image was not echoed.
    EXPECT_EQ(clipboardMessages(a.received), 2);
    // Image content is the base64 of the bytes, so the labels compare its first 40 base64
    // characters.
    const QString base64 = QString::fromLatin1(picture.toBase64()).left(40);
    EXPECT_EQ(label(a.entries()[1]), QStringLiteral("image|%1|(this device)").arg(base64));
    EXPECT_EQ(label(b.entries()[1]), QStringLiteral("image|%1|%2").arg(base64, a.name()));
    EXPECT_EQ(a.entries()[1]->mimeType, QStringLiteral("image/png"));
}

// A password manager's copy stays on its device; the ordinary copy after it travels.
TEST_F(ClipboardSyncIntegrationTest, AMarkedSecretStaysOnItsDevice)
{
    a.clipboard.setSecretText(QStringLiteral("hunter2"));
    // Waits until A's watcher has seen the secret, so the next copy is a separate change and does
    // not replace the secret before a poll.
    ASSERT_TRUE(runUntil([&] { return a.watcher->lastText() == QStringLiteral("hunter2"); }));
    a.clipboard.setText(QStringLiteral("after the secret"));
    ASSERT_TRUE(runUntil([&] { return b.clipboard.text() == QStringLiteral("after the secret"); }));
    ASSERT_TRUE(runUntil([&] { return a.entries().size() == 1 && b.entries().size() == 1; }));
    // B received only the ordinary copy, never the secret.
    EXPECT_EQ(b.clipboard.textWrites, QStringList{QStringLiteral("after the secret")});
    // A did not keep the secret in its own history either.
    EXPECT_EQ(a.entries()[0]->content, QStringLiteral("after the secret"));
}

TEST_F(ClipboardSyncIntegrationTest, AnImageTooLargeForTheLinkIsNotSentAndTheLinkStaysUp)
{
    test::LogCapture log;
    // 3 MiB is already 4 MiB once base64-encoded, before any JSON or sealing, so it cannot fit the
    // 4 MiB line used in the next test.
    const QByteArray huge = pngBytes('H', 3 * 1024 * 1024);
    a.clipboard.setPng(huge);
    // The image is still stored locally even though it is not sent.
    ASSERT_TRUE(runUntil([&] { return a.entries().size() == 1; }, 10s));
    EXPECT_EQ(a.entries()[0]->contentType, QStringLiteral("image"));
    EXPECT_EQ(log.startingWith(QStringLiteral("クリップボードの内容が大きすぎるため送信しませんでした: ")).size(), 1);

    a.clipboard.setText(QStringLiteral("still connected"));
    ASSERT_TRUE(runUntil([&] { return b.clipboard.text() == QStringLiteral("still connected"); }));
    // The refusal does not drop the connection: both sides still report it as up.
    EXPECT_TRUE(a.connection->isConnected(b.id()));
    EXPECT_TRUE(b.connection->isConnected(a.id()));
    // B's only clipboard message is the text; the image never reached it.
    EXPECT_EQ(clipboardMessages(b.received), 1);
    EXPECT_TRUE(b.clipboard.imageWrites.isEmpty());
}

TEST_F(ClipboardSyncIntegrationTest, AnImageJustUnderTheLimitArrivesWhole)
{
    // The largest image whose sealed line (plus its line feed) still fits a peer's link.
    const auto lineOf = [](qsizetype n) {
        // Sealed line length of an image message whose content is the base64 of n bytes, 4 *
        // ceil(n / 3) characters; n = 4 gives 8.
        return ClipboardSyncService::sealedLineLength(ClipboardSyncService::buildMessage(
            {QStringLiteral("image"), QString(4 * ((n + 2) / 3), QLatin1Char('A')), QStringLiteral("image/png")}));
    };
    // Binary search for the largest n whose line plus its line feed is at most 4 MiB. `size`
    // always fits and `over` never does, until the two are adjacent.
    qsizetype size = 1'000'000, over = 4'000'000; // fits, does not fit
    while (over - size > 1) {
        const qsizetype middle = (size + over) / 2;
        (lineOf(middle) + 1 <= 4 * 1024 * 1024 ? size : over) = middle;
    }
    // Both bounds are checked, so the picture sits exactly at the edge: one more byte would not
    // fit.
    ASSERT_GT(lineOf(size + 1) + 1, 4 * 1024 * 1024);
    ASSERT_LE(lineOf(size) + 1, 4 * 1024 * 1024);
    const QByteArray picture = pngBytes('L', size);
    a.clipboard.setPng(picture);
    // A longer wait, because nearly 4 MiB has to be sealed, sent and written.
    ASSERT_TRUE(runUntil([&] { return !b.clipboard.imageWrites.isEmpty(); }, 20s));
    EXPECT_EQ(b.clipboard.imageWrites[0], picture);
    EXPECT_TRUE(a.connection->isConnected(b.id()));
}

} // namespace
} // namespace orvanta
