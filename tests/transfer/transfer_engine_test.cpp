// The transfer engine between two (or three) complete peers: each test runs over in-memory
// links and over full stacks on loopback (store, identity, crypto, connection service,
// paired-device registry, transfer service).
#include "features/transfer/data/file_transfer_service.h"
#include "shared/services/json.h"
#include "shared/services/local_db_service.h"
#include "shared/services/wire_protocol.h"
#include "support/event_loop.h"
#include "support/fake_secret_store.h"
#include "support/fake_standard_folders.h"
#include "transfer/file_checks.h"
#include "transfer/tmpfs_mount.h"
#include "transfer/transfer_networks.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <tuple>

using namespace orvanta;
using namespace orvanta::test;
using namespace std::chrono_literals;
namespace bj = boost::json;

namespace {

const QString A = QStringLiteral("aaaaaaaa-0000-4000-8000-000000000001");
const QString B = QStringLiteral("bbbbbbbb-0000-4000-8000-000000000002");
const QString C = QStringLiteral("cccccccc-0000-4000-8000-000000000003");

QStringList filesUnder(const QString &root, const QString &pattern = QStringLiteral("*"))
{
    QStringList found;
    QDirIterator it(root, {pattern}, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(QDir(root).relativeFilePath(it.next()));
    found.sort();
    return found;
}

boost::json::object message(const char *type, boost::json::object payload)
{
    boost::json::object m;
    m["type"] = type;
    m["payload"] = std::move(payload);
    return m;
}

QString text(const boost::json::object &m, const char *key)
{
    return json::text(m.at("payload").as_object(), key).value_or(QString());
}

struct Peer {
    QString id;
    QString downloadPath; // the `download_path` setting
    FakeStandardFolders folders;
    NetworkNode node; // store and link, made by the network
    std::unique_ptr<FileTransferService> service;
    QList<TransferSessionPtr> requests;
    QList<TransferSessionPtr> completed;
    bool autoAccept = true;
};

class TransferEngineTest : public ::testing::TestWithParam<NetworkKind> {
protected:
    QTemporaryDir m_dir;
    std::unique_ptr<TransferNetwork> m_network = makeNetwork(GetParam());
    std::map<QString, std::unique_ptr<Peer>> m_peers;
    // Every message that reached its addressee, in order (from, to, message).
    std::vector<std::tuple<QString, QString, boost::json::object>> m_seen;
    // Says how often a message is delivered (0 drops it); none: once.
    std::function<int(const QString &, const QString &, const boost::json::object &)> m_tap;
    QList<TransferSessionPtr> m_resumed;

    static FileTransferOptions options()
    {
        FileTransferOptions o;
        // Short, yet long enough for a busy machine to hand a chunk on before the receiver
        // counts the sender as silent.
        o.answerTimeout = 1000ms;
        o.resumeAnswerTimeout = 1000ms;
        o.stallTimeout = 1000ms;
        // Every file's arrival is asked about at once, so tests see each file settle in turn.
        o.proofInterval = 0ms;
        return o;
    }

    static void setSaveFolder(Peer &p, const QString &path)
    {
        p.downloadPath = path;
        runTask(p.node.store->setSetting(QStringLiteral("download_path"), path));
    }

    Peer &peer(const QString &id, std::function<void(FileTransferOptions &)> adjust = {})
    {
        auto &slot = m_peers[id];
        if (!slot) {
            slot = std::make_unique<Peer>();
            slot->id = id;
            const QString home = m_dir.filePath(QStringLiteral("peer-") + id.left(1));
            slot->folders.downloadsPath = home + QStringLiteral("/Downloads");
            slot->folders.documentsPath = home + QStringLiteral("/Documents");
            slot->node = m_network->add(id, home + QStringLiteral("/data"));
            setSaveFolder(*slot, m_dir.filePath(QStringLiteral("save-") + id.left(1)));
            auto o = options();
            if (adjust)
                adjust(o);
            slot->service = std::make_unique<FileTransferService>(*slot->node.link, *slot->node.store, slot->folders, o);
            slot->service->init();
            Peer *p = slot.get();
            QObject::connect(p->service.get(), &FileTransferService::incomingRequestReceived,
                             [p](const TransferSessionPtr &s) {
                                 p->requests.append(s);
                                 if (p->autoAccept)
                                     spawn(p->service->acceptIncoming(s->transferId));
                             });
            QObject::connect(p->service.get(), &FileTransferService::incomingCompleted,
                             [p](const TransferSessionPtr &s) { p->completed.append(s); });
        }
        return *slot;
    }

    void join(const QString &a, const QString &b) { ASSERT_TRUE(m_network->join(a, b)); }
    void cut(const QString &a, const QString &b) { m_network->cut(a, b); }
    // Sends a message as `from` would (also to forge hostile input).
    void inject(const QString &from, const QString &to, const boost::json::object &m) { m_network->inject(from, to, m); }

    void SetUp() override
    {
        m_network->tap = [this](const QString &from, const QString &to, const boost::json::object &m) {
            const int copies = m_tap ? m_tap(from, to, m) : 1;
            if (copies > 0)
                m_seen.emplace_back(from, to, m);
            return copies;
        };
    }

    void TearDown() override
    {
        for (auto &[id, p] : m_peers)
            if (p->service) // none when the peer's set-up failed part-way
                runTask(p->service->dispose());
        m_network->tap = nullptr;
        m_network->sendTap = nullptr;
    }

    TransferFilePtr makeFile(const QString &name, qint64 size, std::optional<QString> relativePath = std::nullopt)
    {
        const QString path = m_dir.filePath(QStringLiteral("src/") + QUuid::createUuid().toString(QUuid::Id128) + QLatin1Char('/') + name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray bytes((size + 3) / 4 * 4, Qt::Uninitialized);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
        file.write(bytes.constData(), size);
        return std::make_shared<TransferFile>(QUuid::createUuid().toString(QUuid::WithoutBraces), name, size,
                                              QStringLiteral("application/octet-stream"), path, relativePath);
    }

    std::vector<boost::json::object> seen(const char *type, const QString &to = QString())
    {
        std::vector<boost::json::object> list;
        for (const auto &[from, dest, m] : m_seen)
            if (json::text(m, "type") == QLatin1String(type) && (to.isEmpty() || dest == to))
                list.push_back(m);
        return list;
    }

    bool send(const QString &from, const QString &to, QList<TransferFilePtr> files)
    {
        return runTask(peer(from).service->sendFiles(to, files), 20s);
    }

    // A joins B, whose stall timer does not fire within a test; m_resumed collects A's resumed
    // transfers that completed.
    void joinWithPatientReceiver()
    {
        peer(B, [](FileTransferOptions &o) { o.stallTimeout = std::chrono::minutes(10); });
        QObject::connect(peer(A).service.get(), &FileTransferService::resumedTransferCompleted,
                         [this](const TransferSessionPtr &s) { m_resumed.append(s); });
        join(A, B);
    }
};

} // namespace

TEST_P(TransferEngineTest, SeveralFilesWithSubfoldersArriveByteIdentical)
{
    peer(A);
    Peer &b = peer(B);
    join(A, B);
    const QList<TransferFilePtr> files = {
        makeFile(QStringLiteral("a.txt"), 10),
        makeFile(QStringLiteral("b.jpg"), 1048576, QStringLiteral("photos/2024/b.jpg")),
        makeFile(QStringLiteral("c.bin"), 1048577, QStringLiteral("photos/c.bin")),
        makeFile(QStringLiteral("empty.dat"), 0),
        makeFile(QStringLiteral("z.txt"), 2600000, QStringLiteral("docs/x/y/z.txt")),
        makeFile(QStringLiteral("a.txt"), 20), // same name again
    };
    QList<TransferSessionPtr> published;
    QObject::connect(peer(A).service.get(), &FileTransferService::sessionsChanged,
                     [&](const QList<TransferSessionPtr> &list) { published = list; });

    EXPECT_TRUE(send(A, B, files));
    ASSERT_TRUE(runUntil([&] { return b.completed.size() == 1; }));

    const QString save = b.downloadPath;
    const std::pair<QString, int> expected[] = {
        {QStringLiteral("a.txt"), 0},           {QStringLiteral("photos/2024/b.jpg"), 1},
        {QStringLiteral("photos/c.bin"), 2},    {QStringLiteral("empty.dat"), 3},
        {QStringLiteral("docs/x/y/z.txt"), 4}, {QStringLiteral("a(1).txt"), 5},
    };
    for (const auto &[relative, index] : expected) {
        SCOPED_TRACE(relative.toStdString());
        EXPECT_EQ(sha256(QDir(save).filePath(relative)), sha256(*files[index]->localPath));
        const auto &received = b.completed.first()->files[index];
        EXPECT_EQ(received->status, TransferStatus::completed);
        EXPECT_EQ(received->localPath, QDir(save).filePath(relative));
        EXPECT_EQ(files[index]->status, TransferStatus::completed);
        EXPECT_EQ(files[index]->progress, 1.0);
    }
    EXPECT_TRUE(filesUnder(save, QStringLiteral("*.part")).isEmpty());
    EXPECT_EQ(b.completed.first()->status, TransferStatus::completed);
    ASSERT_EQ(published.size(), 1);
    EXPECT_EQ(published.first()->status, TransferStatus::completed);

    // Chunking by position: exactly 1 MiB is one chunk; 1 MiB + 1 is two, the second of 1 byte.
    auto chunksOf = [&](const TransferFilePtr &file) {
        std::vector<std::pair<qint64, qsizetype>> list;
        for (const auto &m : seen("FILE_CHUNK"))
            if (text(m, "fileId") == file->fileId)
                list.emplace_back(m.at("payload").at("offset").as_int64(),
                                  QByteArray::fromBase64(text(m, "data").toLatin1()).size());
        return list;
    };
    EXPECT_EQ(chunksOf(files[1]), (std::vector<std::pair<qint64, qsizetype>>{{0, 1048576}}));
    EXPECT_EQ(chunksOf(files[2]), (std::vector<std::pair<qint64, qsizetype>>{{0, 1048576}, {1048576, 1}}));
    EXPECT_TRUE(chunksOf(files[3]).empty());

    // The request is the wire form: key order, meta records, total size.
    const auto request = seen("FILE_TRANSFER_REQUEST").at(0);
    const auto &payload = request.at("payload").as_object();
    EXPECT_EQ(payload.begin()->key(), "transferId");
    EXPECT_EQ(payload.at("files").as_array().size(), 6u);
    EXPECT_EQ(payload.at("totalSize").as_int64(), 10 + 1048576 + 1048577 + 0 + 2600000 + 20);
    EXPECT_EQ(json::serialize(payload.at("files").as_array().at(1)), json::serialize(files[1]->toMeta()));
}

TEST_P(TransferEngineTest, ExistingFilesAreNeverOverwritten)
{
    peer(A);
    Peer &b = peer(B);
    join(A, B);
    QDir().mkpath(b.downloadPath);
    for (const char *name : {"x.tar.gz", "README", ".profile", "a.txt", "a(1).txt"}) {
        QFile existing(QDir(b.downloadPath).filePath(QString::fromUtf8(name)));
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
        existing.write("keep");
    }
    const QList<TransferFilePtr> files = {makeFile(QStringLiteral("x.tar.gz"), 3), makeFile(QStringLiteral("README"), 4),
                                          makeFile(QStringLiteral(".profile"), 5), makeFile(QStringLiteral("a.txt"), 6)};
    EXPECT_TRUE(send(A, B, files));
    ASSERT_TRUE(runUntil([&] { return b.completed.size() == 1; }));
    const std::pair<const char *, int> saved[] = {{"x.tar(1).gz", 0}, {"README(1)", 1}, {".profile(1)", 2}, {"a(2).txt", 3}};
    for (const auto &[name, index] : saved) {
        SCOPED_TRACE(name);
        EXPECT_EQ(sha256(QDir(b.downloadPath).filePath(QString::fromUtf8(name))), sha256(*files[index]->localPath));
    }
    for (const char *name : {"x.tar.gz", "README", ".profile", "a.txt", "a(1).txt"}) {
        QFile existing(QDir(b.downloadPath).filePath(QString::fromUtf8(name)));
        ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
        EXPECT_EQ(existing.readAll(), "keep") << name;
    }
}

TEST_P(TransferEngineTest, RefusalEndsTheTransferOnBothSides)
{
    peer(A);
    Peer &b = peer(B);
    b.autoAccept = false;
    join(A, B);
    QObject::connect(b.service.get(), &FileTransferService::incomingRequestReceived,
                     [&](const TransferSessionPtr &s) { spawn(b.service->rejectIncoming(s->transferId)); });
    const auto files = QList<TransferFilePtr>{makeFile(QStringLiteral("x.bin"), 5000)};
    EXPECT_FALSE(send(A, B, files));
    EXPECT_EQ(peer(A).service->allSessions().first()->status, TransferStatus::rejected);
    ASSERT_EQ(seen("FILE_TRANSFER_REJECT").size(), 1u);
    EXPECT_EQ(text(seen("FILE_TRANSFER_REJECT").at(0), "reason"), "user_cancelled");
    EXPECT_TRUE(seen("FILE_CHUNK").empty());
    EXPECT_TRUE(b.service->allSessions().isEmpty());
    EXPECT_EQ(b.requests.first()->status, TransferStatus::rejected);
}

// Nobody answers the request: the sender stops waiting, says so with FILE_TRANSFER_ERROR and
// ends `rejected` for want of an answer (a refusal stays `refused`); the receiver's request ends
// `expired` and leaves the list, and an answer given afterwards starts nothing.
TEST_P(TransferEngineTest, UnansweredRequestExpiresOnBothSides)
{
    peer(A);
    Peer &b = peer(B);
    b.autoAccept = false;
    join(A, B);
    EXPECT_FALSE(send(A, B, {makeFile(QStringLiteral("x.bin"), 5000)}));
    const auto sent = peer(A).service->allSessions().first();
    EXPECT_EQ(sent->status, TransferStatus::rejected);
    EXPECT_EQ(sent->endReason, TransferEndReason::expired);
    ASSERT_EQ(b.requests.size(), 1);
    const auto request = b.requests.first();
    ASSERT_TRUE(runUntil([&] { return request->status != TransferStatus::pending; }));
    EXPECT_EQ(request->status, TransferStatus::rejected);
    EXPECT_EQ(request->endReason, TransferEndReason::expired);
    EXPECT_EQ(text(seen("FILE_TRANSFER_ERROR", B).at(0), "error"), "send_failed");
    EXPECT_TRUE(b.service->allSessions().isEmpty());

    runTask(b.service->acceptIncoming(request->transferId));
    EXPECT_TRUE(seen("FILE_TRANSFER_ACCEPT").empty());
    EXPECT_EQ(request->status, TransferStatus::rejected);
    EXPECT_TRUE(b.service->allSessions().isEmpty());
}

// A cancel before the answer: the sender's cancel ends its wait at once and closes the
// receiver's question (told from an expiry by how soon it came: the wire says the same); the
// receiver's cancel is its refusal.
TEST_P(TransferEngineTest, CancelWhileTheRequestWaits)
{
    Peer &a = peer(A);
    Peer &b = peer(B);
    b.autoAccept = false;
    join(A, B);
    for (const bool bySender : {true, false}) {
        SCOPED_TRACE(bySender ? "sender cancels" : "receiver cancels");
        m_seen.clear();
        b.requests.clear();
        const auto started = a.service->startSendingToMany({B}, {makeFile(QStringLiteral("w.bin"), 5000)});
        const QString id = started.at(0).second;
        ASSERT_TRUE(runUntil([&] { return b.requests.size() == 1; }));
        const auto sent = a.service->sessionById(id);
        const auto request = b.requests.first();
        runTask((bySender ? a : b).service->cancelTransfer(id));
        ASSERT_TRUE(runUntil([&] { return isFinished(sent->status) && isFinished(request->status); }));
        if (bySender) {
            EXPECT_EQ(sent->status, TransferStatus::error);
            EXPECT_EQ(sent->endReason, TransferEndReason::cancelledHere);
            EXPECT_EQ(request->endReason, TransferEndReason::cancelledByPeer);
        } else {
            EXPECT_EQ(sent->status, TransferStatus::rejected);
            EXPECT_EQ(sent->endReason, TransferEndReason::refused);
            EXPECT_EQ(request->endReason, TransferEndReason::refused);
        }
        EXPECT_EQ(request->status, TransferStatus::rejected);
        EXPECT_TRUE(b.service->allSessions().isEmpty());
        EXPECT_TRUE(seen("FILE_CHUNK").empty());
    }
}

// A cancel in the middle of a file, from either side, with the link up or while it is down
// (the other side then hears of it when the link is back: the sender's FILE_TRANSFER_ERROR is
// sent then, the receiver answers the resume request with FILE_TRANSFER_REJECT). The sender
// hands no chunk to its link once it knows of the cancel, both sides end `error` with the
// reason seen from each, and the receiver keeps no ".part" file.
TEST_P(TransferEngineTest, CancelMidFileStopsBothSides)
{
    struct Row {
        const char *name;
        bool bySender;
        bool whileAway;
    };
    const Row rows[] = {
        {"sender cancels", true, false},
        {"receiver cancels", false, false},
        {"sender cancels while the link is down", true, true},
        {"receiver cancels while the link is down", false, true},
    };
    Peer &a = peer(A, [](FileTransferOptions &o) { o.chunkSize = 65536; });
    Peer &b = peer(B, [](FileTransferOptions &o) { o.stallTimeout = std::chrono::minutes(10); });
    join(A, B);
    int round = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        m_seen.clear();
        setSaveFolder(b, m_dir.filePath(QStringLiteral("cancel-%1").arg(round++)));
        const QList<TransferFilePtr> files = {makeFile(QStringLiteral("big.bin"), 6 * 1048576),
                                              makeFile(QStringLiteral("next.bin"), 1000)};
        // What A hands to its link for this transfer, and the moment A knows of the cancel, in
        // order (messages of the rows before may still be on their way).
        QStringList events;
        m_network->sendTap = [&](const QString &from, const QString &, const boost::json::object &m) {
            if (from == A && text(m, "fileId") == files[0]->fileId)
                events.append(json::text(m, "type").value_or(QString()));
        };
        QString id;
        int chunks = 0;
        m_tap = [&](const QString &, const QString &to, const boost::json::object &m) {
            const QString type = json::text(m, "type").value_or(QString());
            if (to == A && type == QLatin1String("FILE_TRANSFER_REJECT") && !id.isEmpty() && text(m, "transferId") == id)
                events.append(QStringLiteral("known"));
            if (to == B && type == QLatin1String("FILE_CHUNK") && text(m, "fileId") == files[0]->fileId && ++chunks == 3) {
                id = text(m, "transferId");
                QTimer::singleShot(0, [&, row] {
                    if (row.whileAway)
                        cut(A, B);
                    if (row.bySender)
                        events.append(QStringLiteral("known"));
                    spawn((row.bySender ? a : b).service->cancelTransfer(id));
                });
            }
            return 1;
        };
        EXPECT_FALSE(send(A, B, files));
        ASSERT_FALSE(id.isEmpty());
        if (row.whileAway) {
            ASSERT_TRUE(runUntil([&] { return isFinished(b.service->sessionById(id)->status)
                                              || isFinished(a.service->sessionById(id)->status); }));
            join(A, B);
        }
        const auto sent = a.service->sessionById(id);
        const auto received = b.service->sessionById(id);
        ASSERT_TRUE(runUntil([&] {
            return sent->status == TransferStatus::error && received->status == TransferStatus::error
                && filesUnder(b.downloadPath).isEmpty();
        }));
        EXPECT_EQ(sent->endReason, row.bySender ? TransferEndReason::cancelledHere : TransferEndReason::cancelledByPeer);
        EXPECT_EQ(received->endReason, row.bySender ? TransferEndReason::cancelledByPeer : TransferEndReason::cancelledHere);
        if (row.bySender)
            EXPECT_EQ(text(seen("FILE_TRANSFER_ERROR", B).at(0), "error"), "send_failed");
        else
            EXPECT_EQ(text(seen("FILE_TRANSFER_REJECT", A).at(0), "reason"), "user_cancelled");
        const qsizetype known = events.indexOf(QStringLiteral("known"));
        ASSERT_GE(known, 0);
        EXPECT_EQ(events.mid(known).count(QStringLiteral("FILE_CHUNK")), 0) << events.mid(known).join(u' ').toStdString();
        EXPECT_EQ(files[1]->status, TransferStatus::pending);
        m_tap = nullptr;
        m_network->sendTap = nullptr;
    }
}

TEST_P(TransferEngineTest, OneSelectionToTwoPeersGetsDistinctIds)
{
    peer(A);
    peer(B);
    peer(C);
    join(A, B);
    join(A, C);
    const QList<TransferFilePtr> files = {makeFile(QStringLiteral("one.bin"), 1500000),
                                          makeFile(QStringLiteral("two.txt"), 7)};
    const auto answers = runTask(peer(A).service->sendFilesToMany({B, C}, files), 20s);
    ASSERT_EQ(answers.size(), 2);
    EXPECT_EQ(answers[0], std::make_pair(B, true));
    EXPECT_EQ(answers[1], std::make_pair(C, true));
    const auto toB = seen("FILE_TRANSFER_REQUEST", B).at(0);
    const auto toC = seen("FILE_TRANSFER_REQUEST", C).at(0);
    EXPECT_NE(text(toB, "transferId"), text(toC, "transferId"));
    QSet<QString> fileIds;
    for (const auto &request : {toB, toC})
        for (const auto &meta : request.at("payload").at("files").as_array())
            fileIds.insert(json::qstr(meta.at("fileId").as_string()));
    EXPECT_EQ(fileIds.size(), 4);
    for (const QString &id : {B, C}) {
        ASSERT_TRUE(runUntil([&] { return peer(id).completed.size() == 1; }));
        EXPECT_EQ(sha256(QDir(peer(id).downloadPath).filePath(QStringLiteral("one.bin"))), sha256(*files[0]->localPath));
    }
    // The caller's records were copied, not used.
    EXPECT_EQ(files[0]->status, TransferStatus::pending);
}

TEST_P(TransferEngineTest, ChunkPastTheDeclaredSizeAbortsOnlyThatFile)
{
    peer(A);
    Peer &b = peer(B);
    join(A, B);
    auto grown = makeFile(QStringLiteral("grown.bin"), 3000);
    grown->fileSize = 1000; // the file grew after it was chosen
    const QList<TransferFilePtr> files = {grown, makeFile(QStringLiteral("fine.bin"), 2000)};
    EXPECT_TRUE(send(A, B, files)); // the sender cannot know
    const auto session = b.requests.first();
    ASSERT_TRUE(runUntil([&] { return session->status == TransferStatus::error; }));
    EXPECT_EQ(session->files[0]->status, TransferStatus::error);
    EXPECT_EQ(session->files[1]->status, TransferStatus::completed);
    EXPECT_EQ(filesUnder(b.downloadPath), QStringList{QStringLiteral("fine.bin")});
    EXPECT_TRUE(b.completed.isEmpty());
}

// Many small files: the requests that prove files arrived are paced, not one per file, and the
// last one still goes out at once, so the transfer ends without waiting out the interval.
TEST_P(TransferEngineTest, ProofRequestsArePacedWhileFilesKeepComing)
{
    Peer &a = peer(A, [](FileTransferOptions &o) { o.proofInterval = std::chrono::hours(1); });
    Peer &b = peer(B);
    join(A, B);
    QList<TransferFilePtr> files;
    for (int i = 0; i < 40; ++i)
        files.append(makeFile(QStringLiteral("s%1.txt").arg(i), 3000 + i));
    EXPECT_TRUE(send(A, B, files));
    ASSERT_TRUE(runUntil([&] { return b.completed.size() == 1; }));
    const auto sent = a.service->allSessions().first();
    EXPECT_EQ(sent->status, TransferStatus::completed);
    for (const auto &file : files)
        EXPECT_EQ(file->status, TransferStatus::completed);
    // The first file's, then the loop's last wait (which does not wait for the interval).
    EXPECT_LE(seen("FILE_RESUME_REQUEST").size(), 2u);
    EXPECT_EQ(filesUnder(b.downloadPath, QStringLiteral("s*.txt")).size(), 40);
}

TEST_P(TransferEngineTest, RepeatedChunkIsIgnored)
{
    peer(A);
    Peer &b = peer(B);
    join(A, B);
    m_tap = [](const QString &, const QString &, const boost::json::object &m) {
        return json::text(m, "type") == QLatin1String("FILE_CHUNK") ? 2 : 1; // each chunk twice in a row
    };
    const QList<TransferFilePtr> files = {makeFile(QStringLiteral("r.bin"), 2500000)};
    EXPECT_TRUE(send(A, B, files));
    ASSERT_TRUE(runUntil([&] { return b.completed.size() == 1; }));
    EXPECT_EQ(sha256(QDir(b.downloadPath).filePath(QStringLiteral("r.bin"))), sha256(*files[0]->localPath));
    EXPECT_EQ(QFileInfo(QDir(b.downloadPath).filePath(QStringLiteral("r.bin"))).size(), 2500000);
}

TEST_P(TransferEngineTest, LinkCutInTheThirdOfFiveFilesResumesFromTheReceiversCount)
{
    Peer &a = peer(A);
    Peer &b = peer(B);
    join(A, B);
    // The third file is long enough that a sender writing ahead over a real link is still
    // inside it when the link goes.
    QList<TransferFilePtr> files;
    for (int i = 0; i < 5; ++i)
        files.append(makeFile(QStringLiteral("f%1.bin").arg(i), (i == 2 ? 24 : 1) * 1048576 + 17));
    // The cut comes once the second file is known to have arrived.
    int chunksOfThird = 0;
    bool cutDone = false;
    m_tap = [&](const QString &, const QString &, const boost::json::object &m) {
        if (!cutDone && json::text(m, "type") == QLatin1String("FILE_CHUNK") && text(m, "fileId") == files[2]->fileId
            && ++chunksOfThird >= 2 && files[1]->status == TransferStatus::completed) {
            cutDone = true;
            QTimer::singleShot(0, [&] { cut(A, B); });
        }
        return 1;
    };
    EXPECT_FALSE(send(A, B, files));
    const auto sent = a.service->allSessions().first();
    EXPECT_EQ(sent->status, TransferStatus::reconnecting);
    EXPECT_EQ(files[0]->status, TransferStatus::completed);
    EXPECT_EQ(files[1]->status, TransferStatus::completed);
    EXPECT_EQ(files[2]->status, TransferStatus::transferring);
    EXPECT_GT(files[2]->progress, 0.0);
    EXPECT_EQ(files[3]->status, TransferStatus::pending);
    // The receiver keeps the third file's ".part" file: an unbroken prefix of the chunks that
    // arrived before the cut (two, or a few more that were already on their way over a real
    // link). Its writer may still be putting the last of them on disk, so the prefix is read
    // from what the receiver tells the sender on resuming; the saved file shows it was right.
    ASSERT_EQ(filesUnder(b.downloadPath, QStringLiteral("*.part")).size(), 1);

    m_seen.clear();
    join(A, B);
    ASSERT_TRUE(runUntil([&] { return sent->status == TransferStatus::completed; }, 20s));
    ASSERT_TRUE(runUntil([&] { return b.completed.size() == 1; }));
    const auto request = seen("FILE_RESUME_REQUEST").at(0);
    QStringList asked;
    for (const auto &id : request.at("payload").at("fileIds").as_array())
        asked.append(json::qstr(id.as_string()));
    EXPECT_EQ(asked, (QStringList{files[2]->fileId, files[3]->fileId, files[4]->fileId}));
    const boost::json::object offsets = seen("FILE_RESUME_INFO").at(0).at("payload").at("offsets").as_object();
    const qint64 written = offsets.at(json::str(files[2]->fileId)).as_int64();
    EXPECT_GE(written, 2 * 1048576);
    EXPECT_LT(written, 24 * 1048576 + 17);
    EXPECT_EQ(written % 1048576, 0);
    EXPECT_EQ(offsets.at(json::str(files[3]->fileId)).as_int64(), 0);
    const auto firstChunk = seen("FILE_CHUNK").at(0);
    EXPECT_EQ(text(firstChunk, "fileId"), files[2]->fileId);
    EXPECT_EQ(firstChunk.at("payload").at("offset").as_int64(), written);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(sha256(QDir(b.downloadPath).filePath(QStringLiteral("f%1.bin").arg(i))), sha256(*files[i]->localPath)) << i;
    EXPECT_TRUE(filesUnder(b.downloadPath, QStringLiteral("*.part")).isEmpty());
}

// The link goes just after the sender handed over the end of a file (its completion, perhaps
// its last chunks too), and everything still on its way to the receiver is lost with it, as on a
// broken connection. The sender has no proof that the file arrived: it does not show it as sent,
// and after the reconnection it asks the receiver about it, whose count decides what is sent
// again. Every file ends saved once and byte-identical, both sessions end `completed`, and each
// side hears of the end once; a file whose arrival was proven is not sent again.
TEST_P(TransferEngineTest, LostEndOfASentFileIsSentAgainAfterTheCut)
{
    struct Row {
        const char *name;
        QList<qint64> sizes;
        int lostFile;   // the file whose end is lost
        int lostChunks; // how many of its last chunks go with its completion
    };
    const Row rows[] = {
        {"completion of the only file", {2 * 1048576 + 5}, 0, 0},
        {"last chunk and completion of the only file", {2 * 1048576 + 5}, 0, 1},
        {"last chunk and completion of the first of two", {2 * 1048576 + 5, 3 * 1048576}, 0, 1},
        {"last two chunks and completion of the second, after the first arrived", {1048576 + 3, 3 * 1048576 + 7}, 1, 2},
    };
    joinWithPatientReceiver();
    Peer &a = peer(A);
    Peer &b = peer(B);
    int round = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        setSaveFolder(b, m_dir.filePath(QStringLiteral("save-%1").arg(round)));
        QList<TransferFilePtr> files;
        QStringList names;
        for (int i = 0; i < row.sizes.size(); ++i) {
            files.append(makeFile(QStringLiteral("f%1.bin").arg(i), row.sizes[i]));
            names.append(files.last()->fileName);
        }
        const TransferFilePtr lost = files[row.lostFile];
        const qint64 firstLostOffset = ((lost->fileSize - 1) / 1048576 + 1 - row.lostChunks) * 1048576;
        bool losing = false;
        m_tap = [&](const QString &from, const QString &, const boost::json::object &m) {
            const QString type = json::text(m, "type").value_or(QString());
            if (from != A)
                return 1;
            if (!losing && text(m, "fileId") == lost->fileId
                && (type == QLatin1String("FILE_TRANSFER_COMPLETE")
                    || (type == QLatin1String("FILE_CHUNK") && m.at("payload").at("offset").as_int64() >= firstLostOffset)))
                losing = true;
            if (losing && type == QLatin1String("FILE_TRANSFER_COMPLETE") && text(m, "fileId") == lost->fileId)
                QTimer::singleShot(0, [&] { cut(A, B); });
            return losing ? 0 : 1;
        };
        EXPECT_FALSE(send(A, B, files));
        const auto sent = a.service->allSessions().last();
        ASSERT_EQ(sent->status, TransferStatus::reconnecting);
        EXPECT_EQ(lost->status, TransferStatus::transferring);
        ASSERT_EQ(b.requests.size(), round + 1);
        const auto received = b.requests.last();

        m_tap = nullptr;
        m_seen.clear();
        join(A, B);
        ASSERT_TRUE(runUntil([&] { return sent->status == TransferStatus::completed; }, 20s));
        ASSERT_TRUE(runUntil([&] { return received->status == TransferStatus::completed; }, 20s));
        EXPECT_EQ(m_resumed.size(), round + 1);
        EXPECT_EQ(b.completed.size(), round + 1);
        EXPECT_EQ(filesUnder(b.downloadPath), names); // each once, and no ".part" file
        for (const auto &file : files)
            EXPECT_EQ(sha256(QDir(b.downloadPath).filePath(file->fileName)), sha256(*file->localPath))
                << file->fileName.toStdString();
        for (int i = 0; i < row.lostFile; ++i)
            for (const auto &chunk : seen("FILE_CHUNK"))
                EXPECT_NE(text(chunk, "fileId"), files[i]->fileId);
        ++round;
    }
}

