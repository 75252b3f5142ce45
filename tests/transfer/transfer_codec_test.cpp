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
        EXPECT_EQ(joined, json::serialize(transfer_codec::chunk(row.transferId, row.fileId, row.offset, row.bytes)));

        const auto message = json::parseObject(joined);
        ASSERT_TRUE(message);
        QString why;
        const auto envelope = transfer_codec::open(*message, why);
        ASSERT_TRUE(envelope && envelope->kind == transfer_codec::Kind::chunk && envelope->payload);
        const auto chunk = transfer_codec::decodeChunk(*envelope->payload, why);
        ASSERT_TRUE(chunk) << why.toStdString();
        EXPECT_EQ(chunk->transferId, row.transferId);
        EXPECT_EQ(chunk->fileId, row.fileId);
        EXPECT_EQ(chunk->offset, row.offset);
        QByteArray decoded(chunk->size, Qt::Uninitialized);
        ASSERT_TRUE(chunk->decodeTo(decoded.data()));
        EXPECT_EQ(decoded, row.bytes);
    }
}
