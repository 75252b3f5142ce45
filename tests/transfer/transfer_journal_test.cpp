// The journal of unfinished transfers: its format, its refusal of a damaged file, and the
// engine's replay after a process that was killed in the middle of a file (the engine destroyed
// without dispose) is started again on the same data folder.
#include "features/transfer/data/file_transfer_service.h"
#include "features/transfer/data/transfer_journal.h"
#include "shared/services/json.h"
#include "shared/services/local_db_service.h"
#include "support/event_loop.h"
#include "support/fake_standard_folders.h"
#include "support/log_capture.h"
#include "transfer/file_checks.h"
#include "transfer/transfer_networks.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <gtest/gtest.h>

using namespace orvanta;
using namespace orvanta::test;
using namespace std::chrono_literals;

namespace {

// Fixed peer ids, used as node ids. Only their first character names a node's folders, so A lives
// under "home-a" and B saves into "save-b".
const QString A = QStringLiteral("aaaaaaaa-0000-4000-8000-000000000001");
const QString B = QStringLiteral("bbbbbbbb-0000-4000-8000-000000000002");

// Each call gives a new random id without braces, so every transfer and file in a sample is
// distinct.
QString uuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Hidden files are included so that dot-named parts such as ".x_y.part" are found. Subdirectories
// are walked so nested save folders count too.
QStringList partsUnder(const QString &root)
{
    QStringList found;
    QDirIterator it(root, {QStringLiteral("*.part")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(it.next());
    return found;
}

// Parent folders are made first. The ASSERT inside this void helper returns only from the helper,
// not from the calling test.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// ---------------------------------------------------------------------------------------------
// Format

QList<JournalEntry> sampleEntries()
{
    // The receive entry covers three states: a completed file, a half-received file with its part
    // path and byte count, and a pending zero-size file. The non-ASCII name and relativePath check
    // that UTF-8 survives the trip.
    JournalEntry receiving{uuid(), TransferDirection::receive, A, {}};
    JournalFile saved{TransferFile(uuid(), QStringLiteral("a.txt"), 10, QStringLiteral("text/plain")), QString(), 0};
    saved.meta.status = TransferStatus::completed;
    JournalFile half{TransferFile(uuid(), QStringLiteral("写真.jpg"), 5000000, QStringLiteral("image/jpeg"),
                                  std::nullopt, QStringLiteral("photos/2024/写真.jpg"), TransferStatus::transferring),
                     QStringLiteral("/save/photos/2024/.x_y.part"), 1234567};
    JournalFile none{TransferFile(uuid(), QStringLiteral("z.bin"), 0, QStringLiteral("application/octet-stream")),
                     QString(), 0};
    receiving.files = {saved, half, none};
    // The send entry carries localPath, which expectSame compares only for send entries.
    JournalEntry sending{uuid(), TransferDirection::send, B, {}};
    JournalFile sent{TransferFile(uuid(), QStringLiteral("b.pdf"), 99, QStringLiteral("application/pdf"),
                                  QStringLiteral("/home/u/b.pdf"), std::nullopt, TransferStatus::completed),
                     QString(), 0};
    // The size 1LL << 40 is beyond 32 bits, so the format must keep 64-bit counts exact.
    JournalFile open{TransferFile(uuid(), QStringLiteral("c.iso"), 1LL << 40, QStringLiteral("application/octet-stream"),
                                  QStringLiteral("/home/u/c.iso"), QStringLiteral("dir/c.iso"), TransferStatus::transferring),
                     QString(), 0};
    sending.files = {sent, open};
    return {receiving, sending};
}

// Compares field by field, in order. A receive entry's localPath is not compared, so it need not
// survive the trip.
void expectSame(const QList<JournalEntry> &got, const QList<JournalEntry> &want)
{
    ASSERT_EQ(got.size(), want.size());
    for (qsizetype i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].transferId, want[i].transferId);
        EXPECT_EQ(got[i].direction, want[i].direction);
        EXPECT_EQ(got[i].peer, want[i].peer);
        ASSERT_EQ(got[i].files.size(), want[i].files.size());
        for (qsizetype j = 0; j < got[i].files.size(); ++j) {
            const JournalFile &g = got[i].files[j];
            const JournalFile &w = want[i].files[j];
            EXPECT_EQ(g.meta.fileId, w.meta.fileId);
            EXPECT_EQ(g.meta.fileName, w.meta.fileName);
            EXPECT_EQ(g.meta.fileSize, w.meta.fileSize);
            EXPECT_EQ(g.meta.mimeType, w.meta.mimeType);
            EXPECT_EQ(g.meta.relativePath, w.meta.relativePath);
            EXPECT_EQ(g.meta.status, w.meta.status);
            EXPECT_EQ(g.partPath, w.partPath);
            EXPECT_EQ(g.received, w.received);
            if (want[i].direction == TransferDirection::send) {
                EXPECT_EQ(g.meta.localPath, w.meta.localPath);
            }
        }
    }
}

// The constructor takes the folder, an entry limit (DamagedJournal uses it to refuse two entries),
// an interval and a provider of the entries to write. writeNow writes them at once.
TEST(TransferJournalFormat, RoundTripThroughTheFileIsExactAndPrivate)
{
    QTemporaryDir dir;
    const QList<JournalEntry> entries = sampleEntries();
    TransferJournal writer(dir.path(), 100, 10ms, [&] { return entries; });
    ASSERT_TRUE(writer.writeNow());
    // The owner has read and write. Group and others have nothing, and the owner has no execute
    // bit.
    const QFileDevice::Permissions permissions = QFile::permissions(writer.path());
    EXPECT_TRUE(permissions.testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    EXPECT_FALSE(permissions & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther
                                | QFileDevice::WriteOther | QFileDevice::ExeOwner));
    // Keys in the order written, one compact object.
    QFile file(writer.path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    file.close();
    // The version key comes first, then the transfers array, with no whitespace between tokens.
    EXPECT_TRUE(text.startsWith(R"({"version":1,"transfers":[{"transferId":")")) << text.left(80).toStdString();

    // An empty provider is enough for a reader, which only calls read.
    TransferJournal reader(dir.path(), 100, 10ms, {});
    expectSame(reader.read(), entries);

    // A file completed after the last whole write is one appended line; a line the end of the
    // process cut short is ignored.
    writer.fileCompleted(entries[0].transferId, entries[0].files[1].meta.fileId);
    // After the completion line, a partial line is appended as a process killed mid-write would
    // leave it. read must skip it rather than move the whole journal aside.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
    file.write(R"({"transferId":")");
    file.close();
    // Only file 1 of entry 0 differs from what writeNow wrote, and it comes from the appended
    // completion line.
    QList<JournalEntry> expected = entries;
    expected[0].files[1].meta.status = TransferStatus::completed;
    expectSame(TransferJournal(dir.path(), 100, 10ms, {}).read(), expected);
    EXPECT_FALSE(QFile::exists(writer.path() + QStringLiteral(".damaged")));

    // Nothing unfinished: no journal file at all.
    TransferJournal emptied(dir.path(), 100, 10ms, [] { return QList<JournalEntry>(); });
    // An empty list removes the journal file instead of writing an empty one.
    ASSERT_TRUE(emptied.writeNow());
    EXPECT_FALSE(QFile::exists(writer.path()));
}

// A damage function maps the good encoding to a bad one. A null result stands for the oversized
// case; the others return non-null bytes.
struct DamageCase {
    const char *name;
    std::function<QByteArray(const QByteArray &good)> damage;
    // The default of 100 accepts both sample entries. TooManyEntries lowers it to 1 and keeps the
    // bytes unchanged.
    int maxEntries = 100;
};

class DamagedJournal : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedJournal, IsRefusedAndMovedAside)
{
    QTemporaryDir dir;
    const QList<JournalEntry> entries = sampleEntries();
    // encode gives the journal bytes for the entries; each case damages these before they reach
    // the file.
    const QByteArray good = TransferJournal::encode(entries);
    const QString path = QDir(dir.path()).filePath(QString::fromLatin1(journal_format::kFileName));
    const QByteArray bad = GetParam().damage(good);
    // Only "Oversized" returns a null array. QByteArray() is null, whereas the other cases yield
    // real bytes.
    if (bad.isNull()) {
        // Larger than the cap: a sparse file of that size.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(journal_format::kMaxBytes + 1));
    } else {
        writeFile(path, bad);
    }
    // Capture starts before the journal is built, so a log written by the constructor or by read
    // is seen.
    LogCapture log;
    TransferJournal journal(dir.path(), GetParam().maxEntries, 10ms, {});
    // Every damaged case reads as nothing unfinished. The file is renamed with a ".damaged" suffix
    // and the log line is written.
    EXPECT_TRUE(journal.read().isEmpty());
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(QFile::exists(path + QStringLiteral(".damaged")));
    EXPECT_TRUE(log.contains(QStringLiteral("転送ジャーナルを読めないため退避しました: ")));
}

// The text is taken by value, so the caller's good bytes stay intact. replace changes every
// occurrence.
QByteArray replaced(QByteArray text, const char *from, const char *to)
{
    return text.replace(from, to);
}

// NotJson passes a size of 9 so that its leading NUL bytes are kept. CutTail keeps half the bytes.
// NegativeCount changes the half file's received count of 1234567. UnknownDirection changes the
// send entry. The last lambda turns each case's name into its test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedJournal,
    ::testing::Values(
        DamageCase{"NotJson", [](const QByteArray &) { return QByteArray("\x00\x01garbage", 9); }},
        DamageCase{"CutTail", [](const QByteArray &g) { return g.left(g.size() / 2); }},
        DamageCase{"UnknownVersion", [](const QByteArray &g) { return replaced(g, R"("version":1)", R"("version":7)"); }},
        // Two entries where the reader allows one.
        DamageCase{"TooManyEntries", [](const QByteArray &g) { return g; }, 1},
        DamageCase{"NegativeCount", [](const QByteArray &g) { return replaced(g, R"("received":1234567)", R"("received":-5)"); }},
        DamageCase{"UnknownDirection", [](const QByteArray &g) { return replaced(g, R"("direction":"send")", R"("direction":"both")"); }},
        DamageCase{"Oversized", [](const QByteArray &) { return QByteArray(); }}),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Forgotten ".part" files

TEST(TransferJournalOrphans, OnlyUnclaimedPartFilesOfTransfersAreDeleted)
{
    // Deleted: orphanTop at the top of save, orphanDeep two levels down, and namedDeep directly
    // inside a folder passed in the second argument. Kept: the claimed part, one four levels below
    // save, one reached only through a symlink, names not made by partName, and a partName with an
    // extra suffix.
    QTemporaryDir dir;
    const QString save = dir.filePath(QStringLiteral("save"));
    const QString outside = dir.filePath(QStringLiteral("outside"));
    const QString orphanTop = save + QLatin1Char('/') + TransferJournal::partName(uuid(), uuid());
    const QString orphanDeep = save + QStringLiteral("/a/b/") + TransferJournal::partName(uuid(), uuid());
    const QString claimed = save + QStringLiteral("/a/") + TransferJournal::partName(uuid(), uuid());
    const QString tooDeep = save + QStringLiteral("/1/2/3/4/") + TransferJournal::partName(uuid(), uuid());
    const QString namedDeep = save + QStringLiteral("/n/1/2/3/4/") + TransferJournal::partName(uuid(), uuid());
    const QString beyondLink = outside + QLatin1Char('/') + TransferJournal::partName(uuid(), uuid());
    const QStringList kept = {
        claimed,
        tooDeep,
        beyondLink,
        save + QStringLiteral("/notes.part"),
        save + QStringLiteral("/.abc_def.part"),
        save + QLatin1Char('/') + TransferJournal::partName(uuid(), uuid()) + QStringLiteral(".bak"),
        save + QStringLiteral("/photo.jpg"),
    };
    for (const QString &path : kept + QStringList{orphanTop, orphanDeep, namedDeep})
        writeFile(path, "x");
    // save/link points at a folder outside save. Its part file survives, so links are not followed
    // into other folders.
    ASSERT_TRUE(QFile::link(outside, save + QStringLiteral("/link")));
    // A link named like a part file is not deleted either.
    const QString linkedPart = save + QLatin1Char('/') + TransferJournal::partName(uuid(), uuid());
    // linkedPart is a symlink named like a part. Both the link and photo.jpg it points to must
    // remain.
    ASSERT_TRUE(QFile::link(save + QStringLiteral("/photo.jpg"), linkedPart));

    LogCapture log;
    // The third argument holds cleaned absolute paths of parts the journal claims; claimed is the
    // only one.
    const QStringList removed = TransferJournal::removeOrphanParts(
        save, {QFileInfo(namedDeep).absolutePath()}, {QDir::cleanPath(QFileInfo(claimed).absoluteFilePath())});

    // Both lists are sorted, so the test does not depend on the order of removal.
    QStringList expected = {orphanTop, orphanDeep, namedDeep};
    QStringList got = removed;
    expected.sort();
    got.sort();
    EXPECT_EQ(got, expected);
    for (const QString &path : kept)
        EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
    EXPECT_TRUE(QFileInfo(linkedPart).isSymLink());
    // One log line is written for each deleted file, three in all.
    EXPECT_EQ(log.startingWith(QStringLiteral("どの転送にも属さない一時ファイル(.part)を削除しました: ")).size(), 3);
}

// ---------------------------------------------------------------------------------------------
// Restart of either side in the middle of a file

struct Node {
    // The id picks the node's folders and its address on the MemoryNetwork.
    QString id;
    FakeStandardFolders folders;
    NetworkNode node;
    std::unique_ptr<FileTransferService> service;
    // Sessions reported by incomingCompleted. This list is kept across engine restarts because it
    // lives on the Node, not the engine.
    QList<TransferSessionPtr> completed;
};

class TransferRestartTest : public ::testing::Test {
protected:
    // 64 KiB per chunk.
    static constexpr qint64 kChunk = 64 * 1024;
    // 64 × 65536 + 1000 = 4,195,304 bytes, sent as 65 chunks, the last one 1000 bytes long.
    static constexpr qint64 kSize = 64 * kChunk + 1000;

    QTemporaryDir m_dir;
    MemoryNetwork m_network;
    std::map<QString, std::unique_ptr<Node>> m_nodes;
    // Filled by the tap for every message addressed to B. Tests clear it before a rejoin so only
    // resumed traffic is searched.
    QList<std::pair<QString, boost::json::object>> m_toB; // (type, message) reaching B's engine
    // Runs after each recorded FILE_CHUNK, inside the tap.
    std::function<void()> m_onChunkToB;
    bool m_deafB = false; // B hears nothing more (it is about to die)

    // 5ms by default. One test raises it to an hour so no whole write follows acceptance.
    std::chrono::milliseconds m_journalInterval = 5ms;

    // The long stallTimeout keeps stall handling from firing while a node is down.
    FileTransferOptions options() const
    {
        FileTransferOptions o;
        o.answerTimeout = 2000ms;
        o.resumeAnswerTimeout = 2000ms;
        o.stallTimeout = std::chrono::minutes(10);
        o.proofInterval = 0ms;
        o.journalInterval = m_journalInterval;
        o.chunkSize = kChunk;
        // Chunks reach the disk as they are handled: a saved file is saved before the next message.
        o.writeBehindBytes = 0;
        return o;
    }

    QString saveFolder(const QString &id) const { return m_dir.filePath(QStringLiteral("save-") + id.left(1)); }

    // Creates a node and starts its first engine on first use. Later calls return the same node
    // even after its service was reset, so a restart needs an explicit start.
    Node &node(const QString &id)
    {
        auto &slot = m_nodes[id];
        if (!slot) {
            slot = std::make_unique<Node>();
            slot->id = id;
            const QString home = m_dir.filePath(QStringLiteral("home-") + id.left(1));
            slot->folders.downloadsPath = home + QStringLiteral("/Downloads");
            slot->folders.documentsPath = home + QStringLiteral("/Documents");
            slot->node = m_network.add(id, home + QStringLiteral("/data"));
            // The download folder setting is written before the first engine starts.
            runTask(slot->node.store->setSetting(QStringLiteral("download_path"), saveFolder(id)));
            start(*slot);
        }
        return *slot;
    }

    // A new engine on the node's store and link, as a restarted program makes it.
    void start(Node &n)
    {
        n.service = std::make_unique<FileTransferService>(*n.node.link, *n.node.store, n.folders, options());
        n.service->init();
        FileTransferService *service = n.service.get();
        // A connection without a context object ends when its sender is destroyed, so the raw
        // service pointer is never used after reset. Incoming requests are accepted automatically.
        QObject::connect(service, &FileTransferService::incomingRequestReceived,
                         [service](const TransferSessionPtr &s) { spawn(service->acceptIncoming(s->transferId)); });
        // The Node stays at one address inside its unique_ptr in m_nodes, so the pointer stays
        // valid across restarts.
        Node *p = &n;
        QObject::connect(service, &FileTransferService::incomingCompleted,
                         [p](const TransferSessionPtr &s) { p->completed.append(s); });
    }

    // The same "/data" folder under the node's home that was given to m_network.add.
    QString journalOf(const QString &id) const
    {
        return m_dir.filePath(QStringLiteral("home-") + id.left(1) + QStringLiteral("/data/")
                              + QString::fromLatin1(journal_format::kFileName));
    }

    void SetUp() override
    {
        // While m_deafB is set, messages to B are not recorded and the tap returns 0. Otherwise it
        // returns 1 after recording.
        m_network.tap = [this](const QString &, const QString &to, const boost::json::object &m) {
            if (to == B) {
                if (m_deafB)
                    return 0;
                // A message without a "type" is recorded under an empty string.
                m_toB.append({json::text(m, "type").value_or(QString()), m});
                if (m_onChunkToB && m_toB.last().first == "FILE_CHUNK")
                    m_onChunkToB();
            }
            return 1;
        };
    }

    // The tap is cleared before dispose so no callback reaches test state during shutdown. A node
    // whose engine was reset and never restarted is skipped.
    void TearDown() override
    {
        m_network.tap = nullptr;
        for (auto &[id, n] : m_nodes)
            if (n->service)
                runTask(n->service->dispose());
    }

    // fillRange writes whole 32-bit words, so the buffer is rounded up to a multiple of 4 (size
    // 101 gives 104) and trimmed back with left(size).
    TransferFilePtr makeFile(const QString &name, qint64 size)
    {
        const QString path = m_dir.filePath(QStringLiteral("src/") + name);
        QByteArray bytes((size + 3) / 4 * 4, Qt::Uninitialized);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
        writeFile(path, bytes.left(size));
        return std::make_shared<TransferFile>(uuid(), name, size, QStringLiteral("application/octet-stream"), path);
    }

    // The status the journal on disk holds for file `index` of the node's first transfer.
    std::optional<TransferStatus> journaledStatus(const QString &id, int index) const
    {
        // A zero interval and an empty provider: this reader only reads what is on disk.
        const auto entries = TransferJournal(QFileInfo(journalOf(id)).absolutePath(), 100, 0ms, {}).read();
        if (entries.isEmpty() || entries.first().files.size() <= index)
            return std::nullopt;
        return entries.first().files[index].meta.status;
    }

    int chunksToB() const
    {
        // Counts only chunks recorded since m_toB was last cleared.
        return int(std::count_if(m_toB.begin(), m_toB.end(), [](const auto &m) { return m.first == "FILE_CHUNK"; }));
    }

    // A sends a large file and a small one to B (the small one first when `smallFirst`); once
    // a quarter of the large one has reached B, `victim` dies: its engine is destroyed without
    // dispose and the link goes with it. Answers the sent files.
    QList<TransferFilePtr> killMidFile(const QString &victim, bool smallFirst)
    {
        node(A);
        node(B);
        m_network.join(A, B);
        QList<TransferFilePtr> files = {makeFile(QStringLiteral("big.bin"), kSize)};
        // The small file goes at index 0 when smallFirst, else at index 1 after the large one.
        files.insert(smallFirst ? 0 : 1, makeFile(QStringLiteral("small.txt"), 100));
        // The service and the list are passed as parameters, not captured. They are then copied
        // into the coroutine frame, which outlives the temporary lambda.
        spawn([](FileTransferService *service, QList<TransferFilePtr> f) -> QCoro::Task<void> {
            co_await service->sendFiles(B, f);
        }(node(A).service.get(), files));
        // A quarter of the large file, and the small one, when it came first, known to have
        // arrived (sender) or saved (receiver).
        const auto quarter = [&] {
            // B's session may not exist yet, and value(0) then gives null.
            const TransferSessionPtr received = node(B).service ? node(B).service->allSessions().value(0) : nullptr;
            const TransferFilePtr small = victim == A ? files[0] : received ? received->files[0] : nullptr;
            return chunksToB() >= 1 + 16 && (!smallFirst || (small && small->status == TransferStatus::completed));
        };
        if (victim == A) {
            // The link goes first here (the engine is not destroyed while a chunk is on its way),
            // and the sender dies once the journal has caught up with what the link had done.
            bool cutDone = false;
            m_onChunkToB = [&] {
                if (!cutDone && quarter()) {
                    cutDone = true;
                    // The cut is queued rather than made inside the tap, so the network is not
                    // changed while it is delivering this chunk.
                    QTimer::singleShot(0, [this] { m_network.cut(A, B); });
                }
            };
            const TransferSessionPtr sent = node(A).service->allSessions().value(0);
            // Waits until the sender has seen the cut and, with smallFirst, until its on-disk
            // journal shows the small file completed.
            EXPECT_TRUE(runUntil([&] {
                return sent->status == TransferStatus::reconnecting
                    && (!smallFirst || journaledStatus(A, 0) == TransferStatus::completed);
            }));
            m_onChunkToB = nullptr;
            node(A).service.reset();
        } else {
            // B turns deaf from the chunk that meets the threshold. Later messages are neither
            // recorded nor seen by B's engine.
            m_onChunkToB = [&] { m_deafB = m_deafB || quarter(); };
            EXPECT_TRUE(runUntil([&] { return m_deafB; }));
            m_onChunkToB = nullptr;
            node(B).service.reset();
            m_network.cut(A, B);
            // Cleared so that messages to B are recorded again after its restart.
            m_deafB = false;
        }
        // Lets events already queued run before the test goes on.
        runFor(20ms);
        return files;
    }
};

TEST_F(TransferRestartTest, ReceiverKilledMidFileAnswersFromItsPartFileAfterRestart)
{
    // The large file first: its ".part" file is in the journal before any file has ended.
    const QList<TransferFilePtr> files = killMidFile(B, false);
    const QStringList parts = partsUnder(saveFolder(B));
    ASSERT_EQ(parts.size(), 1);
    // What the writer had not written when the process died is not on disk: the replay counts
    // what is there, even mid-chunk.
    const qint64 onDisk = 10 * kChunk + 123;
    // The part must be longer than onDisk, so resize truncates rather than extends it.
    ASSERT_GT(QFileInfo(parts.first()).size(), onDisk);
    ASSERT_TRUE(QFile::resize(parts.first(), onDisk));
    // A ".part" file of a transfer the journal does not know goes at start-up.
    const QString orphan = saveFolder(B) + QLatin1Char('/') + TransferJournal::partName(uuid(), uuid());
    writeFile(orphan, "old");

    Node &b = node(B);
    start(b);
    EXPECT_FALSE(QFile::exists(orphan));
    ASSERT_EQ(b.service->allSessions().size(), 1);
    const TransferSessionPtr restored = b.service->allSessions().first();
    EXPECT_EQ(restored->status, TransferStatus::reconnecting);
    // 655,483 / 4,195,304, taken from the part file's length rather than from the journal.
    EXPECT_DOUBLE_EQ(restored->files[0]->progress, double(onDisk) / double(kSize));
    // The small file comes second, so none of it had been sent.
    EXPECT_EQ(restored->files[1]->status, TransferStatus::pending);

    m_toB.clear();
    m_network.join(A, B);
    ASSERT_TRUE(runUntil([&] { return b.completed.size() == 1; }, 20s));
    // The resume was answered from the disk: the first chunk sent again starts right there.
    const auto firstChunk = std::find_if(m_toB.begin(), m_toB.end(), [](const auto &m) { return m.first == "FILE_CHUNK"; });
    ASSERT_NE(firstChunk, m_toB.end());
    // The resumed stream begins at exactly 655,483.
    EXPECT_EQ(firstChunk->second.at("payload").at("offset").as_int64(), onDisk);
    EXPECT_EQ(sha256(saveFolder(B) + QStringLiteral("/big.bin")), sha256(*files[0]->localPath));
    EXPECT_EQ(sha256(saveFolder(B) + QStringLiteral("/small.txt")), sha256(*files[1]->localPath));
    EXPECT_TRUE(partsUnder(saveFolder(B)).isEmpty());
    // The sender's own record of the small file reaches completed too.
    EXPECT_TRUE(runUntil([&] { return files[1]->status == TransferStatus::completed; }));
    // Nothing is left unfinished on either side.
    EXPECT_TRUE(runUntil([&] { return !QFile::exists(journalOf(A)) && !QFile::exists(journalOf(B)); }));
}

TEST_F(TransferRestartTest, ReceiverKilledBeforeItsNextWholeJournalWriteStillKnowsTheSavedFile)
{
    // No whole write after the one at acceptance: only the line noted when the small file was saved.
    m_journalInterval = std::chrono::hours(1);
    const QList<TransferFilePtr> files = killMidFile(B, true);
    Node &b = node(B);
    start(b);
    const TransferSessionPtr restored = b.service->allSessions().value(0);
    ASSERT_TRUE(restored);
    // Known from the line noted when the small file was saved, because no whole write followed
    // acceptance.
    EXPECT_EQ(restored->files[0]->status, TransferStatus::completed);
    EXPECT_EQ(restored->files[1]->status, TransferStatus::transferring);

    m_network.join(A, B);
    ASSERT_TRUE(runUntil([&] { return b.completed.size() == 1; }, 20s));
    EXPECT_EQ(restored->status, TransferStatus::completed);
    EXPECT_EQ(sha256(saveFolder(B) + QStringLiteral("/small.txt")), sha256(*files[0]->localPath));
    EXPECT_EQ(sha256(saveFolder(B) + QStringLiteral("/big.bin")), sha256(*files[1]->localPath));
    // Hidden files count, so no part file and no extra copy is left beside the two saved files.
    EXPECT_EQ(QDir(saveFolder(B)).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

TEST_F(TransferRestartTest, SenderKilledMidFileResumesFromTheReceiversCountAfterRestart)
{
    const QList<TransferFilePtr> files = killMidFile(A, true);
    Node &a = node(A);
    start(a);
    ASSERT_EQ(a.service->allSessions().size(), 1);
    const TransferSessionPtr restored = a.service->allSessions().first();
    EXPECT_EQ(restored->status, TransferStatus::reconnecting);
    EXPECT_EQ(restored->files[0]->status, TransferStatus::completed);
    // B was never restarted, so its part file shows how much it held after the cut.
    const qint64 held = QFileInfo(partsUnder(saveFolder(B)).value(0)).size();
    ASSERT_GT(held, 0);

    m_toB.clear();
    m_network.join(A, B);
    ASSERT_TRUE(runUntil([&] { return node(B).completed.size() == 1; }, 20s));
    // Only the unfinished file was asked about, and it went on from where the receiver was.
    const auto request = std::find_if(m_toB.begin(), m_toB.end(), [](const auto &m) { return m.first == "FILE_RESUME_REQUEST"; });
    ASSERT_NE(request, m_toB.end());
    // Only the large file is asked about; the completed small one is left out.
    EXPECT_EQ(request->second.at("payload").at("fileIds").as_array().size(), 1u);
    const auto firstChunk = std::find_if(m_toB.begin(), m_toB.end(), [](const auto &m) { return m.first == "FILE_CHUNK"; });
    ASSERT_NE(firstChunk, m_toB.end());
    // The first resumed chunk does not start before what the receiver already held.
    EXPECT_GE(firstChunk->second.at("payload").at("offset").as_int64(), held);
    EXPECT_EQ(sha256(saveFolder(B) + QStringLiteral("/big.bin")), sha256(*files[1]->localPath));
    EXPECT_TRUE(partsUnder(saveFolder(B)).isEmpty());
    EXPECT_TRUE(runUntil([&] { return restored->status == TransferStatus::completed; }));
    EXPECT_TRUE(runUntil([&] { return !QFile::exists(journalOf(A)); }));
}

TEST_F(TransferRestartTest, SenderWhoseSourceVanishedEndsFailedAndTellsTheReceiver)
{
    const QList<TransferFilePtr> files = killMidFile(A, true);
    // The large file's source is removed between death and restart.
    ASSERT_TRUE(QFile::remove(*files[1]->localPath));
    Node &a = node(A);
    LogCapture log;
    start(a);
    const TransferSessionPtr restored = a.service->allSessions().value(0);
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->status, TransferStatus::error);
    EXPECT_EQ(restored->endReason, TransferEndReason::failed);
    EXPECT_TRUE(log.contains(QStringLiteral("送信元のファイルが見つからないため転送を再開できません: ")));

    m_network.join(A, B);
    // B's engine is the original one, still holding its half-received session.
    const TransferSessionPtr received = node(B).service->allSessions().value(0);
    ASSERT_TRUE(received);
    // The receiver ends in error and removes its part file once the sender reports the failure.
    EXPECT_TRUE(runUntil([&] { return received->status == TransferStatus::error && partsUnder(saveFolder(B)).isEmpty(); }));
    EXPECT_TRUE(runUntil([&] { return !QFile::exists(journalOf(A)) && !QFile::exists(journalOf(B)); }));
}

} // namespace