// The link drops and is back before the sender's next chunk: the chunks the old link still
// held are lost, so the sender resumes from the receiver's count instead of sending on.
TEST_P(TransferEngineTest, LinkThatBouncesBetweenTwoChunksResumes)
{
    if (GetParam() != NetworkKind::memory)
        GTEST_SKIP() << "a real link's loss is seen by the sending loop itself";
    joinWithPatientReceiver();
    Peer &a = peer(A);
    Peer &b = peer(B);
    const QList<TransferFilePtr> files = {makeFile(QStringLiteral("bounce.bin"), 6 * 1048576)};
    int chunks = 0;
    m_tap = [&](const QString &, const QString &, const boost::json::object &m) {
        if (json::text(m, "type") == QLatin1String("FILE_CHUNK") && ++chunks == 2)
            QTimer::singleShot(0, [&] {
                cut(A, B);
                join(A, B);
            });
        return 1;
    };
    runTask(a.service->sendFiles(B, files), 20s);
    const auto sent = a.service->allSessions().first();
    ASSERT_TRUE(runUntil([&] { return sent->status == TransferStatus::completed; }, 20s));
    ASSERT_TRUE(runUntil([&] { return b.requests.first()->status != TransferStatus::transferring; }, 20s));
    EXPECT_EQ(b.requests.first()->status, TransferStatus::completed);
    EXPECT_EQ(sha256(QDir(b.downloadPath).filePath(QStringLiteral("bounce.bin"))), sha256(*files[0]->localPath));
    EXPECT_FALSE(seen("FILE_RESUME_REQUEST").empty());
    EXPECT_EQ(m_resumed.size(), 1);
}

