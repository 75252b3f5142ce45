// The box file format and the box's rules for opening, appending, recovering and compacting.

#include "storage_support.h"

#include "shared/services/box_cipher.h"
#include "shared/services/box_lock.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <csignal>
#include <functional>
#include <map>
#include <set>
#include <sys/resource.h>

using namespace orvanta;
using namespace orvanta::test;

namespace {

// Fixed key for the encrypted boxes; kOtherKey is a different key used to open a box with the
// wrong key.
const QByteArray kKey = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
const QByteArray kOtherKey(32, 'x');

// Each test gets a fresh temporary directory; open() uses the fixture's codec, and a null cipher
// opens a plain box.
class BoxTest : public ::testing::Test {
protected:
    std::unique_ptr<Box> open(const QString &name, const BoxCipher *cipher = nullptr)
    {
        return Box::open(dir.path(), name, *codec, cipher);
    }
    QString log(const QString &name) const { return Box::logPath(dir.path(), name); }

    QTemporaryDir dir;
    std::unique_ptr<BoxCodec> codec = makeCodec();
    BoxCipher cipher{kKey};
};

TEST_F(BoxTest, PlainSettingsFrameIsByteExact)
{
    auto box = open(QStringLiteral("settings"));
    runTask(box->put(QStringLiteral("auto_sync"), true));
    box->close();
    // L = 4 (length) + 1 (kind 1: text key) + 1 (n = 9) + 9 ("auto_sync") + 2 (type 3, value 1)
    //   + 4 (check) = 21 = 0x15.
    // Check = CRC-32 (ZIP polynomial 0xEDB88320, start 0 for a plain box, final XOR) over the 17
    // bytes 15 00 00 00 01 09 61 75 74 6f 5f 73 79 6e 63 03 01 = 0x2E3AB221, stored little-endian.
    const QByteArray expected = QByteArray::fromHex("15000000" "01" "09" "6175746f5f73796e63" "0301" "21b23a2e");
    // Compared as hex, so a mismatch shows which byte differs.
    EXPECT_EQ(readBytes(log(QStringLiteral("settings"))).toHex(), expected.toHex());
}

TEST_F(BoxTest, EncryptedFrameKeepsKeyAndCheckInClearWithFreshIv)
{
    auto box = open(QStringLiteral("devices"), &cipher);
    runTask(box->put(QStringLiteral("k"), QStringLiteral("same")));
    runTask(box->put(QStringLiteral("k"), QStringLiteral("same")));
    box->close();
    const QByteArray bytes = readBytes(log(QStringLiteral("devices")));
    // The key check value is the CRC-32 of the key's SHA-256 digest; walkFrames needs it because
    // an encrypted box's frame checks continue from it instead of from 0.
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(kKey.constData()), kKey.size(), digest);
    const quint32 keyCheck = quint32(crc32(0, digest, sizeof digest));
    const auto frames = walkFrames(bytes, keyCheck);
    // Writing the same key twice appends a second frame; the first is not overwritten in place.
    ASSERT_EQ(frames.size(), 2u);
    // 4 + kind + n + "k" + IV 16 + one AES block (1 + 4 + 4 bytes of typed text, padded) + 4.
    EXPECT_EQ(frames[0].length, 4u + 1 + 1 + 1 + 16 + 16 + 4);
    EXPECT_TRUE(frames[0].checkPasses && frames[1].checkPasses);
    // Kind 1, length 1 and "k" stay readable at bytes 4 to 6 of the first frame.
    EXPECT_EQ(bytes.mid(4, 3), QByteArray::fromHex("01016b"));
    // The IV follows the key at offset 7 of each frame, and two equal writes draw different IVs.
    EXPECT_NE(bytes.mid(7, 16), bytes.mid(frames[1].offset + 7, 16)) << "each frame draws its own IV";
    EXPECT_FALSE(walkFrames(bytes, 0)[0].checkPasses) << "the check is continued from the key check value";
}

