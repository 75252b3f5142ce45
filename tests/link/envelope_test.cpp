/*
 * Checks that envelope messages keep their exact text. Messages built by makeEnvelope,
 * ClipboardSyncService::buildMessage and transfer_codec are serialized and compared to literal
 * text. Their type is then read back from both the text and the object, and the expected text is
 * parsed and read with readEnvelope to recover the same payload. A second test gives readEnvelope
 * malformed and edge-case objects and checks its reason text. It also checks that envelopeType on
 * raw text finds a type only when the text begins with the type key.
 */
#include "features/clipboard/data/clipboard_sync_service.h"
#include "features/transfer/data/transfer_codec.h"
#include "shared/services/envelope.h"
#include "shared/services/json.h"

#include <gtest/gtest.h>

using namespace orvanta;

namespace {

// The optional from parseObject is dereferenced without a check, so every text passed here must be
// a JSON object, as every literal in these tests is.
boost::json::object parsed(const char *text)
{
    // strlen gives the length in bytes, so multi-byte characters such as those in the clipboard
    // row count as their UTF-8 bytes.
    return *json::parseObject(QByteArrayView(text, qsizetype(strlen(text))));
}

} // namespace

// What the peers exchange stays byte for byte what it was: the type key first, then the
// payload, for messages built by the envelope helper and by the features on top of it.
TEST(Envelope, WritesTheTypeThenThePayloadByteForByte)
{
    struct Row {
        const char *name;
        boost::json::object message;
        const char *expected;
    };
    // The chunk row passes raw bytes and expects them written as Base64 under "data"; the
    // clipboard row expects the newline and quotes escaped while the Japanese text stays
    // unescaped.
    const Row rows[] = {
        {"bare", makeEnvelope("HEARTBEAT"), R"({"type":"HEARTBEAT","payload":{}})"},
        {"payload", makeEnvelope("DISCONNECT", {{"reason", "user_initiated"}}),
         R"({"type":"DISCONNECT","payload":{"reason":"user_initiated"}})"},
        {"clipboard",
         ClipboardSyncService::buildMessage({"text", QStringLiteral("改行\n\"引用\""), QStringLiteral("text/plain")}),
         R"({"type":"CLIPBOARD_SYNC","payload":{"contentType":"text","content":"改行\n\"引用\"","mimeType":"text/plain"}})"},
        {"transfer", transfer_codec::resumeInfo(QStringLiteral("t-1"), {{QStringLiteral("f-1"), 1048576}}),
         R"({"type":"FILE_RESUME_INFO","payload":{"transferId":"t-1","offsets":{"f-1":1048576}}})"},
        {"chunk", transfer_codec::chunk(QStringLiteral("t"), QStringLiteral("f"), 3, "abc"),
         R"({"type":"FILE_CHUNK","payload":{"transferId":"t","fileId":"f","offset":3,"data":"YWJj"}})"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QByteArray text = json::serialize(row.message);
        EXPECT_EQ(text.toStdString(), row.expected);
        // The reader that scans raw text and the one that looks at the object must agree on the
        // type for every row.
        EXPECT_EQ(envelopeType(QByteArrayView(text)), std::string_view(envelopeType(row.message)));

        // Reading the expected text rather than row.message checks readEnvelope on what a peer
        // would actually receive.
        const boost::json::object back = parsed(row.expected);
        const auto read = readEnvelope(back);
        ASSERT_TRUE(read) << read.reason().toStdString();
        EXPECT_EQ(read->type, envelopeType(row.message));
        EXPECT_FALSE(read->payloadMissing);
        EXPECT_EQ(*read->payload, row.message.at("payload").as_object());
    }
    // The chunk written as text around shared Base64 begins the same way.
    const MessageText chunkText = transfer_codec::encodedChunkText(
        QStringLiteral("t"), QStringLiteral("f"), 3, std::make_shared<const QByteArray>("YWJj"));
    // head holds only the text before the shared Base64 body; envelopeType needs just the start of
    // the text, so the head alone yields the type.
    EXPECT_EQ(envelopeType(QByteArrayView(chunkText.head)), "FILE_CHUNK");
}

TEST(Envelope, ReadingRefusesWhatIsNoEnvelope)
{
    struct Row {
        const char *text;
        const char *reason; // empty: read
    };
    // A null type counts as missing, while a present payload that is an array, string or null is
    // refused; an absent payload, extra members and key order are accepted.
    const Row rows[] = {
        {R"({"payload":{}})", "type missing or not a string"},
        {R"({"type":7,"payload":{}})", "type missing or not a string"},
        {R"({"type":null})", "type missing or not a string"},
        {R"({"type":"X","payload":[]})", "payload is not an object"},
        {R"({"type":"X","payload":"text"})", "payload is not an object"},
        {R"({"type":"X","payload":null})", "payload is not an object"},
        {R"({"type":"X"})", ""},
        {R"({"payload":{"a":1},"type":"X","extra":true})", ""},
    };
    // The payload-first row reads here as an object, yet its text yields no type from envelopeType
    // below, which looks only at where the text begins.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        const boost::json::object message = parsed(row.text);
        const auto read = readEnvelope(message);
        EXPECT_EQ(read.reason().toStdString(), row.reason);
        // ok() must hold exactly when the expected reason is the empty string, tested through its
        // first character.
        EXPECT_EQ(read.ok(), row.reason[0] == '\0');
    }
    // A missing payload reads as an empty one, and says so.
    const boost::json::object bareMessage = parsed(R"({"type":"X"})");
    const auto bare = readEnvelope(bareMessage);
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->payloadMissing);
    // The payload points to an empty object even when it was missing, so callers can dereference
    // it without checking payloadMissing first.
    EXPECT_TRUE(bare->payload->empty());
    // Text that does not begin with the type key has no type.
    for (const char *text : {R"({"payload":{},"type":"X"})", R"( {"type":"X"})", R"({"type":"X)", ""})
        EXPECT_EQ(envelopeType(QByteArrayView(text, qsizetype(strlen(text)))), "") << text;
}