// Every byte of a file is out and the proof that it arrived is not back when the link comes
// back: replaced by a new one before the old was seen to go (a peer that restarted at once), or
// after a cut. The sender asks for resumption at once, not when its wait for the proof runs out
// (a minute here), and the transfer ends without the file being sent again.
TEST_P(TransferEngineTest, LinkBackWhileWaitingForTheProofResumesAtOnce)
{
    joinWithPatientReceiver();
    Peer &a = peer(A);
    Peer &b = peer(B);
    int round = 0;
    for (const bool replaced : {true, false}) {
        SCOPED_TRACE(replaced ? "link replaced" : "link cut and back");
        if (replaced && GetParam() != NetworkKind::memory)
            continue; // a real link is replaced only by a racing reconnection
        setSaveFolder(b, m_dir.filePath(QStringLiteral("proof-%1").arg(round++)));
        bool holding = true; // the requests for the proof are lost
        m_tap = [&](const QString &from, const QString &, const boost::json::object &m) {
            return holding && from == A && json::text(m, "type") == QLatin1String("FILE_RESUME_REQUEST") ? 0 : 1;
        };
        const QList<TransferFilePtr> files = {makeFile(QStringLiteral("p.bin"), 3 * 1048576)};
        const QString id = a.service->startSendingToMany({B}, files).at(0).second;
        const auto sent = a.service->sessionById(id);
        ASSERT_TRUE(runUntil([&] { return b.completed.size() == round; }));
        EXPECT_EQ(sent->status, TransferStatus::transferring);
        EXPECT_EQ(sent->files[0]->progress, 1.0); // every byte out

        holding = false;
        m_seen.clear();
        if (replaced)
            ASSERT_TRUE(m_network->replace(A, B));
        else {
            cut(A, B);
            join(A, B);
        }
        ASSERT_TRUE(runUntil([&] { return sent->status == TransferStatus::completed; }));
        EXPECT_FALSE(seen("FILE_RESUME_REQUEST", B).empty());
        EXPECT_TRUE(seen("FILE_CHUNK").empty());
        EXPECT_EQ(filesUnder(b.downloadPath), QStringList{QStringLiteral("p.bin")});
    }
}