TEST_F(BoxTest, EveryTypedValueSurvivesReopen)
{
    // A negative millisecond count puts the value before the epoch, and the UTC spec must survive
    // too (checked below).
    const QDateTime utc = QDateTime::fromMSecsSinceEpoch(-1234567, Qt::UTC);
    const std::vector<std::pair<QString, BoxValue>> rows = {
        {"null", BoxValue()},
        {"int", BoxValue(qint64(-42))},
        {"double", BoxValue(2.5)},
        {"bool", BoxValue(false)},
        {"text", BoxValue(QStringLiteral("日本語テキスト"))},
        {"bytes", BoxValue(QByteArray("\x00\x01\xff", 3))},
        {"ints", BoxValue(std::vector<qint64>{1, -2, 3})},
        {"doubles", BoxValue(std::vector<double>{0.5, -1.25})},
        {"bools", BoxValue(std::vector<bool>{true, false, true})},
        {"texts", BoxValue(QStringList{QStringLiteral("a"), QStringLiteral("ü")})},
        {"any", BoxValue(BoxValueList{BoxValue(1), BoxValue(QStringLiteral("x")), BoxValue()})},
        {"map", BoxValue(BoxValueMap{{BoxValue(QStringLiteral("k")), BoxValue(true)}})},
        {"refs", BoxValue(BoxReferenceList{QStringLiteral("devices"), {BoxKey(7), BoxKey(QStringLiteral("id"))}})},
        {"naive", BoxValue(BoxLocalDateTime{1700000000000.0})},
        {"utc", BoxValue(utc)},
        {"device", BoxValue(sampleDevice(QStringLiteral("d1")))},
    };
    {
        auto box = open(QStringLiteral("values"), &cipher);
        for (const auto &[key, value] : rows)
            runTask(box->put(key, value));
    }
    // Reopening reads every value back from the log rather than from memory.
    auto box = open(QStringLiteral("values"), &cipher);
    ASSERT_EQ(box->size(), qsizetype(rows.size()));
    // Each key is present here, so the returned optional is dereferenced at once.
    auto at = [&](const char *key) { return *box->get(QString::fromLatin1(key)); };
    EXPECT_TRUE(at("null").isNull());
    EXPECT_EQ(*at("int").as<qint64>(), -42);
    EXPECT_EQ(*at("double").as<double>(), 2.5);
    EXPECT_EQ(*at("bool").as<bool>(), false);
    EXPECT_EQ(*at("text").as<QString>(), QStringLiteral("日本語テキスト"));
    EXPECT_EQ(*at("bytes").as<QByteArray>(), QByteArray("\x00\x01\xff", 3));
    EXPECT_EQ(*at("ints").as<std::vector<qint64>>(), (std::vector<qint64>{1, -2, 3}));
    EXPECT_EQ(*at("doubles").as<std::vector<double>>(), (std::vector<double>{0.5, -1.25}));
    EXPECT_EQ(*at("bools").as<std::vector<bool>>(), (std::vector<bool>{true, false, true}));
    EXPECT_EQ(*at("texts").as<QStringList>(), (QStringList{QStringLiteral("a"), QStringLiteral("ü")}));
    // Held in named values, so the references taken from as<>() below point into values that stay
    // alive.
    const BoxValue anyValue = at("any"), mapValue = at("map"), refsValue = at("refs");
    const auto &any = *anyValue.as<BoxValueList>();
    ASSERT_EQ(any.size(), 3u);
    EXPECT_EQ(*any[0].as<qint64>(), 1);
    EXPECT_EQ(*any[1].as<QString>(), QStringLiteral("x"));
    EXPECT_TRUE(any[2].isNull());
    const auto &map = *mapValue.as<BoxValueMap>();
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(*map[0].first.as<QString>(), QStringLiteral("k"));
    const auto &refs = *refsValue.as<BoxReferenceList>();
    EXPECT_EQ(refs.boxName, QStringLiteral("devices"));
    EXPECT_EQ(refs.keys, (std::vector<BoxKey>{BoxKey(7), BoxKey(QStringLiteral("id"))}));
    EXPECT_EQ(at("naive").as<BoxLocalDateTime>()->msecs, 1700000000000.0);
    EXPECT_EQ(*at("utc").as<QDateTime>(), utc);
    EXPECT_EQ(at("utc").as<QDateTime>()->timeSpec(), Qt::UTC);
    // The stored device record compares equal to a freshly built one with the same id.
    EXPECT_EQ(*at("device").record<Device>(), *sampleDevice(QStringLiteral("d1")));
}

