#pragma once

// The pieces of the transfer benchmarks that run a sender and a receiver in two processes: a
// FileTransferService on each side over one sealed PeerConnection (fixed session key, no
// handshake), an in-memory secret store, folders under one root, and the figures each process
// reports about itself (wall clock, peak RSS, CPU time, heap allocations).

#include "features/transfer/data/file_transfer_service.h"
#include "shared/platform/secret_store.h"
#include "shared/platform/standard_folders.h"
#include "shared/services/crypto_service.h"
#include "shared/services/local_db_service.h"
#include "shared/services/peer_connection.h"
#include "shared/services/peer_link.h"
#include "shared/services/setting_keys.h"

#include "allocation_counter.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

namespace orvanta::bench {

inline const QString kSenderId = QStringLiteral("11111111-1111-4111-8111-111111111111");
inline const QString kReceiverId = QStringLiteral("22222222-2222-4222-8222-222222222222");

// Nanoseconds of the wall clock: comparable between the two processes.
inline qint64 wallNanos()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Peak RSS in MiB and CPU seconds (user + system) of this process.
inline std::pair<double, double> usage()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const double cpu = double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    return {double(u.ru_maxrss) / 1024.0, cpu};
}

class MemorySecretStore : public SecretStore {
public:
    QCoro::Task<std::optional<QString>> read(QString entry) override
    {
        if (m_entries.contains(entry))
            co_return QString(m_entries.value(entry));
        co_return std::nullopt;
    }
    QCoro::Task<void> write(QString entry, QString value) override
    {
        m_entries.insert(entry, value);
        co_return;
    }

private:
    QHash<QString, QString> m_entries;
};

class BenchFolders : public StandardFolders {
public:
    explicit BenchFolders(QString root) : m_root(std::move(root)) {}
    QString appData() override { return m_root + QStringLiteral("/data"); }
    QString downloads() override { return m_root + QStringLiteral("/Downloads"); }
    QString documents() override { return m_root + QStringLiteral("/Documents"); }
    QString temp() override { return m_root + QStringLiteral("/tmp"); }
    QString home() override { return m_root; }

private:
    QString m_root;
};

// The engine's view of one sealed link to one peer.
class SingleLinkTransport : public PeerLink {
public:
    explicit SingleLinkTransport(QString peerId) : m_peerId(std::move(peerId)) {}
    void attach(PeerConnection *link)
    {
        m_link = link;
        connect(link, &PeerConnection::messageReceived, this,
                [this](boost::json::object &m) { deliver(m_peerId, m); });
        Q_EMIT connectedPeersChanged({m_peerId});
    }
    bool isConnected(const QString &deviceId) const override
    {
        return deviceId == m_peerId && m_link && !m_link->isClosed();
    }
    QStringList connectedPeerIds() const override
    {
        return isConnected(m_peerId) ? QStringList{m_peerId} : QStringList{};
    }
    void setReadingPaused(const QString &deviceId, bool paused) override
    {
        if (deviceId == m_peerId && m_link)
            m_link->setReadingPaused(paused);
    }
    QCoro::Task<bool> sendTo(QString deviceId, boost::json::object message) override
    {
        if (!isConnected(deviceId))
            co_return false;
        QPointer<PeerConnection> link = m_link;
        auto sending = link->sendMessage(std::move(message));
        co_await sending;
        co_return link && !link->isClosed();
    }
    QCoro::Task<bool> sendTextTo(QString deviceId, MessageText text) override
    {
        if (!isConnected(deviceId))
            co_return false;
        QPointer<PeerConnection> link = m_link;
        auto sending = link->sendText(std::move(text));
        co_await sending;
        co_return link && !link->isClosed();
    }

private:
    QString m_peerId;
    QPointer<PeerConnection> m_link;
};

// One side's store, folders and crypto under `root`.
struct Side {
    explicit Side(const QString &root)
        : folders(root)
        , store(LocalDbServiceOptions{root + QStringLiteral("/data"), &secrets})
    {
    }
    MemorySecretStore secrets;
    BenchFolders folders;
    LocalDbService store;
    CryptoService crypto;
};

