/*
 * Tests WriteBehindQueue, which hands out spare blocks, appends filled blocks to a target file,
 * and lets the caller wait until a target's blocks are written or have failed. The helpers fill a
 * spare block with a seed-shifted pattern and wrap a QFile as a target that may or may not allow
 * direct writes. Byte order is checked across three queue limits and both write modes, and failure
 * handling against /dev/full.
 */
#include "features/transfer/data/write_behind_queue.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvanta;

namespace {

// Each byte depends on the seed and its position modulo 251, so blocks with neighbouring seeds
// differ and a misplaced block changes the file.
WriteBehindQueue::Block block(WriteBehindQueue &queue, qsizetype size, char seed)
{
    WriteBehindQueue::Block b = queue.spareBlock();
    char *p = b.resize(size);
    for (qsizetype i = 0; i < size; ++i)
        p[i] = char(seed + i % 251);
    return b;
}

std::shared_ptr<WriteBehindQueue::Target> target(const QString &path, bool allowDirect)
{
    auto t = std::make_shared<WriteBehindQueue::Target>();
    t->file = std::make_shared<QFile>(path);
    t->allowDirect = allowDirect;
    return t;
}

} // namespace

// Large aligned blocks, an odd tail and more blocks after it land in order, whether written at
// once, behind a small queue or behind a large one, with or without bypassing the page cache.
TEST(WriteBehindQueue, BlocksLandInOrderWhateverTheQueueAndWriteMode)
{
    // Limits of zero, 1.5 MiB and 8 MiB. The sizes mix 1 MiB and 4096-byte blocks with odd tails,
    // a zero-length block, and more data after them.
    const qint64 limits[] = {0, 1536 * 1024, 8 * 1048576};
    const qsizetype sizes[] = {1048576, 1048576, 4096, 5000, 1048576, 3, 0, 262144};
    for (const qint64 limit : limits) {
        for (const bool direct : {false, true}) {
            SCOPED_TRACE(testing::Message() << "limit " << limit << " direct " << direct);
            QTemporaryDir dir;
            WriteBehindQueue queue(limit);
            const auto t = target(dir.filePath(QStringLiteral("f.part")), direct);
            ASSERT_TRUE(t->file->open(QIODevice::WriteOnly | QIODevice::Truncate));
            QByteArray expected;
            char seed = 'a';
            for (const qsizetype size : sizes) {
                WriteBehindQueue::Block b = block(queue, size, seed++);
                // The expected bytes are copied before the block is moved into the queue.
                expected.append(b.data(), b.size());
                ASSERT_TRUE(queue.append(t, std::move(b)));
            }
            // The file is closed and read back only after waitFor reports success for this target.
            ASSERT_TRUE(queue.waitFor(t));
            t->file->close();
            QFile written(dir.filePath(QStringLiteral("f.part")));
            ASSERT_TRUE(written.open(QIODevice::ReadOnly));
            EXPECT_TRUE(written.readAll() == expected);
        }
    }
}

TEST(WriteBehindQueue, AFailedWriteIsReportedAndLaterBlocksAreRefused)
{
    if (!QFile::exists(QStringLiteral("/dev/full")))
        GTEST_SKIP() << "needs /dev/full";
    for (const qint64 limit : {qint64(0), qint64(8 * 1048576)}) {
        SCOPED_TRACE(limit);
        WriteBehindQueue queue(limit);
        const auto t = target(QStringLiteral("/dev/full"), true);
        ASSERT_TRUE(t->file->open(QIODevice::WriteOnly));
        // /dev/full rejects every write, so this block fails. The test expects false from waitFor,
        // an error text on the target, and refusal of any later append to that target.
        queue.append(t, block(queue, 65536, 'x'));
        EXPECT_FALSE(queue.waitFor(t));
        EXPECT_FALSE(t->error.isEmpty());
        EXPECT_FALSE(queue.append(t, block(queue, 10, 'y')));
    }
}