TEST_F(BoxTest, KeysAreListedIntegersFirstThenTextByUtf16Units)
{
    auto box = open(QStringLiteral("order"));
    // Within text keys the order goes by UTF-16 code units: the smile starts with D83D, below
    // FFFD, so it sorts before U+FFFD even though its code point is higher.
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80"); // U+1F600: surrogates D83D DE00
    const QString lastBmp = QString(QChar(0xFFFD));
    for (BoxKey k : {BoxKey(QStringLiteral("b")), BoxKey(500), BoxKey(lastBmp), BoxKey(QStringLiteral("B")),
                     BoxKey(smile), BoxKey(3), BoxKey(QStringLiteral("a"))})
        runTask(box->put(k, 1));
    // Integers first ascending (3, 500), then text: "B" (0x42) before "a" (0x61) before "b" before
    // the smile before U+FFFD.
    const QList<BoxKey> expected = {BoxKey(3), BoxKey(500), BoxKey(QStringLiteral("B")), BoxKey(QStringLiteral("a")),
                                    BoxKey(QStringLiteral("b")), BoxKey(smile), BoxKey(lastBmp)};
    EXPECT_EQ(box->keys(), expected);
}

TEST_F(BoxTest, TooLongTextKeyIsRefusedBeforeAnythingChanges)
{
    auto box = open(QStringLiteral("keys"));
    QSignalSpy spy(box.get(), &Box::changed);
    // 255 UTF-8 bytes is still accepted as a key.
    const QString max = QString(255, QLatin1Char('k'));
    const QString tooLong = QString(86, QChar(0x3042)); // 86 x 3 UTF-8 bytes = 258
    runTask(box->put(max, 1));
    const QByteArray before = readBytes(log(QStringLiteral("keys")));
    // A batch holding one valid and one too-long key is refused whole: "fine" is not stored
    // either.
    EXPECT_THROW(runTask(box->putAll({{QStringLiteral("fine"), 1}, {tooLong, 2}})), Error);
    EXPECT_THROW(runTask(box->remove(tooLong)), Error);
    EXPECT_EQ(box->keys(), QList<BoxKey>{BoxKey(max)});
    // The single change is the one from the 255-byte put.
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(readBytes(log(QStringLiteral("keys"))), before);
}

TEST_F(BoxTest, ChangedFiresOncePerKeyAndMissingKeysWriteNothing)
{
    auto box = open(QStringLiteral("signals"));
    QSignalSpy spy(box.get(), &Box::changed);
    // One changed signal per key of the batch.
    runTask(box->putAll({{QStringLiteral("a"), 1}, {QStringLiteral("b"), 2}, {QStringLiteral("c"), 3}}));
    EXPECT_EQ(spy.count(), 3);
    const qint64 size = box->logSize();
    // Removing keys that are not there appends nothing to the log.
    runTask(box->removeAll({QStringLiteral("x"), QStringLiteral("y")}));
    EXPECT_EQ(box->logSize(), size);
    // Only the key that existed emits, so the count goes from 3 to 4.
    runTask(box->removeAll({QStringLiteral("a"), QStringLiteral("zz")}));
    EXPECT_EQ(spy.count(), 4);
    EXPECT_EQ(spy.last().at(0).value<BoxKey>(), BoxKey(QStringLiteral("a")));
    // Clear emits for each of the two keys left (b and c), bringing the count to 6, and empties
    // the log file.
    runTask(box->clear());
    EXPECT_EQ(spy.count(), 6);
    EXPECT_EQ(box->size(), 0);
    EXPECT_EQ(QFileInfo(log(QStringLiteral("signals"))).size(), 0);
    box.reset();
    EXPECT_EQ(open(QStringLiteral("signals"))->size(), 0);
}

TEST_F(BoxTest, RecordsAreSharedInstancesAndFieldChangesReachDiskWithNextPut)
{
    {
        auto box = open(QStringLiteral("devices"), &cipher);
        runTask(box->put(QStringLiteral("d1"), sampleDevice(QStringLiteral("d1"))));
        // get returns the shared record, the same instance values() hands out, so a change to a
        // field is seen by every reader at once.
        auto first = box->get<Device>(QStringLiteral("d1"));
        EXPECT_EQ(first, box->values<Device>().front());
        first->address = QStringLiteral("10.0.0.9");
        EXPECT_EQ(box->get<Device>(QStringLiteral("d1"))->address, QStringLiteral("10.0.0.9"));
        // The changed field reaches the file only through this put, as the reopen below shows.
        runTask(box->put(QStringLiteral("d1"), first));
    }
    auto box = open(QStringLiteral("devices"), &cipher);
    EXPECT_EQ(box->get<Device>(QStringLiteral("d1"))->address, QStringLiteral("10.0.0.9"));
    // Asking for another record type under a key that holds a Device gives null.
    EXPECT_EQ(box->get<ClipboardItem>(QStringLiteral("d1")), nullptr);
}