// A resume request that gets no answer while the peer stays connected (the receiver no longer
// knows the transfer) ends the transfer `error`, resumeRefused, instead of `reconnecting` for ever.
TEST_P(TransferEngineTest, ResumeNobodyAnswersEndsTheTransfer)
{
    Peer &a = peer(A, [](FileTransferOptions &o) { o.resumeAnswerTimeout = 200ms; });
    peer(B, [](FileTransferOptions &o) { o.stallTimeout = std::chrono::minutes(10); });
    join(A, B);
    bool cutDone = false;
    m_tap = [&](const QString &, const QString &to, const boost::json::object &m) {
        const QString type = json::text(m, "type").value_or(QString());
        if (!cutDone && type == QLatin1String("FILE_CHUNK")) {
            cutDone = true;
            QTimer::singleShot(0, [&] { cut(A, B); });
        }
        return to == A && type == QLatin1String("FILE_RESUME_INFO") ? 0 : 1;
    };
    EXPECT_FALSE(send(A, B, {makeFile(QStringLiteral("r.bin"), 6 * 1048576)}));
    const auto sent = a.service->allSessions().first();
    ASSERT_EQ(sent->status, TransferStatus::reconnecting);
    m_seen.clear();
    join(A, B);
    ASSERT_TRUE(runUntil([&] { return sent->status != TransferStatus::reconnecting && sent->status != TransferStatus::transferring; }));
    EXPECT_EQ(sent->status, TransferStatus::error);
    EXPECT_EQ(sent->endReason, TransferEndReason::resumeRefused);
    EXPECT_EQ(seen("FILE_RESUME_REQUEST", B).size(), 1u);
}

TEST_P(TransferEngineTest, ReceiverStallsThenResumesIntoTheSamePartFile)
{
    Peer &a = peer(A);
    Peer &b = peer(B);
    join(A, B);
    const QList<TransferFilePtr> files = {makeFile(QStringLiteral("s.bin"), 24 * 1048576)};
    bool cutDone = false;
    m_tap = [&](const QString &, const QString &, const boost::json::object &m) {
        if (!cutDone && json::text(m, "type") == QLatin1String("FILE_CHUNK")) {
            cutDone = true;
            QTimer::singleShot(0, [&] { cut(A, B); });
        }
        return 1;
    };
    EXPECT_FALSE(send(A, B, files));
    const auto received = b.requests.first();
    ASSERT_TRUE(runUntil([&] { return received->status == TransferStatus::error; }));
    EXPECT_EQ(received->files[0]->status, TransferStatus::error);
    const QStringList parts = filesUnder(b.downloadPath, QStringLiteral("*.part"));
    ASSERT_EQ(parts.size(), 1);
    EXPECT_EQ(parts.first(), QStringLiteral(".%1_%2.part").arg(received->transferId, files[0]->fileId));
    const qint64 written = QFileInfo(QDir(b.downloadPath).filePath(parts.first())).size();
    EXPECT_GE(written, 1048576);
    EXPECT_LT(written, 24 * 1048576);

    m_seen.clear();
    join(A, B);
    ASSERT_TRUE(runUntil([&] { return b.completed.size() == 1; }, 20s));
    EXPECT_EQ(seen("FILE_CHUNK").at(0).at("payload").at("offset").as_int64(), written);
    EXPECT_EQ(received->status, TransferStatus::completed);
    // The sender counts the file as sent once the receiver's answer proves it got every byte.
    EXPECT_TRUE(runUntil([&] { return a.service->allSessions().first()->status == TransferStatus::completed; }));
    EXPECT_EQ(sha256(QDir(b.downloadPath).filePath(QStringLiteral("s.bin"))), sha256(*files[0]->localPath));
    EXPECT_TRUE(filesUnder(b.downloadPath, QStringLiteral("*.part")).isEmpty());
}

TEST_P(TransferEngineTest, FileWhoseStreamTheStallClosedIsStillSavedWhenComplete)
{
    // The sender hears nothing back, so it never learns that the file arrived.
    peer(A, [](FileTransferOptions &o) { o.deliveryProofTimeout = 100ms; });
    Peer &b = peer(B);
    join(A, B);
    std::optional<boost::json::object> heldBack;
    m_tap = [&](const QString &, const QString &, const boost::json::object &m) {
        const QString type = json::text(m, "type").value_or(QString());
        if (type == QLatin1String("FILE_RESUME_REQUEST"))
            return 0;
        if (!heldBack && type == QLatin1String("FILE_TRANSFER_COMPLETE")) {
            heldBack = m;
            return 0;
        }
        return 1;
    };
    const QList<TransferFilePtr> files = {makeFile(QStringLiteral("late.bin"), 1500000)};
    EXPECT_FALSE(send(A, B, files));
    const auto received = b.requests.first();
    ASSERT_TRUE(runUntil([&] { return received->status == TransferStatus::error; }));
    ASSERT_TRUE(heldBack);
    inject(A, B, *heldBack);
    ASSERT_TRUE(runUntil([&] { return b.completed.size() == 1; }));
    EXPECT_EQ(received->files[0]->status, TransferStatus::completed);
    EXPECT_EQ(sha256(QDir(b.downloadPath).filePath(QStringLiteral("late.bin"))), sha256(*files[0]->localPath));
}

// The second of two files cannot be read: the sender tells the receiver, which keeps and saves
// the first file, whose completion came before the error; the sender shows it as sent once the
// receiver's answer proves it arrived.
TEST_P(TransferEngineTest, FileSentBeforeTheSendersErrorIsStillSaved)
{
    Peer &a = peer(A);
    Peer &b = peer(B);
    join(A, B);
    const QList<TransferFilePtr> files = {makeFile(QStringLiteral("kept.bin"), 1500000),
                                          makeFile(QStringLiteral("gone.bin"), 10)};
    ASSERT_TRUE(QFile::remove(*files[1]->localPath));
    EXPECT_FALSE(send(A, B, files));
    EXPECT_EQ(a.service->allSessions().first()->status, TransferStatus::error);
    EXPECT_EQ(files[0]->status, TransferStatus::completed);
    EXPECT_EQ(files[1]->status, TransferStatus::error);
    const auto received = b.requests.first();
    ASSERT_TRUE(runUntil([&] {
        return received->files[0]->status != TransferStatus::transferring && received->files[0]->status != TransferStatus::pending;
    }));
    EXPECT_EQ(received->files[0]->status, TransferStatus::completed);
    EXPECT_EQ(received->files[1]->status, TransferStatus::error);
    EXPECT_EQ(received->status, TransferStatus::error);
    EXPECT_EQ(filesUnder(b.downloadPath), QStringList{QStringLiteral("kept.bin")});
    EXPECT_EQ(sha256(QDir(b.downloadPath).filePath(QStringLiteral("kept.bin"))), sha256(*files[0]->localPath));
}

