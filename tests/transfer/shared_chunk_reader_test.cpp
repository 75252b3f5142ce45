/*
 * Checks the reader that several senders of one file share. Each sender holds a Use while it
 * sends, and encodedChunk hands back a shared pointer to a range's Base64, so comparing pointers
 * tells a kept chunk from a fresh read. The test then checks a rewrite, the end of the last Use
 * and unreadable ranges in turn.
 */
#include "features/transfer/data/shared_chunk_reader.h"
#include "shared/services/base64.h"
#include "shared/services/errors.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvanta;

namespace {

void writeFile(const QString &path, const QByteArray &bytes, const QDateTime &modified)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
    ASSERT_TRUE(file.flush());
    // The modification time is set by hand so that the rewrite below differs from the first write
    // by ten seconds, whatever the file system's time resolution.
    ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

} // namespace

// Several senders of one file share each chunk, but a file rewritten since (same size, new
// time) is read again, and a kept chunk never outlives the last sender.
TEST(SharedChunkReaderTest, SharesChunksButNeverServesAChangedFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("photo.jpg"));
    const QDateTime first = QDateTime::currentDateTimeUtc().addSecs(-100);
    writeFile(path, QByteArray(5000, 'a') + QByteArray(5000, 'b'), first);

    SharedChunkReader reader(2);
    auto firstSender = std::make_unique<SharedChunkReader::Use>(reader);
    auto secondSender = std::make_unique<SharedChunkReader::Use>(reader);
    const auto chunk = reader.encodedChunk(path, 5000, 5000);
    EXPECT_EQ(*chunk, base64::encode(QByteArray(5000, 'b')));
    EXPECT_EQ(reader.encodedChunk(path, 5000, 5000), chunk) << "a second sender must get the same chunk";
    EXPECT_EQ(*reader.encodedChunk(path, 0, 5000), base64::encode(QByteArray(5000, 'a')));
    EXPECT_EQ(reader.encodedChunk(path, 5000, 5000), chunk) << "a lagging sender must still get it";

    // The size stays at 10000 bytes and the time moves ten seconds later, so only the time tells
    // the reader that the file changed.
    writeFile(path, QByteArray(10000, 'c'), first.addSecs(10));
    EXPECT_EQ(*reader.encodedChunk(path, 5000, 5000), base64::encode(QByteArray(5000, 'c')));

    const auto kept = reader.encodedChunk(path, 0, 5000);
    firstSender.reset();
    secondSender.reset();
    SharedChunkReader::Use again(reader);
    EXPECT_NE(reader.encodedChunk(path, 0, 5000), kept) << "the last sender's end lets go of the chunks";

    // Offset 9000 plus 5000 bytes passes the 10000-byte end, so the read comes up short.
    EXPECT_THROW(reader.encodedChunk(path, 9000, 5000), Error) << "short read";
    EXPECT_THROW(reader.encodedChunk(dir.filePath(QStringLiteral("gone.jpg")), 0, 10), Error);
}