// A log of several frames (overwrite and delete included), cut at every byte offset, reopens
// with exactly the frames that lie wholly before the cut, and is cut back to their end.
TEST_F(BoxTest, LogCutAtEveryOffsetKeepsEveryWholeFrame)
{
    const std::vector<std::pair<QString, std::optional<QString>>> steps = {
        {"a", "first"}, {"b", "二番目"}, {"a", "again"}, {"b", std::nullopt}, {"c", QString(40, 'c')}};
    {
        auto box = open(QStringLiteral("cut"), &cipher);
        for (const auto &[key, value] : steps) {
            if (value)
                runTask(box->put(key, *value));
            else
                runTask(box->remove(key));
        }
    }
    const QByteArray full = readBytes(log(QStringLiteral("cut")));
    const auto frames = walkFrames(full, cipher.keyCheck());
    // One frame per step, the removal included.
    ASSERT_EQ(frames.size(), steps.size());

    // Silences the recovery messages of the many truncated opens.
    LogCapture quiet;
    // Every cut from 0 to the full length inclusive, so a cut right on each frame boundary is
    // tried as well.
    for (qint64 cut = 0; cut <= full.size(); ++cut) {
        SCOPED_TRACE(cut);
        QTemporaryDir copy;
        writeBytes(Box::logPath(copy.path(), QStringLiteral("cut")), full.left(cut));
        std::map<QString, QString> expected;
        qint64 wholeEnd = 0;
        // Replays only the steps whose frames end at or before the cut, giving the expected
        // contents and the end of the last whole frame.
        for (size_t i = 0; i < frames.size() && frames[i].offset + frames[i].length <= cut; ++i) {
            if (steps[i].second)
                expected[steps[i].first] = *steps[i].second;
            else
                expected.erase(steps[i].first);
            wholeEnd = frames[i].offset + frames[i].length;
        }
        auto box = Box::open(copy.path(), QStringLiteral("cut"), *codec, &cipher);
        std::map<QString, QString> actual;
        for (const BoxKey &k : box->keys())
            actual[k.text()] = *box->get(k)->as<QString>();
        EXPECT_EQ(actual, expected);
        // Both the box's log size and the file itself are cut back to the last whole frame.
        EXPECT_EQ(box->logSize(), wholeEnd);
        EXPECT_EQ(QFileInfo(Box::logPath(copy.path(), QStringLiteral("cut"))).size(), wholeEnd);
    }
}

TEST_F(BoxTest, CompactionKeepsEveryLiveValueAndFramesStillPassTheirChecks)
{
    auto box = open(QStringLiteral("compact"), &cipher);
    // 20 item keys plus the integer key 7 make 21 live records.
    for (int i = 0; i < 20; ++i)
        runTask(box->put(QStringLiteral("item%1").arg(i), sampleItem(QStringLiteral("item%1").arg(i))));
    runTask(box->put(7, QStringLiteral("integer key")));
    // 20 live keys: the 61st dead frame passes both thresholds (> 60 and > 0.15 x live).
    for (int round = 0; round < 61; ++round) {
        const QString key = QStringLiteral("item%1").arg(round % 20);
        runTask(box->put(key, sampleItem(key, QStringLiteral("round %1").arg(round))));
        if (round < 60) {
            // Up to round 59 each overwrite leaves one more dead frame; round 60 makes the 61st.
            ASSERT_EQ(box->deadFrames(), round + 1);
        }
    }
    EXPECT_EQ(box->deadFrames(), 0) << "compacted after the write that passed the thresholds";
    EXPECT_FALSE(QFileInfo::exists(Box::compactionPath(dir.path(), QStringLiteral("compact"))));
    const QByteArray bytes = readBytes(log(QStringLiteral("compact")));
    const auto frames = walkFrames(bytes, cipher.keyCheck());
    // After compaction there is one frame per live key.
    EXPECT_EQ(frames.size(), 21u);
    qint64 total = 0;
    for (const FrameInfo &f : frames) {
        EXPECT_TRUE(f.checkPasses);
        total += f.length;
    }
    // The frames cover the whole file, with no gaps or trailing bytes.
    EXPECT_EQ(total, bytes.size());

    runTask(box->put(QStringLiteral("after"), QStringLiteral("appended after compaction")));
    box.reset();
    box = open(QStringLiteral("compact"), &cipher);
    // 21 compacted records plus "after".
    ASSERT_EQ(box->size(), 22);
    for (int i = 0; i < 20; ++i) {
        // Item i is last written in the last round r up to 60 with r % 20 == i: for i = 0 that is
        // 60; for i = 5 it is 45, since 65 lies past the end.
        const int lastRound = i == 0 ? 60 : 40 + i;
        EXPECT_EQ(box->get<ClipboardItem>(QStringLiteral("item%1").arg(i))->content, QStringLiteral("round %1").arg(lastRound));
    }
    EXPECT_EQ(*box->get(7)->as<QString>(), QStringLiteral("integer key"));
}