TEST_P(TransferEngineTest, SendersErrorDiscardsThePartFilesAtOnce)
{
    peer(A);
    Peer &b = peer(B);
    join(A, B);
    const QList<TransferFilePtr> files = {makeFile(QStringLiteral("e.bin"), 3 * 1048576)};
    // Only the first chunk gets through; the rest of the file and its completion are lost.
    int chunks = 0;
    m_tap = [&](const QString &, const QString &, const boost::json::object &m) {
        const QString type = json::text(m, "type").value_or(QString());
        if (type == QLatin1String("FILE_TRANSFER_COMPLETE") || (type == QLatin1String("FILE_CHUNK") && ++chunks > 1))
            return 0;
        return 1;
    };
    EXPECT_TRUE(send(A, B, files));
    const auto received = b.requests.first();
    ASSERT_TRUE(runUntil([&] { return filesUnder(b.downloadPath, QStringLiteral("*.part")).size() == 1; }));
    boost::json::object payload;
    payload["transferId"] = json::str(received->transferId);
    payload["error"] = "send_failed";
    inject(A, B, message("FILE_TRANSFER_ERROR", payload));
    // (The stall timer keeps ".part" files: only the error's handling removes them.)
    ASSERT_TRUE(runUntil([&] { return filesUnder(b.downloadPath, QStringLiteral("*.part")).isEmpty(); }));
    EXPECT_EQ(received->status, TransferStatus::error);
    EXPECT_EQ(received->files[0]->status, TransferStatus::error);
}

TEST_P(TransferEngineTest, ChangingTheSaveFolderDoesNotLoseAFileBeingReceived)
{
    peer(A);
    Peer &b = peer(B);
    join(A, B);
    const QString first = b.downloadPath;
    const QString second = m_dir.filePath(QStringLiteral("elsewhere/new"));
    const QList<TransferFilePtr> files = {makeFile(QStringLiteral("long.bin"), 3 * 1048576),
                                          makeFile(QStringLiteral("next.txt"), 30)};
    bool changed = false;
    m_tap = [&](const QString &, const QString &, const boost::json::object &m) {
        if (!changed && json::text(m, "type") == QLatin1String("FILE_CHUNK")) {
            changed = true;
            QTimer::singleShot(0, [&] { setSaveFolder(b, second); });
        }
        return 1;
    };
    EXPECT_TRUE(send(A, B, files));
    ASSERT_TRUE(runUntil([&] { return b.completed.size() == 1; }));
    EXPECT_EQ(sha256(QDir(first).filePath(QStringLiteral("long.bin"))), sha256(*files[0]->localPath));
    EXPECT_EQ(sha256(QDir(second).filePath(QStringLiteral("next.txt"))), sha256(*files[1]->localPath));
}

TEST_P(TransferEngineTest, WindowsRulesMakePeerNamesStorable)
{
    peer(A);
    Peer &b = peer(B, [](FileTransferOptions &o) { o.windowsSafeNames = true; });
    join(A, B);
    const QList<TransferFilePtr> files = {
        makeFile(QStringLiteral("CON.txt"), 5),
        makeFile(QStringLiteral("x.bin"), 6, QStringLiteral("aux/sub. /x.bin")),
        makeFile(QStringLiteral("q.txt"), 7, QStringLiteral("lpt1/q.txt")),
    };
    files[1]->fileName = QStringLiteral("a<b>:c?.txt.");
    EXPECT_TRUE(send(A, B, files));
    ASSERT_TRUE(runUntil([&] { return b.completed.size() == 1; }));
    EXPECT_EQ(filesUnder(b.downloadPath),
              (QStringList{QStringLiteral("_CON.txt"), QStringLiteral("_aux/sub/a_b__c_.txt"), QStringLiteral("_lpt1/q.txt")}));
}

TEST_P(TransferEngineTest, OnlyTheTransfersPeerIsHeardAndNothingIsWrittenBeforeAcceptance)
{
    Peer &a = peer(A);
    Peer &b = peer(B);
    peer(C);
    b.autoAccept = false;
    join(A, B);
    join(A, C);
    join(B, C);
    const QList<TransferFilePtr> files = {makeFile(QStringLiteral("p.bin"), 100)};
    std::optional<bool> outcome;
    auto run = [](FileTransferService *s, QString to, QList<TransferFilePtr> f, std::optional<bool> *out) -> QCoro::Task<void> {
        auto sending = s->sendFiles(to, f);
        *out = co_await sending;
    };
    run(a.service.get(), B, files, &outcome);
    ASSERT_TRUE(runUntil([&] { return b.requests.size() == 1; }));
    const QString transferId = b.requests.first()->transferId;
    boost::json::object idOnly;
    idOnly["transferId"] = json::str(transferId);
    // An acceptance from a third device does not start the transfer.
    inject(C, A, message("FILE_TRANSFER_ACCEPT", idOnly));
    // Chunks and completions before the user's answer, or from another device, write nothing.
    boost::json::object chunk = idOnly;
    chunk["fileId"] = json::str(files[0]->fileId);
    chunk["offset"] = 0;
    chunk["data"] = "aGVsbG8=";
    inject(A, B, message("FILE_CHUNK", chunk));
    inject(A, B, message("FILE_TRANSFER_COMPLETE", idOnly));
    runFor(100ms);
    EXPECT_FALSE(outcome);
    EXPECT_EQ(seen("FILE_CHUNK", B).size(), 1u); // the forged one: the sender still waits for the answer
    runTask(b.service->acceptIncoming(transferId));
    inject(C, B, message("FILE_CHUNK", chunk));
    boost::json::object error = idOnly;
    error["error"] = "send_failed";
    inject(C, B, message("FILE_TRANSFER_ERROR", error));
    ASSERT_TRUE(runUntil([&] { return outcome.has_value(); }));
    EXPECT_TRUE(*outcome);
    ASSERT_TRUE(runUntil([&] { return b.completed.size() == 1; }));
    EXPECT_EQ(sha256(QDir(b.downloadPath).filePath(QStringLiteral("p.bin"))), sha256(*files[0]->localPath));
}

TEST_P(TransferEngineTest, MalformedRequestsMakeNoSession)
{
    Peer &b = peer(B);
    peer(A);
    join(A, B);
    const char *rows[] = {
        R"({"type":"FILE_TRANSFER_REQUEST","payload":{"files":[]}})",
        R"({"type":"FILE_TRANSFER_REQUEST","payload":{"transferId":5,"files":[]}})",
        R"({"type":"FILE_TRANSFER_REQUEST","payload":{"transferId":"t","files":{}}})",
        R"({"type":"FILE_TRANSFER_REQUEST","payload":{"transferId":"t","files":[{"fileId":"f","fileName":"a","fileSize":"1"}]}})",
        R"({"type":"FILE_TRANSFER_REQUEST","payload":{"transferId":"t","files":[{"fileId":"f","fileName":"a","fileSize":1},7]}})",
        R"({"type":"FILE_TRANSFER_REQUEST","payload":{"transferId":"t","files":[{"fileId":"f","fileName":"a","fileSize":1},{"fileId":"f","fileName":"b","fileSize":1}]}})",
        R"({"type":"FILE_TRANSFER_REQUEST","payload":"nope"})",
        R"({"type":"FILE_TRANSFER_REQUEST","payload":{"transferId":"t","files":[{"fileId":"f","fileName":"a","fileSize":-1}]}})",
        R"({"type":"FILE_TRANSFER_REQUEST","payload":{"transferId":"t","files":[{"fileId":"f","fileName":"a","fileSize":1.5}]}})",
    };
    for (const char *row : rows)
        inject(A, B, *json::parseObject(QByteArray(row)));
    // Bounds: files per request, id, name and path lengths.
    const auto request = [](qsizetype files, qsizetype idBytes, qsizetype nameBytes, qsizetype pathBytes) {
        bj::array list;
        for (qsizetype i = 0; i < files; ++i)
            list.push_back(bj::object{{"fileId", std::to_string(i)},
                                      {"fileName", std::string(size_t(nameBytes), 'n')},
                                      {"fileSize", 1},
                                      {"relativePath", std::string(size_t(pathBytes), 'p')}});
        return bj::object{{"type", "FILE_TRANSFER_REQUEST"},
                          {"payload", bj::object{{"transferId", std::string(size_t(idBytes), 't')}, {"files", list}}}};
    };
    inject(A, B, request(wire::kMaxFilesPerRequest + 1, 8, 8, 8));
    inject(A, B, request(1, wire::kMaxIdBytes + 1, 8, 8));
    inject(A, B, request(1, 8, wire::kMaxFileNameBytes + 1, 8));
    inject(A, B, request(1, 8, 8, wire::kMaxRelativePathBytes + 1));
    runFor(50ms);
    EXPECT_TRUE(b.requests.isEmpty());
    EXPECT_TRUE(b.service->allSessions().isEmpty());
    // Requests at every bound still make their sessions.
    b.autoAccept = false;
    inject(A, B, request(wire::kMaxFilesPerRequest, 8, 8, 8));
    inject(A, B, request(1, wire::kMaxIdBytes, wire::kMaxFileNameBytes, wire::kMaxRelativePathBytes));
    ASSERT_TRUE(runUntil([&] { return b.requests.size() == 2; }));
    EXPECT_EQ(b.requests[0]->files.size(), wire::kMaxFilesPerRequest);
}

// A peer that keeps asking: a few requests wait for the user's answer, every further one is
// refused at once with FILE_TRANSFER_REJECT; an answered one makes room again.
TEST_P(TransferEngineTest, RequestsBeyondTheQueueAreRejectedAtOnce)
{
    Peer &b = peer(B);
    b.autoAccept = false;
    peer(A);
    join(A, B);
    const auto request = [](int n) {
        bj::array files{bj::object{{"fileId", "f"}, {"fileName", "a.txt"}, {"fileSize", 1}}};
        return bj::object{{"type", "FILE_TRANSFER_REQUEST"},
                          {"payload", bj::object{{"transferId", "t" + std::to_string(n)}, {"files", files}}}};
    };
    const int queue = wire::kMaxPendingRequestsPerPeer;
    for (int n = 0; n < queue + 3; ++n)
        inject(A, B, request(n));
    ASSERT_TRUE(runUntil([&] { return seen("FILE_TRANSFER_REJECT", A).size() == 3; }));
    EXPECT_EQ(b.requests.size(), queue);
    EXPECT_EQ(text(seen("FILE_TRANSFER_REJECT", A)[0], "transferId"), QStringLiteral("t%1").arg(queue));
    runTask(b.service->rejectIncoming(QStringLiteral("t0")));
    inject(A, B, request(99));
    ASSERT_TRUE(runUntil([&] { return b.requests.size() == queue + 1; }));
    EXPECT_EQ(seen("FILE_TRANSFER_REJECT", A).size(), 4u); // the user's answer to t0
}