// Opens the store and points `download_path` at `saveFolder`.
inline QCoro::Task<void> initStore(LocalDbService *store, QString saveFolder)
{
    auto opening = store->init();
    co_await opening;
    auto writing = store->setSetting(settings::kDownloadPath, saveFolder);
    co_await writing;
}

inline QByteArray sha256(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("missing");
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

// What a child process has printed so far, line by line.
inline QStringList readLines(QProcess &process)
{
    return QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The receiving end of the link: listens on 127.0.0.1 at a free port (printed as "PORT <n>")
// and joins the first connection to `transport`; `ended` runs when its messages end.
struct ReceiverEndpoint {
    bool listen(CryptoService &crypto, const QString &key, SingleLinkTransport &transport, std::function<void()> ended)
    {
        QObject::connect(&server, &QTcpServer::newConnection, [this, &crypto, key, &transport, ended] {
            link = std::make_unique<PeerConnection>(crypto, false, server.nextPendingConnection(), false, key);
            QObject::connect(link.get(), &PeerConnection::messagesEnded, ended);
            transport.attach(link.get());
        });
        if (!server.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0))
            return false;
        std::printf("PORT %d\n", server.serverPort());
        std::fflush(stdout);
        return true;
    }

    QTcpServer server;
    std::unique_ptr<PeerConnection> link;
};

// The receiving process: accepts one link at a free port (printed as "PORT <n>"), accepts the
// first offer, and prints "DONE <saved path> <wall ns> <peak RSS MiB> <CPU s> <allocations>
// <allocated bytes>" once its first file is saved.
inline int runFileReceiver(const QString &root, const QString &key)
{
    Side side(root);
    int status = 1;
    bool linkClosed = false;
    QEventLoop loop;
    auto ready = initStore(&side.store, root + QStringLiteral("/received"));
    SingleLinkTransport transport(kSenderId);
    // WRITE_BEHIND_MIB=<n> sets how much the receiver's background writer may owe the disk (0: none).
    FileTransferOptions options;
    if (qEnvironmentVariableIsSet("WRITE_BEHIND_MIB"))
        options.writeBehindBytes = qEnvironmentVariableIntValue("WRITE_BEHIND_MIB") * qint64(1048576);
    // NO_DIRECT=1 keeps every received byte in the page cache.
    if (qEnvironmentVariableIsSet("NO_DIRECT"))
        options.directWriteMinimum = std::numeric_limits<qint64>::max();
    FileTransferService service(transport, side.store, side.folders, options);
    service.init();
    std::pair<quint64, quint64> allocationsAtStart;
    QObject::connect(&service, &FileTransferService::incomingRequestReceived, [&](const TransferSessionPtr &s) {
        allocationsAtStart = allocationCount();
        spawn(service.acceptIncoming(s->transferId));
    });
    QObject::connect(&service, &FileTransferService::incomingCompleted, [&](const TransferSessionPtr &s) {
        const qint64 done = wallNanos();
        const auto [rss, cpu] = usage();
        const auto [allocations, bytes] = allocationCount();
        std::printf("DONE %s %lld %.1f %.3f %llu %llu\n", qPrintable(*s->files.first()->localPath),
                    static_cast<long long>(done), rss, cpu,
                    static_cast<unsigned long long>(allocations - allocationsAtStart.first),
                    static_cast<unsigned long long>(bytes - allocationsAtStart.second));
        std::fflush(stdout);
        status = 0;
        // Stays until the sender closes the link: it still asks whether the file's end arrived,
        // and waits for that answer before it counts the file as sent.
        if (linkClosed)
            loop.quit();
        else
            QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    });
    QObject::connect(&service, &FileTransferService::sessionsChanged, [&](const QList<TransferSessionPtr> &list) {
        if (!list.isEmpty() && list.first()->status == TransferStatus::error) {
            std::printf("FAILED\n");
            loop.quit();
        }
    });
    ReceiverEndpoint endpoint;
    // The sender closes the link once it has sent everything and heard that it arrived; the last
    // file may be saved a moment later, when its writes are done. A link that closes with the
    // file unsaved fails the run.
    if (!endpoint.listen(side.crypto, key, transport, [&] {
            linkClosed = true;
            if (status == 0)
                loop.quit();
            else
                QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        }))
        return 2;
    loop.exec();
    return status;
}

// Incompressible pseudo-random bytes (xorshift), written in 8 MiB blocks.
inline bool makeSource(const QString &path, qint64 total)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(8 * 1048576, Qt::Uninitialized);
    quint64 x = 0x9E3779B97F4A7C15ull;
    for (qint64 written = 0; written < total;) {
        auto *words = reinterpret_cast<quint64 *>(block.data());
        for (qsizetype i = 0; i < block.size() / 8; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            words[i] = x;
        }
        const qint64 n = qMin<qint64>(block.size(), total - written);
        if (file.write(block.constData(), n) != n)
            return false;
        written += n;
    }
    // On disk before the clock starts: the generator's dirty pages would otherwise throttle the
    // receiver's writes.
    return file.flush() && ::fsync(file.handle()) == 0;
}