TEST_F(BoxTest, CompactionFileBecomesTheLogWhenTheLogIsMissingAndIsDroppedOtherwise)
{
    const QString logc = Box::compactionPath(dir.path(), QStringLiteral("restore"));
    {
        auto box = open(QStringLiteral("restore"), &cipher);
        runTask(box->put(QStringLiteral("k"), QStringLiteral("kept")));
    }
    // Leaves only the compaction file, as if the log had been removed and the rename not yet done.
    ASSERT_TRUE(QFile::rename(log(QStringLiteral("restore")), logc));
    {
        LogCapture capture;
        auto box = open(QStringLiteral("restore"), &cipher);
        EXPECT_EQ(*box->get(QStringLiteral("k"))->as<QString>(), QStringLiteral("kept"));
        EXPECT_TRUE(capture.contains(QStringLiteral("圧縮済みのボックスファイルを復元します")));
    }
    EXPECT_FALSE(QFileInfo::exists(logc));
    // A compaction file beside an existing log is dropped and the log is used.
    writeBytes(logc, "half-written compaction");
    auto box = open(QStringLiteral("restore"), &cipher);
    EXPECT_EQ(*box->get(QStringLiteral("k"))->as<QString>(), QStringLiteral("kept"));
    EXPECT_FALSE(QFileInfo::exists(logc));
}

TEST_F(BoxTest, WrongKeyKeepsTheFileAsideAndOpensEmpty)
{
    {
        auto box = open(QStringLiteral("clipboard_history"), &cipher);
        runTask(box->put(QStringLiteral("i1"), sampleItem(QStringLiteral("i1"))));
    }
    const QByteArray original = readBytes(log(QStringLiteral("clipboard_history")));
    BoxCipher other(kOtherKey);
    LogCapture capture;
    auto box = open(QStringLiteral("clipboard_history"), &other);
    EXPECT_EQ(box->size(), 0);
    EXPECT_TRUE(capture.contains(QStringLiteral("退避しました")));
    // The unreadable file is set aside under a name with an ".unreadable" suffix, byte for byte as
    // it was.
    const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("clipboard_history.box.*.unreadable")});
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(readBytes(QDir(dir.path()).filePath(aside[0])), original);
    // New writes under the other key start a fresh log, so reopening with that key finds only i2.
    runTask(box->put(QStringLiteral("i2"), sampleItem(QStringLiteral("i2"))));
    box.reset();
    EXPECT_EQ(open(QStringLiteral("clipboard_history"), &other)->keys(), QList<BoxKey>{BoxKey(QStringLiteral("i2"))});
}