// Hostile names and ids from a peer: every byte lands inside the save folder or nowhere.
// Requests whose sender's link goes before the user answered are withdrawn: they end refused
// and leave the list (which closes their prompt), the sender gives up on them at once, an
// answer given afterwards sends nothing, and they no longer count against the peer's queue.
TEST_P(TransferEngineTest, RequestsWhoseSenderLeavesAreWithdrawn)
{
    // Only the lost link can end the senders' wait within the test.
    Peer &a = peer(A, [](FileTransferOptions &o) { o.answerTimeout = std::chrono::minutes(10); });
    Peer &b = peer(B);
    b.autoAccept = false;
    join(A, B);
    const int queue = wire::kMaxPendingRequestsPerPeer;
    std::vector<std::optional<bool>> answers(size_t(queue) + 1);
    const auto offer = [&](size_t n) {
        spawn([](FileTransferService *service, QList<TransferFilePtr> files, std::optional<bool> *out) -> QCoro::Task<void> {
            *out = co_await service->sendFiles(B, files);
        }(a.service.get(), {makeFile(QStringLiteral("w%1.txt").arg(n), 10)}, &answers[n]));
    };
    for (size_t n = 0; n < size_t(queue); ++n)
        offer(n);
    ASSERT_TRUE(runUntil([&] { return b.requests.size() == queue; }));

    cut(A, B);
    ASSERT_TRUE(runUntil([&] { return std::all_of(answers.begin(), answers.end() - 1, [](const auto &x) { return x.has_value(); }); }));
    for (size_t n = 0; n < size_t(queue); ++n)
        EXPECT_FALSE(*answers[n]) << n;
    for (const auto &session : a.service->allSessions())
        EXPECT_EQ(session->status, TransferStatus::rejected);
    for (const auto &request : std::as_const(b.requests))
        EXPECT_EQ(request->status, TransferStatus::rejected);
    EXPECT_TRUE(b.service->allSessions().isEmpty());

    join(A, B);
    m_seen.clear();
    runTask(b.service->acceptIncoming(b.requests.first()->transferId));
    offer(size_t(queue));
    ASSERT_TRUE(runUntil([&] { return b.requests.size() == queue + 1; }));
    EXPECT_EQ(b.requests.last()->status, TransferStatus::pending);
    EXPECT_TRUE(seen("FILE_TRANSFER_ACCEPT").empty());
    EXPECT_TRUE(seen("FILE_TRANSFER_REJECT").empty());
    EXPECT_EQ(b.service->allSessions().size(), 1);
    runTask(b.service->rejectIncoming(b.requests.last()->transferId));
    ASSERT_TRUE(runUntil([&] { return answers.back().has_value(); }));
}

TEST_P(TransferEngineTest, HostileNamesAndIdsNeverWriteOutsideTheSaveFolder)
{
    Peer &b = peer(B);
    peer(A);
    join(A, B);
    const QString save = b.downloadPath;
    QDir().mkpath(save);
    const QString longId(300, QLatin1Char('x'));
    struct Row {
        QString transferId;
        QString fileId;
        QString fileName;
        std::optional<QString> relativePath;
        const char *savedAs; // relative to the save folder; null: the file fails
    };
    const Row rows[] = {
        {QStringLiteral("t01"), QStringLiteral("f"), QStringLiteral("../../evil1.txt"), std::nullopt, "evil1.txt"},
        {QStringLiteral("t02"), QStringLiteral("f"), QStringLiteral("/etc/evil2"), std::nullopt, "evil2"},
        {QStringLiteral("t03"), QStringLiteral("f"), QStringLiteral("..\\..\\evil3.txt"), std::nullopt, "evil3.txt"},
        {QStringLiteral("t04"), QStringLiteral("f"), QStringLiteral(".."), std::nullopt, "file"},
        {QStringLiteral("t05"), QStringLiteral("f"), QStringLiteral("r5"), QStringLiteral("../../out/r5"), "r5"},
        {QStringLiteral("t06"), QStringLiteral("f"), QStringLiteral("r6"), QStringLiteral("/tmp/r6"), "r6"},
        {QStringLiteral("t07"), QStringLiteral("f"), QStringLiteral("r7"), QStringLiteral("a/../../r7"), "r7"},
        {QStringLiteral("t08"), QStringLiteral("f"), QStringLiteral("r8"), QStringLiteral("..\\..\\..\\r8"), "r8"},
        {QStringLiteral("t09"), QStringLiteral("f"), QStringLiteral("r9"), QStringLiteral("C:/Windows/r9"), "r9"},
        {QStringLiteral("t10"), QStringLiteral("f"), QStringLiteral("r10"), QStringLiteral("in/./side/../r10"), "in/r10"},
        {QStringLiteral("../../t11"), QStringLiteral("f"), QStringLiteral("n11"), std::nullopt, nullptr},
        {QStringLiteral("..\\..\\t12"), QStringLiteral("f"), QStringLiteral("n12"), std::nullopt, nullptr},
        {QStringLiteral("t13"), QStringLiteral("../../f"), QStringLiteral("n13"), std::nullopt, nullptr},
        {QStringLiteral("t14"), QStringLiteral("a/b"), QStringLiteral("n14"), std::nullopt, nullptr},
        {longId, QStringLiteral("f"), QStringLiteral("n15"), std::nullopt, nullptr},
        {QStringLiteral("t16"), QString::fromUtf8("x\0y", 3), QStringLiteral("n16"), std::nullopt, nullptr},
        {QStringLiteral("t17"), QStringLiteral("f"), QString::fromUtf8("a\0b.txt", 7), std::nullopt, "ab.txt"}, // control characters go
        {QStringLiteral("/t18"), QStringLiteral("f"), QStringLiteral("n18"), std::nullopt, nullptr},
    };
    for (const auto &row : rows) {
        TransferFile file(row.fileId, row.fileName, 5, QStringLiteral("text/plain"), std::nullopt, row.relativePath);
        boost::json::object request;
        request["transferId"] = json::str(row.transferId);
        request["files"] = boost::json::array{file.toMeta()};
        inject(A, B, message("FILE_TRANSFER_REQUEST", request));
        boost::json::object chunk;
        chunk["transferId"] = json::str(row.transferId);
        chunk["fileId"] = json::str(row.fileId);
        chunk["offset"] = 0;
        chunk["data"] = "aGVsbG8="; // "hello"
        inject(A, B, message("FILE_CHUNK", chunk));
        boost::json::object done;
        done["transferId"] = json::str(row.transferId);
        done["fileId"] = json::str(row.fileId);
        inject(A, B, message("FILE_TRANSFER_COMPLETE", done));
    }
    // A transfer id over the bound makes no session at all.
    const auto refused = [](const Row &row) { return row.transferId.toUtf8().size() > wire::kMaxIdBytes; };
    const auto expectedSessions = std::count_if(std::begin(rows), std::end(rows), [&](const Row &r) { return !refused(r); });
    ASSERT_TRUE(runUntil([&] { return b.requests.size() == qsizetype(expectedSessions); }));
    // The requests were accepted on arrival (auto-accept runs before the chunk is read).
    ASSERT_TRUE(runUntil([&] {
        for (const auto &s : b.requests)
            if (s->status != TransferStatus::completed && s->status != TransferStatus::error)
                return false;
        return true;
    }));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const auto &row = rows[i];
        SCOPED_TRACE(row.transferId.left(20).toStdString() + " " + row.fileId.toStdString());
        const auto received = b.service->sessionById(row.transferId);
        if (refused(row)) {
            EXPECT_FALSE(received);
            continue;
        }
        ASSERT_TRUE(received);
        const auto &file = received->files.first();
        if (row.savedAs) {
            EXPECT_EQ(file->status, TransferStatus::completed);
            EXPECT_EQ(file->localPath, QDir(save).filePath(QString::fromUtf8(row.savedAs)));
        } else {
            EXPECT_EQ(file->status, TransferStatus::error);
            EXPECT_FALSE(file->localPath);
        }
    }
    // Nothing anywhere but inside the save folder (the sources live under src/, the stores in data/).
    for (const QString &path : filesUnder(m_dir.path())) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_TRUE(path.startsWith(QDir(m_dir.path()).relativeFilePath(save) + QLatin1Char('/'))
                    || path.startsWith(QStringLiteral("src/")) || path.contains(QStringLiteral("/data/")));
    }
    EXPECT_TRUE(filesUnder(save, QStringLiteral("*.part")).isEmpty());
}

TEST_P(TransferEngineTest, SaveDirFollowsTheSettingAndFallsBack)
{
    Peer &b = peer(B);
    const QString missing = m_dir.filePath(QStringLiteral("not/yet/there"));
    setSaveFolder(b, missing);
    EXPECT_EQ(runTask(b.service->saveDir()), missing);
    EXPECT_TRUE(QFileInfo(missing).isDir()); // made on use
    setSaveFolder(b, QString());
    EXPECT_EQ(runTask(b.service->saveDir()), b.folders.downloadsPath);
    b.folders.downloadsPath.clear(); // the platform has no download folder
    EXPECT_EQ(runTask(b.service->saveDir()), b.folders.documentsPath);
}

// A transfer B accepted from A, made by hand so that its ids are known: one file "f" of 5
// bytes in transfer "t-known".
class ForgedTransferTest : public TransferEngineTest {
protected:
    void SetUp() override
    {
        TransferEngineTest::SetUp();
        peer(A);
        peer(B, [](FileTransferOptions &o) { o.stallTimeout = std::chrono::minutes(10); });
        join(A, B);
        TransferFile file(QStringLiteral("f"), QStringLiteral("hello.txt"), 5, QStringLiteral("text/plain"));
        boost::json::object request;
        request["transferId"] = "t-known";
        request["files"] = boost::json::array{file.toMeta()};
        inject(A, B, message("FILE_TRANSFER_REQUEST", request));
        ASSERT_TRUE(runUntil([&] { return !seen("FILE_TRANSFER_ACCEPT").empty(); }));
    }

