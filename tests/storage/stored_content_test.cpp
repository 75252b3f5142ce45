// Large clipboard pictures and texts stay in the box file after opening and are read again on demand:
// what is read equals what was stored, after compaction moved the frames and after entries
// were deleted, and a frame damaged in the file is refused, not served.

#include "storage_support.h"

#include "shared/services/box_cipher.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <map>

using namespace orvanta;
using namespace orvanta::test;

namespace {

const QByteArray kKey = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

// A different picture text per entry, large enough to be left in the file.
QString pictureText(int n)
{
    QByteArray bytes(ClipboardItemAdapter::kHeldContentBytes, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 31 + n * 7) & 0xff);
    return QString::fromLatin1(bytes.toBase64());
}

ClipboardItemPtr picture(const QString &id, int n)
{
    auto c = sampleItem(id, pictureText(n));
    c->contentType = QStringLiteral("image");
    c->mimeType = QStringLiteral("image/png");
    return c;
}

class StoredContentTest : public ::testing::Test {
protected:
    std::unique_ptr<Box> open() { return Box::open(dir.path(), QStringLiteral("clipboard_history"), *codec, &cipher); }

    // Every entry's content as the box gives it (loaded where it stayed in the file).
    static std::map<QString, QString> contents(Box &box)
    {
        std::map<QString, QString> out;
        for (const ClipboardItemPtr &item : box.values<ClipboardItem>())
            out[item->id] = item->loadContent();
        return out;
    }

    QTemporaryDir dir;
    std::unique_ptr<BoxCodec> codec = makeCodec();
    BoxCipher cipher{kKey};
};

TEST_F(StoredContentTest, PicturesStayInTheFileAndReadBackWholeAcrossCompactionAndDeletion)
{
    std::map<QString, QString> expected;
    {
        auto box = open();
        for (int i = 0; i < 8; ++i) {
            const QString id = QStringLiteral("p%1").arg(i);
            runTask(box->put(id, picture(id, i)));
            expected[id] = pictureText(i);
        }
        // A short picture is kept in memory as it is; a long text stays in the file too.
        auto small = sampleItem(QStringLiteral("small"), QStringLiteral("iVBORw0KGgo="));
        small->contentType = QStringLiteral("image");
        runTask(box->put(small->id, small));
        expected[small->id] = small->content;
        const QString longText(ClipboardItemAdapter::kHeldContentBytes, QLatin1Char('t'));
        runTask(box->put(QStringLiteral("long"), sampleItem(QStringLiteral("long"), longText)));
        expected[QStringLiteral("long")] = longText;
    }

    auto box = open();
    for (const ClipboardItemPtr &item : box->values<ClipboardItem>()) {
        SCOPED_TRACE(item->id.toStdString());
        const bool held = item->id != QLatin1String("small");
        EXPECT_EQ(item->storedContent != nullptr, held);
        EXPECT_EQ(item->content.isEmpty(), held);
    }
    EXPECT_EQ(contents(*box), expected);

    // Deleting some and rewriting others moves every remaining frame when the box compacts.
    const ClipboardItemPtr deleted = box->get<ClipboardItem>(QStringLiteral("p2"));
    const ClipboardItemPtr kept = box->get<ClipboardItem>(QStringLiteral("p5"));
    runTask(box->removeAll({QStringLiteral("p0"), QStringLiteral("p2")}));
    expected.erase(QStringLiteral("p0"));
    expected.erase(QStringLiteral("p2"));
    for (int round = 0; box->deadFrames() > 0; ++round) {
        ASSERT_LT(round, 200) << "the box never compacted";
        runTask(box->put(QStringLiteral("text"), sampleItem(QStringLiteral("text"), QStringLiteral("round %1").arg(round))));
        expected[QStringLiteral("text")] = QStringLiteral("round %1").arg(round);
    }
    EXPECT_EQ(kept->loadContent(), pictureText(5));
    EXPECT_EQ(contents(*box), expected);
    // A deleted entry's picture is gone, not taken from whatever now lies at its old place.
    EXPECT_THROW(deleted->loadContent(), Error);

    // A held entry put back as it is would lose its picture: the write is refused and undone
    // (the repository loads the content before it saves).
    EXPECT_THROW(runTask(box->put(kept->id, kept)), Error);
    EXPECT_EQ(contents(*box), expected);
    box.reset();
    box = open();
    EXPECT_EQ(contents(*box), expected);

    // After a clear nothing is served.
    const ClipboardItemPtr last = box->get<ClipboardItem>(QStringLiteral("p7"));
    runTask(box->clear());
    EXPECT_THROW(last->loadContent(), Error);
}

TEST_F(StoredContentTest, DamageInsideAPictureIsRefusedAtOpenAndWhenReadAgain)
{
    {
        auto box = open();
        runTask(box->put(QStringLiteral("a"), picture(QStringLiteral("a"), 1)));
        runTask(box->put(QStringLiteral("b"), picture(QStringLiteral("b"), 2)));
    }
    const QString path = Box::logPath(dir.path(), QStringLiteral("clipboard_history"));
    const QByteArray intact = readBytes(path);
    const auto frames = walkFrames(intact, cipher.keyCheck());
    ASSERT_EQ(frames.size(), 2u);
    const qint64 insideSecond = frames[1].offset + frames[1].length / 2;

    // Damaged while the program runs: the frame no longer checks out and is not served.
    {
        auto box = open();
        const ClipboardItemPtr b = box->get<ClipboardItem>(QStringLiteral("b"));
        ASSERT_TRUE(b->storedContent);
        QByteArray damaged = intact;
        damaged[insideSecond] = char(damaged[insideSecond] ^ 0x40);
        writeBytes(path, damaged);
        EXPECT_THROW(b->loadContent(), Error);
        EXPECT_EQ(box->get<ClipboardItem>(QStringLiteral("a"))->loadContent(), pictureText(1));
    }

    // Damaged before opening: the replay still checks the bytes it does not decode, keeps the
    // damaged last frame's bytes aside and cuts the log there.
    LogCapture log;
    auto box = open();
    EXPECT_TRUE(log.contains(QStringLiteral("破損したボックスを復旧します")));
    EXPECT_EQ(box->size(), 1);
    EXPECT_EQ(box->get<ClipboardItem>(QStringLiteral("a"))->loadContent(), pictureText(1));
    EXPECT_EQ(QFileInfo(path).size(), frames[1].offset);
}

} // namespace