// Damage costs at most the damaged frames: every frame around them is kept, their bytes are
// copied beside the log, and the log is rewritten so that the next open finds it clean. A torn
// last frame is only cut; a log in which no frame checks out (another key) is moved aside whole.
TEST_F(BoxTest, DamageCostsOnlyTheDamagedFrames)
{
    // What recovery is expected to report: damaged frames skipped, a torn tail cut, or the whole
    // log moved aside.
    enum class Found { Damaged, Torn, MovedAside };
    struct Row {
        const char *name;
        std::function<void(QByteArray &, const std::vector<FrameInfo> &)> damage;
        std::set<int> lost; // frames whose records are gone (for a torn or damaged stretch: its frames)
        Found found;
        const BoxCipher *key = nullptr; // the box is opened with this key; null: the one it was written with
    };
    // Flips bit 0x10 of one byte, counted from the frame's start when at >= 0 and from its end
    // otherwise; -1 is the frame's last check byte.
    const auto flip = [](int frame, int at) {
        return [=](QByteArray &bytes, const std::vector<FrameInfo> &frames) {
            const qint64 pos = at >= 0 ? frames[frame].offset + at : frames[frame].offset + frames[frame].length + at;
            bytes[pos] = char(bytes[pos] ^ 0x10);
        };
    };
    BoxCipher otherKey(kOtherKey);
    constexpr int kFrames = 12;
    const std::vector<Row> rows = {
        {"byte in the first frame's value", flip(0, 40), {0}, Found::Damaged},
        {"byte in a middle frame's value", flip(5, 200), {5}, Found::Damaged},
        {"byte in the last frame's value", flip(kFrames - 1, 100), {kFrames - 1}, Found::Damaged},
        {"byte in a middle frame's check value", flip(5, -1), {5}, Found::Damaged},
        {"length field of a middle frame", flip(5, 1), {5}, Found::Damaged},
        {"length field of the first frame", flip(0, 1), {0}, Found::Damaged},
        {"zeroed 4 KiB page across frames",
         [](QByteArray &bytes, const std::vector<FrameInfo> &) { bytes.replace(4096, 4096, QByteArray(4096, '\0')); },
         {}, Found::Damaged},
        {"torn last frame", [](QByteArray &bytes, const std::vector<FrameInfo> &frames) { bytes.chop(frames.back().length / 2); },
         {kFrames - 1}, Found::Torn},
        {"another key", [](QByteArray &, const std::vector<FrameInfo> &) {}, {}, Found::MovedAside, &otherKey},
    };

    QTemporaryDir made;
    {
        auto box = Box::open(made.path(), QStringLiteral("clipboard_history"), *codec, &cipher);
        for (int i = 0; i < kFrames; ++i)
            runTask(box->put(QStringLiteral("item%1").arg(i), sampleItem(QStringLiteral("item%1").arg(i), QString(900, QChar(u'a' + i)))));
    }
    const QByteArray written = readBytes(Box::logPath(made.path(), QStringLiteral("clipboard_history")));
    const auto frames = walkFrames(written, cipher.keyCheck());
    ASSERT_EQ(frames.size(), size_t(kFrames));
    ASSERT_GT(written.size(), 8192) << "the page lies inside the log";

    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QByteArray bytes = written;
        row.damage(bytes, frames);
        std::set<int> lost = row.lost;
        // The page row names no frames, so its lost set is every frame overlapping bytes 4096 to
        // 8191.
        if (lost.empty() && row.found == Found::Damaged) // the page: every frame it touches
            for (int i = 0; i < kFrames; ++i)
                if (frames[i].offset < 8192 && frames[i].offset + frames[i].length > 4096)
                    lost.insert(i);
        if (row.found == Found::MovedAside)
            for (int i = 0; i < kFrames; ++i)
                lost.insert(i);

        // A fresh directory per row keeps the damaged copies and set-aside files of one row out of
        // the next.
        QTemporaryDir d;
        const QString path = Box::logPath(d.path(), QStringLiteral("clipboard_history"));
        writeBytes(path, bytes);
        const BoxCipher *key = row.key ? row.key : &cipher;
        LogCapture capture;
        auto box = Box::open(d.path(), QStringLiteral("clipboard_history"), *codec, key);
        QStringList expected;
        for (int i = 0; i < kFrames; ++i)
            if (!lost.count(i))
                expected << QStringLiteral("item%1").arg(i);
        QStringList actual;
        for (const BoxKey &k : box->keys()) {
            actual << k.text();
            // The content of "itemN" is 900 copies of 'a' + N, where N is read back from the key.
            EXPECT_EQ(box->get<ClipboardItem>(k)->content, QString(900, QChar(u'a' + k.text().mid(4).toInt())));
        }
        // Text order puts "item10" before "item2", so the expected list is sorted the same way.
        expected.sort(); // keys are listed in key order
        EXPECT_EQ(actual.join(QLatin1Char(' ')).toStdString(), expected.join(QLatin1Char(' ')).toStdString());

        const Box::Recovery &r = box->recovery();
        const QStringList aside = QDir(d.path()).entryList({QStringLiteral("clipboard_history.box.*")});
        switch (row.found) {
        case Found::Damaged: {
            // The damaged copy runs from the first lost frame's start to the last lost frame's
            // end.
            const FrameInfo &first = frames[*lost.begin()], &last = frames[*lost.rbegin()];
            EXPECT_EQ(r.damagedRegions, 1);
            EXPECT_EQ(r.tornBytes, 0);
            EXPECT_TRUE(r.lostRecords());
            ASSERT_EQ(aside, QStringList{QFileInfo(r.damagedCopy).fileName()});
            EXPECT_TRUE(r.damagedCopy.endsWith(QStringLiteral(".damaged")));
            EXPECT_EQ(readBytes(r.damagedCopy), bytes.mid(first.offset, last.offset + last.length - first.offset))
                << "the damaged frames' bytes, as they are on disk";
            EXPECT_TRUE(capture.contains(QStringLiteral("検証できないフレームを飛ばしました")));
            break;
        }
        case Found::Torn:
            // The chop removed half the last frame, rounded down, so the torn count is the rest: a
            // frame of 1001 bytes loses 500 and counts 501 torn.
            EXPECT_EQ(r.tornBytes, frames.back().length - frames.back().length / 2);
            EXPECT_FALSE(r.lostRecords());
            EXPECT_EQ(r.damagedRegions, 0);
            EXPECT_TRUE(aside.isEmpty());
            break;
        case Found::MovedAside:
            EXPECT_TRUE(r.lostRecords());
            ASSERT_EQ(aside, QStringList{QFileInfo(r.movedAside).fileName()});
            EXPECT_EQ(readBytes(r.movedAside), bytes);
            break;
        }

        // The live log is clean: whole frames that check out under the key, and a new write
        // after them reopens with everything.
        const QByteArray live = readBytes(path);
        // The live log after recovery holds only whole frames that pass under the key used to open
        // it.
        qint64 total = 0;
        for (const FrameInfo &f : walkFrames(live, key->keyCheck())) {
            EXPECT_TRUE(f.checkPasses);
            total += f.length;
        }
        EXPECT_EQ(total, live.size());
        runTask(box->put(QStringLiteral("later"), sampleItem(QStringLiteral("later"))));
        box.reset();
        auto again = Box::open(d.path(), QStringLiteral("clipboard_history"), *codec, key);
        // The rewritten log opens with nothing left to recover.
        EXPECT_TRUE(again->recovery().clean());
        EXPECT_EQ(again->size(), expected.size() + 1);
    }
}