    void injectText(const QString &to, const char *json) { inject(to == B ? A : B, to, *json::parseObject(QByteArray(json))); }
    void chunk(qint64 offset, const char *base64)
    {
        boost::json::object payload;
        payload["transferId"] = "t-known";
        payload["fileId"] = "f";
        payload["offset"] = offset;
        payload["data"] = base64;
        inject(A, B, message("FILE_CHUNK", payload));
    }
    // B's count for the file, as it answers a resume request.
    qint64 receivedCount()
    {
        const size_t before = seen("FILE_RESUME_INFO").size();
        injectText(B, R"({"type":"FILE_RESUME_REQUEST","payload":{"transferId":"t-known","fileIds":["f"]}})");
        if (!runUntil([&] { return seen("FILE_RESUME_INFO").size() > before; }))
            return -1;
        return seen("FILE_RESUME_INFO").back().at("payload").at("offsets").at("f").as_int64();
    }
    void complete() { injectText(B, R"({"type":"FILE_TRANSFER_COMPLETE","payload":{"transferId":"t-known","fileId":"f"}})"); }
    TransferSessionPtr received() { return peer(B).service->sessionById(QStringLiteral("t-known")); }
};

// Each row is dropped before it changes anything: no ".part" file, no answer, the count stays
// 0; afterwards the transfer still completes from offset 0.
TEST_P(ForgedTransferTest, MalformedChunkAndResumePayloadsAreDropped)
{
    const char *rows[] = {
        R"({"type":"FILE_CHUNK","payload":"nope"})",
        R"({"type":"FILE_CHUNK","payload":{"fileId":"f","offset":0,"data":"aGVsbG8="}})",
        R"({"type":"FILE_CHUNK","payload":{"transferId":7,"fileId":"f","offset":0,"data":"aGVsbG8="}})",
        R"({"type":"FILE_CHUNK","payload":{"transferId":"t-known","offset":0,"data":"aGVsbG8="}})",
        R"({"type":"FILE_CHUNK","payload":{"transferId":"t-known","fileId":["f"],"offset":0,"data":"aGVsbG8="}})",
        R"({"type":"FILE_CHUNK","payload":{"transferId":"t-known","fileId":"f","data":"aGVsbG8="}})",
        R"({"type":"FILE_CHUNK","payload":{"transferId":"t-known","fileId":"f","offset":"0","data":"aGVsbG8="}})",
        R"({"type":"FILE_CHUNK","payload":{"transferId":"t-known","fileId":"f","offset":0.0,"data":"aGVsbG8="}})",
        R"({"type":"FILE_CHUNK","payload":{"transferId":"t-known","fileId":"f","offset":0}})",
        R"({"type":"FILE_CHUNK","payload":{"transferId":"t-known","fileId":"f","offset":0,"data":5}})",
        R"({"type":"FILE_CHUNK","payload":{"transferId":"t-known","fileId":"f","offset":0,"data":"aGVsbG8"}})",
        R"({"type":"FILE_CHUNK","payload":{"transferId":"t-known","fileId":"f","offset":0,"data":"aGVs bG8="}})",
        R"({"type":"FILE_CHUNK","payload":{"transferId":"t-known","fileId":"f","offset":0,"data":"aGVsbG9="}})",
        R"({"type":"FILE_CHUNK","payload":{"transferId":"t-known","fileId":"f","offset":0,"data":"aGVsbG8=\n"}})",
        R"({"type":"FILE_CHUNK","payload":{"transferId":"t-known","fileId":"other","offset":0,"data":"aGVsbG8="}})",
        R"({"type":"FILE_CHUNK","payload":{"transferId":"t-unknown","fileId":"f","offset":0,"data":"aGVsbG8="}})",
        R"({"type":"FILE_RESUME_REQUEST","payload":[]})",
        R"({"type":"FILE_RESUME_REQUEST","payload":{"fileIds":["f"]}})",
        R"({"type":"FILE_RESUME_REQUEST","payload":{"transferId":"t-known"}})",
        R"({"type":"FILE_RESUME_REQUEST","payload":{"transferId":"t-known","fileIds":"f"}})",
        R"({"type":"FILE_RESUME_REQUEST","payload":{"transferId":"t-known","fileIds":{"f":0}}})",
        R"({"type":"FILE_RESUME_REQUEST","payload":{"transferId":"t-known","fileIds":["f",3]}})",
        R"({"type":"FILE_RESUME_REQUEST","payload":{"transferId":"t-unknown","fileIds":["f"]}})",
    };
    for (const char *row : rows)
        injectText(B, row);
    // The link keeps order: whatever the rows did has happened once this answer is here.
    EXPECT_EQ(receivedCount(), 0);
    EXPECT_EQ(seen("FILE_RESUME_INFO").size(), 1u);
    EXPECT_TRUE(filesUnder(peer(B).downloadPath).isEmpty());
    EXPECT_EQ(received()->files.first()->status, TransferStatus::pending);

    chunk(0, "aGVsbG8=");
    complete();
    ASSERT_TRUE(runUntil([&] { return peer(B).completed.size() == 1; }));
    QFile saved(QDir(peer(B).downloadPath).filePath(QStringLiteral("hello.txt")));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), "hello");
}

// A chunk that skips ahead of what was written is ignored; the count stays, and the chunk that
// follows on from it is taken.
TEST_P(ForgedTransferTest, ChunkWhoseOffsetJumpsIsIgnored)
{
    chunk(0, "aGVs");  // "hel"
    chunk(4, "bw==");  // "o", one byte too far
    chunk(1, "ZWxs");  // "ell", behind
    EXPECT_EQ(receivedCount(), 3);
    chunk(3, "bG8=");  // "lo"
    complete();
    ASSERT_TRUE(runUntil([&] { return peer(B).completed.size() == 1; }));
    QFile saved(QDir(peer(B).downloadPath).filePath(QStringLiteral("hello.txt")));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), "hello");
}

// A file that a resume request lists while every byte of it is written lacks only its
// completion: it is saved at once. A completion that comes after it (the sender repeats it)
// finds it saved and changes nothing; the saved file is still counted whole.
TEST_P(ForgedTransferTest, ListedFileWithEveryByteIsSavedOnTheResumeRequest)
{
    chunk(0, "aGVsbG8=");
    EXPECT_EQ(receivedCount(), 5);
    ASSERT_TRUE(runUntil([&] { return peer(B).completed.size() == 1; }));
    complete();
    EXPECT_EQ(receivedCount(), 5);
    EXPECT_EQ(received()->status, TransferStatus::completed);
    EXPECT_EQ(received()->files.first()->status, TransferStatus::completed);
    EXPECT_EQ(peer(B).completed.size(), 1);
    EXPECT_EQ(filesUnder(peer(B).downloadPath), QStringList{QStringLiteral("hello.txt")});
}

INSTANTIATE_TEST_SUITE_P(Links, ForgedTransferTest, ::testing::ValuesIn(networkKinds()),
                         [](const auto &info) { return networkName(info.param); });

// The disk under one received file fails (its ".part" file is a link to /dev/full): that file
// ends `error` and its ".part" file is gone, the other files are saved, and the link carries
// the next transfer. B writes behind a queue, C writes at once.
TEST_P(TransferEngineTest, ReceiveSideDiskFailureFailsOnlyThatFile)
{
    if (!QFile::exists(QStringLiteral("/dev/full")))
        GTEST_SKIP() << "needs /dev/full";
    peer(A);
    peer(B, [](FileTransferOptions &o) { o.writeBehindBytes = 8 * 1048576; });
    peer(C, [](FileTransferOptions &o) { o.writeBehindBytes = 0; });
    join(A, B);
    join(A, C);
    for (const QString &to : {B, C}) {
        Peer &r = peer(to);
        SCOPED_TRACE(to.toStdString());
        QDir().mkpath(r.downloadPath);
        const QList<TransferFilePtr> files = {makeFile(QStringLiteral("one.bin"), 1500000),
                                              makeFile(QStringLiteral("two.bin"), 2500000),
                                              makeFile(QStringLiteral("three.bin"), 700)};
        m_tap = [&](const QString &, const QString &, const boost::json::object &m) {
            if (json::text(m, "type") == QLatin1String("FILE_TRANSFER_REQUEST")) {
                const QString part = QStringLiteral(".%1_%2.part").arg(text(m, "transferId"), files[1]->fileId);
                EXPECT_TRUE(QFile::link(QStringLiteral("/dev/full"), QDir(r.downloadPath).filePath(part)));
            }
            return 1;
        };
        EXPECT_TRUE(send(A, to, files)); // the sender cannot know
        ASSERT_EQ(r.requests.size(), 1);
        const auto received = r.requests.first();
        ASSERT_TRUE(runUntil([&] { return received->status == TransferStatus::error; }));
        EXPECT_EQ(received->files[0]->status, TransferStatus::completed);
        EXPECT_EQ(received->files[1]->status, TransferStatus::error);
        EXPECT_EQ(received->files[2]->status, TransferStatus::completed);
        EXPECT_EQ(filesUnder(r.downloadPath), (QStringList{QStringLiteral("one.bin"), QStringLiteral("three.bin")}));
        EXPECT_TRUE(r.completed.isEmpty());

        m_tap = nullptr;
        const QList<TransferFilePtr> again = {makeFile(QStringLiteral("again.bin"), 3000)};
        EXPECT_TRUE(send(A, to, again));
        ASSERT_TRUE(runUntil([&] { return r.completed.size() == 1; }));
        EXPECT_EQ(sha256(QDir(r.downloadPath).filePath(QStringLiteral("again.bin"))), sha256(*again[0]->localPath));
    }
}

