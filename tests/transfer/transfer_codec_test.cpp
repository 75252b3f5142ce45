/*
 * Checks the text side of the transfer codec. A chunk message assembled around Base64 the caller
 * already holds must equal, byte for byte, the serialized chunk object, and it must decode back to
 * the same ids, offset and bytes. Each malformed message must be refused, by open or by the
 * decoder for its kind, with the exact reason string.
 */
#include "features/transfer/data/transfer_codec.h"
#include "shared/services/base64.h"
#include "shared/services/json.h"

#include <gtest/gtest.h>

using namespace orvanta;

// A chunk written as text around shared Base64 is byte for byte the message the codec builds,
// and reads back to the same chunk.
TEST(TransferCodecText, EncodedChunkTextIsTheChunkMessage)
{
    struct Row {
        const char *name;
        QString transferId, fileId;
        qint64 offset;
        QByteArray bytes;
    };
    // Rows cover quotes, backslashes, newlines and a control character that JSON must escape. The
    // 3001 bytes are not a multiple of 3, so the Base64 ends in padding. The empty chunk sits at
    // 2^53 + 1, an offset a double cannot hold exactly.
    const Row rows[] = {
        {"plain ids", QStringLiteral("t-1"), QStringLiteral("f-1"), 0, "abc"},
        {"ids that need escaping", QStringLiteral("q\"uote\\"), QStringLiteral("改行\n日本\x01"), 1048576,
         QByteArray(3001, '\xff')},
        {"empty chunk at a large offset", QStringLiteral("t"), QStringLiteral("f"), 9007199254740993, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const auto encoded = std::make_shared<const QByteArray>(base64::encode(row.bytes));
        const MessageText text = transfer_codec::encodedChunkText(row.transferId, row.fileId, row.offset, encoded);
        EXPECT_EQ(text.body.get(), encoded.get()) << "the Base64 is shared, not copied";
        const QByteArray joined = text.joined();
        // The joined text must match the ordinary builder's serialized chunk, so key order and
        // escaping cannot drift between the two paths.
        EXPECT_EQ(joined, json::serialize(transfer_codec::chunk(row.transferId, row.fileId, row.offset, row.bytes)));

        const auto message = json::parseObject(joined);
        ASSERT_TRUE(message);
        const auto envelope = transfer_codec::open(*message);
        ASSERT_TRUE(envelope && envelope->kind == transfer_codec::Kind::chunk && envelope->payload);
        const auto chunk = transfer_codec::decodeChunk(*envelope->payload);
        ASSERT_TRUE(chunk) << chunk.reason().toStdString();
        EXPECT_EQ(chunk->transferId, row.transferId);
        EXPECT_EQ(chunk->fileId, row.fileId);
        EXPECT_EQ(chunk->offset, row.offset);
        // The buffer is sized from the chunk's decoded size; decodeTo writes the decoded bytes
        // into it and reports whether it succeeded.
        QByteArray decoded(chunk->size, Qt::Uninitialized);
        ASSERT_TRUE(chunk->decodeTo(decoded.data()));
        EXPECT_EQ(decoded, row.bytes);
    }
}

// Each decoder refuses a malformed payload with the reason the engine logs; a resume answer
// with malformed offsets is still an answer to its transfer.
TEST(TransferCodecText, MalformedMessagesAreRefusedWithTheirReason)
{
    const auto object = [](const char *text) { return *json::parseObject(QByteArrayView(text, qsizetype(strlen(text)))); };
    struct Row {
        const char *message;
        const char *reason;
    };
    const Row rows[] = {
        {R"({"type":"FILE_CHUNK","payload":[]})", "payload is not an object"},
        {R"({"type":"CLIPBOARD_SYNC","payload":{}})", "not a transfer message"},
        {R"({"type":"FILE_TRANSFER_ACCEPT"})", "no transferId"},
        {R"({"type":"FILE_TRANSFER_REQUEST","payload":{"transferId":"t","files":{}}})", "transferId or files missing"},
        {R"({"type":"FILE_TRANSFER_REQUEST","payload":{"transferId":"t","files":[1]}})", "a file is not an object"},
        {R"({"type":"FILE_CHUNK","payload":{"transferId":"t","fileId":"f","offset":0,"data":"abcde"}})",
         "data is not Base64"},
        {R"({"type":"FILE_TRANSFER_COMPLETE","payload":{"transferId":"t"}})", "transferId or fileId missing"},
        {R"({"type":"FILE_RESUME_REQUEST","payload":{"transferId":"t","fileIds":["a",2]}})",
         "a fileId is not a string"},
        {R"({"type":"FILE_RESUME_INFO","payload":{"offsets":{}}})", "no transferId"},
    };
    using transfer_codec::Kind;
    // Each message is first opened, which checks its type and payload. Only if that passes does
    // its payload go to the decoder for its kind, and kinds without their own decoder are checked
    // for a transferId alone.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.message);
        const boost::json::object message = object(row.message);
        const auto envelope = transfer_codec::open(message);
        QString reason = envelope.reason();
        if (envelope) {
            const boost::json::object &payload = *envelope->payload;
            switch (envelope->kind) {
            case Kind::request: reason = transfer_codec::decodeRequest(payload).reason(); break;
            case Kind::chunk: reason = transfer_codec::decodeChunk(payload).reason(); break;
            case Kind::complete: reason = transfer_codec::decodeComplete(payload).reason(); break;
            case Kind::resumeRequest: reason = transfer_codec::decodeResumeRequest(payload).reason(); break;
            case Kind::resumeInfo: reason = transfer_codec::decodeResumeInfo(payload).reason(); break;
            default: reason = transfer_codec::transferId(payload).reason(); break;
            }
        }
        EXPECT_EQ(reason.toStdString(), row.reason);
    }

    // Offsets that fail to parse do not fail the whole answer. The transferId is still read and
    // only the offsets field carries the refusal, so the answer can still be matched to its
    // transfer.
    const auto info = transfer_codec::decodeResumeInfo(object(R"({"transferId":"t","offsets":{"f":"x"}})"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->transferId, QStringLiteral("t"));
    EXPECT_FALSE(info->offsets);
    EXPECT_EQ(info->offsets.reason(), QStringLiteral("an offset is not an integer"));
}