// The offer of one file at `path`, under a fixed file id.
inline QList<TransferFilePtr> oneFileOffer(const QString &path)
{
    const QFileInfo info(path);
    return {std::make_shared<TransferFile>(QStringLiteral("33333333-3333-4333-8333-333333333333"), info.fileName(),
                                           info.size(), QStringLiteral("application/octet-stream"), path)};
}

// Writes `mib` MiB of incompressible data to `path` (saying so) and returns its SHA-256, or
// nothing when it could not be written.
inline std::optional<QByteArray> prepareSource(const QString &path, qint64 mib)
{
    std::printf("making %lld MiB of incompressible data in %s\n", static_cast<long long>(mib), qPrintable(path));
    std::fflush(stdout);
    if (!makeSource(path, mib * 1048576))
        return std::nullopt;
    return sha256(path);
}

// The sending process: connects to the receiver at `port`, prints "START <wall ns>", offers the
// files made by `makeFiles` in one transfer, prints "SENT <1|0> <peak RSS MiB> <CPU s>
// <allocations> <allocated bytes>" (counted from the offer on) when sendFiles answers, and closes the link so that the receiver reads everything.
inline int runSender(quint16 port, const QString &key, const QString &root,
                     std::function<QList<TransferFilePtr>()> makeFiles)
{
    Side side(root);
    QEventLoop loop;
    auto ready = initStore(&side.store, root + QStringLiteral("/unused"));
    SingleLinkTransport transport(kReceiverId);
    FileTransferService service(transport, side.store, side.folders);
    service.init();
    auto *socket = new QTcpSocket;
    socket->connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), port);
    if (!socket->waitForConnected(5000))
        return 2;
    PeerConnection link(side.crypto, false, socket, false, key);
    transport.attach(&link);
    int status = 1;
    auto run = [](FileTransferService *service, PeerConnection *link, QList<TransferFilePtr> files, int *status,
                  QEventLoop *loop) -> QCoro::Task<void> {
        std::printf("START %lld\n", static_cast<long long>(wallNanos()));
        std::fflush(stdout);
        const auto atStart = allocationCount();
        auto sending = service->sendFiles(kReceiverId, std::move(files));
        const bool ok = co_await sending;
        const auto [rss, cpu] = usage();
        const auto [allocations, bytes] = allocationCount();
        std::printf("SENT %d %.1f %.3f %llu %llu\n", ok ? 1 : 0, rss, cpu,
                    static_cast<unsigned long long>(allocations - atStart.first),
                    static_cast<unsigned long long>(bytes - atStart.second));
        std::fflush(stdout);
        auto closing = link->close();
        co_await closing;
        *status = ok ? 0 : 1;
        loop->quit();
    };
    auto task = run(&service, &link, makeFiles(), &status, &loop);
    loop.exec();
    return status;
}

} // namespace orvanta::bench