// The receiver's disk (a small tmpfs holding its store and its save folder) runs out of
// space in the middle of one file: that file ends `error` and its ".part" file is gone, the
// files before and after it are saved, a file already in the folder and everything in the
// store are still there, and the store takes new writes once the space is back.
TEST_P(TransferEngineTest, FullDiskFailsOnlyTheFileThatDidNotFit)
{
    TmpfsMount disk(m_dir.filePath(QStringLiteral("peer-b")), 8 * 1048576);
    if (!disk.mounted()) {
        std::cout << "[  SKIPPED ] full disk test: " << disk.problem().toStdString() << std::endl;
        GTEST_SKIP() << disk.problem().toStdString();
    }
    peer(A);
    Peer &b = peer(B);
    join(A, B);
    setSaveFolder(b, m_dir.filePath(QStringLiteral("peer-b/save")));
    QDir().mkpath(b.downloadPath);
    {
        QFile kept(QDir(b.downloadPath).filePath(QStringLiteral("kept.txt")));
        ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
        kept.write("already here");
    }
    LocalDbService &store = *b.node.store;
    const auto storeState = [&] {
        return std::make_tuple(store.deviceBox().keys(), store.settingsBox().keys(), store.clipboardBox().size(),
                               store.getSetting(QStringLiteral("download_path"), QString()));
    };
    const auto before = storeState();

    const QList<TransferFilePtr> files = {makeFile(QStringLiteral("one.bin"), 1048576 + 3),
                                          makeFile(QStringLiteral("big.bin"), 12 * 1048576),
                                          makeFile(QStringLiteral("three.bin"), 700),
                                          makeFile(QStringLiteral("four.bin"), 1048576)};
    EXPECT_TRUE(send(A, B, files)); // the sender cannot know
    ASSERT_EQ(b.requests.size(), 1);
    const auto received = b.requests.first();
    ASSERT_TRUE(runUntil([&] { return received->status == TransferStatus::error; }, 20s));
    EXPECT_EQ(received->files[0]->status, TransferStatus::completed);
    EXPECT_EQ(received->files[1]->status, TransferStatus::error);
    EXPECT_EQ(received->files[2]->status, TransferStatus::completed);
    EXPECT_EQ(received->files[3]->status, TransferStatus::completed);
    EXPECT_EQ(filesUnder(b.downloadPath),
              (QStringList{QStringLiteral("four.bin"), QStringLiteral("kept.txt"), QStringLiteral("one.bin"),
                           QStringLiteral("three.bin")}));
    for (int i : {0, 2, 3})
        EXPECT_EQ(sha256(QDir(b.downloadPath).filePath(files[i]->fileName)), sha256(*files[i]->localPath)) << i;
    EXPECT_EQ(sha256(QDir(b.downloadPath).filePath(QStringLiteral("kept.txt"))),
              QCryptographicHash::hash("already here", QCryptographicHash::Sha256).toHex());
    EXPECT_EQ(storeState(), before);
    runTask(store.setSetting(QStringLiteral("download_path"), b.downloadPath + QStringLiteral("/later")));
    EXPECT_EQ(store.getSetting(QStringLiteral("download_path"), QString()), b.downloadPath + QStringLiteral("/later"));
}

// The link is cut at a random moment of each of 50 transfers (seeded, so a failure repeats):
// as the sender hands over one of the file's chunks or its completion, or just after it handed
// over the completion, with whatever was on its way lost. Each transfer resumes when the link is back and ends with a byte-identical
// file and no ".part" file.
TEST_P(TransferEngineTest, FiftyTransfersCutAtRandomMomentsAllResume)
{
    constexpr qint64 kChunk = 64 * 1024;
    const auto small = [](FileTransferOptions &o) {
        o.chunkSize = kChunk;
        o.stallTimeout = std::chrono::minutes(10); // the resume, not the stall timer, carries on
    };
    Peer &a = peer(A, small);
    Peer &b = peer(B, small);
    join(A, B);
    QRandomGenerator random(20261216);
    int resumedFromZero = 0;
    int resumedAtTheEnd = 0;
    qint64 bytes = 0;
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        const qint64 size = kChunk * random.bounded(2, 24) + random.bounded(int(kChunk));
        bytes += size;
        const QList<TransferFilePtr> files = {makeFile(QStringLiteral("r%1.bin").arg(round), size)};
        // The message before which the link goes: chunk 1 ... chunk n, then n + 1 for the
        // file's FILE_TRANSFER_COMPLETE.
        const qint64 chunkCount = (size + kChunk - 1) / kChunk;
        // n + 2: just after the completion was handed over, before anything of the peer's came
        // back.
        const int cutAt = int(random.bounded(1, int(chunkCount) + 3));
        const bool afterCompletion = cutAt == chunkCount + 2;
        int handedOver = 0;
        bool cutDone = false;
        m_network->sendTap = [&](const QString &from, const QString &, const boost::json::object &m) {
            const QString type = json::text(m, "type").value_or(QString());
            if (from != A || cutDone
                || (type != QLatin1String("FILE_CHUNK") && type != QLatin1String("FILE_TRANSFER_COMPLETE")))
                return;
            if (++handedOver == (afterCompletion ? cutAt - 1 : cutAt)) {
                cutDone = true;
                if (afterCompletion)
                    QTimer::singleShot(0, [&] { m_network->sever(A, B); });
                else
                    m_network->sever(A, B);
            }
        };
        const int completedBefore = int(b.completed.size());
        m_seen.clear();
        EXPECT_FALSE(runTask(a.service->sendFiles(B, files), 20s));
        ASSERT_TRUE(cutDone);
        ASSERT_TRUE(runUntil([&] { return !a.node.link->isConnected(B) && !b.node.link->isConnected(A); }));
        join(A, B);
        ASSERT_TRUE(runUntil([&] { return files[0]->status == TransferStatus::completed; }, 20s))
            << "sender's file status " << int(files[0]->status);
        ASSERT_TRUE(runUntil([&] { return b.completed.size() == completedBefore + 1; }, 20s));
        EXPECT_EQ(b.completed.last()->status, TransferStatus::completed);
        EXPECT_EQ(sha256(QDir(b.downloadPath).filePath(files[0]->fileName)), sha256(*files[0]->localPath));
        EXPECT_TRUE(filesUnder(b.downloadPath, QStringLiteral("*.part")).isEmpty());
        // The first answer is the resume's; those after it prove the file's arrival.
        const auto info = seen("FILE_RESUME_INFO");
        ASSERT_GE(info.size(), 1u);
        const qint64 offset = info[0].at("payload").at("offsets").at(json::str(files[0]->fileId)).as_int64();
        resumedFromZero += offset == 0;
        resumedAtTheEnd += offset == size;
    }
    m_network->sendTap = nullptr;
    std::cout << "[  FIGURES ] 50 transfers (" << bytes / 1024 << " KiB), the link cut once in each: all resumed "
              << "byte-identical; " << resumedFromZero << " resumed from 0, " << resumedAtTheEnd
              << " had every byte and only lacked the completion" << std::endl;
}

// The list keeps at most 100 transfers on each side: the 101st drops the oldest finished one,
// never one that still waits for the user's answer.
TEST_P(TransferEngineTest, TheHundredAndFirstTransferDropsTheOldestFinishedOne)
{
    ASSERT_EQ(FileTransferOptions{}.maxSessions, 100);
    Peer &a = peer(A, [](FileTransferOptions &o) { o.answerTimeout = std::chrono::minutes(10); });
    Peer &b = peer(B);
    join(A, B);
    b.autoAccept = false;
    std::optional<bool> waitingAnswer;
    spawn([](FileTransferService *service, QList<TransferFilePtr> files, std::optional<bool> *out) -> QCoro::Task<void> {
        *out = co_await service->sendFiles(B, files);
    }(a.service.get(), {makeFile(QStringLiteral("waiting.txt"), 3)}, &waitingAnswer));
    ASSERT_TRUE(runUntil([&] { return b.requests.size() == 1; }));
    b.autoAccept = true;
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(send(A, B, {makeFile(QStringLiteral("f%1.txt").arg(i), 1)})) << i;
    ASSERT_TRUE(runUntil([&] { return b.completed.size() == 100; }));

    const QString waiting = b.requests.at(0)->transferId;
    for (Peer *side : {&a, &b}) {
        SCOPED_TRACE(side->id.toStdString());
        const QList<TransferSessionPtr> list = side->service->allSessions();
        ASSERT_EQ(list.size(), 100);
        EXPECT_EQ(list.first()->transferId, waiting);
        EXPECT_EQ(list.first()->status, TransferStatus::pending);
        EXPECT_EQ(side->service->sessionById(b.requests.at(1)->transferId), nullptr) << "the oldest finished one";
        EXPECT_EQ(list.at(1)->transferId, b.requests.at(2)->transferId);
        EXPECT_EQ(list.last()->transferId, b.requests.last()->transferId);
    }
    runTask(b.service->rejectIncoming(waiting));
    ASSERT_TRUE(runUntil([&] { return waitingAnswer.has_value(); }));
    EXPECT_FALSE(*waitingAnswer);
}

// A finished transfer of many files is summarised on both sides: its first rows in order and
// the figures of all its files; a late resume request is answered from the rows kept.
TEST_P(TransferEngineTest, FinishedTransferOfManyFilesKeepsASummary)
{
    const auto soon = [](FileTransferOptions &o) { o.summaryDelay = 0ms; };
    Peer &a = peer(A, soon);
    Peer &b = peer(B, soon);
    join(A, B);
    const qsizetype kept = TransferSession::kSummaryRows;
    QList<TransferFilePtr> files;
    qint64 total = 0;
    for (int i = 0; i < kept + 50; ++i) {
        files.append(makeFile(QStringLiteral("f%1.txt").arg(i), 1 + i % 3));
        total += files.last()->fileSize;
    }
    EXPECT_TRUE(send(A, B, files));
    ASSERT_TRUE(runUntil([&] {
        return b.completed.size() == 1 && b.completed.first()->isSummarised()
            && a.service->allSessions().first()->isSummarised();
    }));
    for (const TransferSessionPtr &session : {a.service->allSessions().first(), b.service->allSessions().first()}) {
        SCOPED_TRACE(session->direction == TransferDirection::send ? "sent" : "received");
        EXPECT_EQ(session->status, TransferStatus::completed);
        EXPECT_EQ(session->fileCount(), kept + 50);
        EXPECT_EQ(session->files.size(), kept);
        EXPECT_EQ(session->omittedFiles(), 50);
        EXPECT_EQ(session->totalSize(), total);
        EXPECT_DOUBLE_EQ(session->overallProgress(), 1.0);
        for (qsizetype i = 0; i < kept; ++i)
            ASSERT_EQ(session->files[i]->fileId, files[i]->fileId) << i;
    }
    EXPECT_EQ(filesUnder(b.downloadPath).size(), kept + 50);

    m_seen.clear();
    const QString transferId = b.completed.first()->transferId;
    inject(A, B, message("FILE_RESUME_REQUEST",
                         bj::object{{"transferId", json::str(transferId)},
                                    {"fileIds", bj::array{json::str(files[0]->fileId), json::str(files[kept]->fileId)}}}));
    ASSERT_TRUE(runUntil([&] { return !seen("FILE_RESUME_INFO", A).empty(); }));
    const auto info = seen("FILE_RESUME_INFO", A);
    const auto &offsets = info.at(0).at("payload").at("offsets").as_object();
    EXPECT_EQ(offsets.at(json::str(files[0]->fileId)).as_int64(), files[0]->fileSize);
    EXPECT_EQ(offsets.at(json::str(files[kept]->fileId)).as_int64(), 0) << "a row no longer kept counts 0";
    EXPECT_EQ(b.service->allSessions().first()->status, TransferStatus::completed);
}

INSTANTIATE_TEST_SUITE_P(Links, TransferEngineTest, ::testing::ValuesIn(networkKinds()),
                         [](const auto &info) { return networkName(info.param); });