TEST_F(BoxTest, WholeFrameWithUnreadableContentFailsTheOpen)
{
    // Frames with a valid check but an unknown type byte (17 is reserved, 40 unregistered) or
    // a text that announces more bytes than the frame holds.
    const std::vector<std::pair<QByteArray, QString>> rows = {
        {QByteArray::fromHex("0101" "6b" "11" "0000000000000000"), QStringLiteral("type 17")},
        {QByteArray::fromHex("0101" "6b" "28" "00"), QStringLiteral("type 40")},
        {QByteArray::fromHex("0101" "6b" "04" "0a000000" "6162"), QStringLiteral("Not enough bytes available.")},
        {QByteArray::fromHex("0201" "6b" "0301"), QStringLiteral("key kind 2")},
    };
    for (const auto &[body, message] : rows) {
        SCOPED_TRACE(message.toStdString());
        QTemporaryDir d;
        QByteArray frame(4, '\0');
        // The length field counts itself, the body and the 4-byte check.
        qToLittleEndian(quint32(4 + body.size() + 4), frame.data());
        frame += body;
        char crc[4];
        // CRC-32 starting from 0, as for a plain box, over the length and the body, stored
        // little-endian.
        qToLittleEndian(quint32(crc32(0, reinterpret_cast<const Bytef *>(frame.constData()), frame.size())), crc);
        frame.append(crc, 4);
        writeBytes(Box::logPath(d.path(), QStringLiteral("bad")), frame);
        try {
            // Opened without a cipher: every row is a plain frame.
            Box::open(d.path(), QStringLiteral("bad"), *codec);
            ADD_FAILURE() << "opened";
        } catch (const Error &e) {
            EXPECT_TRUE(e.message().contains(message)) << e.message().toStdString();
        }
        // A frame that checks out but cannot be read fails the open and is not truncated or moved.
        EXPECT_EQ(readBytes(Box::logPath(d.path(), QStringLiteral("bad"))), frame) << "the file is left as it was";
    }
}

TEST_F(BoxTest, FailedWriteRollsBackIndexAndFile)
{
    auto box = open(QStringLiteral("rollback"));
    runTask(box->put(QStringLiteral("k"), QStringLiteral("old")));
    const qint64 end = box->logSize();
    QSignalSpy spy(box.get(), &Box::changed);

    // The OS refuses to let the file grow: writes past `end + 10` fail with EFBIG.
    struct rlimit previous;
    getrlimit(RLIMIT_FSIZE, &previous);
    // Ignoring SIGXFSZ keeps the process alive; the write fails with EFBIG instead.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {rlim_t(end + 10), previous.rlim_max};
    setrlimit(RLIMIT_FSIZE, &limit);
    bool failed = false;
    try {
        runTask(box->putAll({{QStringLiteral("k"), QString(100, 'n')}, {QStringLiteral("new"), 1}}));
    } catch (const Error &) {
        failed = true;
    }
    // The limit and the handler are put back before any assertion, so a failed ASSERT does not
    // leave them in place.
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, oldHandler);

    ASSERT_TRUE(failed);
    EXPECT_EQ(*box->get(QStringLiteral("k"))->as<QString>(), QStringLiteral("old"));
    EXPECT_FALSE(box->contains(QStringLiteral("new")));
    // The index is updated before the write, so the failure is undone with a second change per
    // key.
    EXPECT_EQ(spy.count(), 4) << "two changes, then two again for the roll-back";
    // The log is cut back to its size before the failed batch.
    EXPECT_EQ(QFileInfo(log(QStringLiteral("rollback"))).size(), end);
    runTask(box->put(QStringLiteral("after"), true));
    box.reset();
    box = open(QStringLiteral("rollback"));
    // Reopening shows the file has only the old "k" and the later "after", in key order.
    EXPECT_EQ(box->keys(), (QList<BoxKey>{BoxKey(QStringLiteral("after")), BoxKey(QStringLiteral("k"))}));
    EXPECT_EQ(*box->get(QStringLiteral("k"))->as<QString>(), QStringLiteral("old"));
}

TEST_F(BoxTest, ValueWithoutEncodingIsRefusedAndUndone)
{
    // A codec with no record adapters cannot encode a Device.
    BoxCodec bare; // no record adapters
    auto box = Box::open(dir.path(), QStringLiteral("bare"), bare);
    QSignalSpy spy(box.get(), &Box::changed);
    try {
        runTask(box->put(QStringLiteral("d"), sampleDevice(QStringLiteral("d"))));
        ADD_FAILURE() << "stored";
    } catch (const Error &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("record type 0")));
    }
    EXPECT_FALSE(box->contains(QStringLiteral("d")));
    // One change for the update and one for undoing it; the log stays empty.
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(box->logSize(), 0);
}

TEST_F(BoxTest, WritesFromAChangeHandlerReachTheFileInIndexOrder)
{
    auto box = open(QStringLiteral("nested"));
    bool once = true;
    // The handler issues a second put from inside the first put's change signal, only once thanks
    // to std::exchange.
    QObject::connect(box.get(), &Box::changed, box.get(), [&](const BoxKey &) {
        if (std::exchange(once, false))
            spawn(box->put(QStringLiteral("k"), QStringLiteral("second")));
    });
    runTask(box->put(QStringLiteral("k"), QStringLiteral("first")));
    // The nested put wins both in memory and in the file, so frames are written in the order the
    // index changed.
    EXPECT_EQ(*box->get(QStringLiteral("k"))->as<QString>(), QStringLiteral("second"));
    box.reset();
    EXPECT_EQ(*open(QStringLiteral("nested"))->get(QStringLiteral("k"))->as<QString>(), QStringLiteral("second"));
}

TEST_F(BoxTest, SecondOpenOfTheSameBoxFailsUntilTheFirstCloses)
{
    auto first = open(QStringLiteral("locked"));
    EXPECT_TRUE(QFileInfo::exists(Box::lockPath(dir.path(), QStringLiteral("locked"))));
    // A name that differs only in case counts as the same box and is refused while the first is
    // open.
    EXPECT_THROW(open(QStringLiteral("LOCKED")), StoreInUseError);
    first.reset();
    // Closing the first box removes the lock file, and the box can be opened again.
    EXPECT_FALSE(QFileInfo::exists(Box::lockPath(dir.path(), QStringLiteral("locked"))));
    EXPECT_NO_THROW(open(QStringLiteral("locked")));
}

} // namespace
