// One file to several peers at once: a sender process offers one file to N receiver processes in
// one sendFilesToMany call, over N sealed PeerConnections on loopback (fixed session key, no
// handshake). Measured first with one peer, then with three, in the same run; every received
// copy is checked with SHA-256. Prints each case's payload rate (the sum over the peers: N file
// sizes over the time until the last copy is saved), the sender's peak RSS and CPU, and
// `RESULT fanout_ratio=` (three peers' sum over the one-peer rate).
// Usage: fanout_bench [MiB, default 1024] [peers, default 3] [rounds, default 3] (the data lives
// in /tmp and is deleted after). Each round measures one peer, then several, back to back; the
// figures are those of the round with the median ratio, since on a shared machine the rate of
// single transfers drifts by more than the effect measured.

#include "transfer_processes.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

using namespace orvanta;
using namespace orvanta::bench;

namespace {

// Builds a UUID-shaped id from the index padded to 12 digits, e.g. 3 gives
// "22222222-2222-4222-8222-000000000003"; the sender's ids follow the order of the ports, as the
// receivers were started in that order.
QString receiverId(int i)
{
    return QStringLiteral("22222222-2222-4222-8222-%1").arg(i, 12, 10, QLatin1Char('0'));
}

// The engine's view of one sealed link per peer.
class MultiLinkTransport : public PeerLink {
public:
    // Each link's messages are delivered tagged with the peer id it was attached under, and the
    // list of peers is announced after every attach.
    void attach(const QString &peerId, PeerConnection *link)
    {
        m_links.insert(peerId, link);
        connect(link, &PeerConnection::messageReceived, this,
                [this, peerId](boost::json::object &m) { deliver(peerId, m); });
        Q_EMIT connectedPeersChanged(m_links.keys());
    }
    bool isConnected(const QString &deviceId) const override
    {
        // QPointer reads as null once the connection is destroyed, and an unknown id gives a null
        // pointer too, so both count as not connected.
        const QPointer<PeerConnection> link = m_links.value(deviceId);
        return link && !link->isClosed();
    }
    QStringList connectedPeerIds() const override
    {
        QStringList ids;
        for (auto it = m_links.cbegin(); it != m_links.cend(); ++it)
            if (isConnected(it.key()))
                ids.append(it.key());
        return ids;
    }
    void setReadingPaused(const QString &deviceId, bool paused) override
    {
        if (const QPointer<PeerConnection> link = m_links.value(deviceId))
            link->setReadingPaused(paused);
    }
    // Connection is checked again after the send, because the link may be closed or destroyed
    // while the coroutine waits; either case reports failure.
    QCoro::Task<bool> sendTo(QString deviceId, boost::json::object message) override
    {
        if (!isConnected(deviceId))
            co_return false;
        QPointer<PeerConnection> link = m_links.value(deviceId);
        auto sending = link->sendMessage(std::move(message));
        co_await sending;
        co_return link && !link->isClosed();
    }
    QCoro::Task<bool> sendTextTo(QString deviceId, MessageText text) override
    {
        if (!isConnected(deviceId))
            co_return false;
        QPointer<PeerConnection> link = m_links.value(deviceId);
        auto sending = link->sendText(std::move(text));
        co_await sending;
        co_return link && !link->isClosed();
    }

private:
    QHash<QString, QPointer<PeerConnection>> m_links;
};

// The sending process: one link to each receiver port, "START <wall ns>", one sendFilesToMany of
// the file to every receiver, then "SENT <receivers that took it> <peak RSS MiB> <CPU s>".
int runSender(const QString &key, const QString &root, const QString &path, const QStringList &ports)
{
    // Sockets connect with a blocking 5 s wait, one per port in order; any failed connection ends
    // the sender with status 2 before anything is sent.
    Side side(root);
    QEventLoop loop;
    auto ready = initStore(&side.store, root + QStringLiteral("/unused"));
    MultiLinkTransport transport;
    FileTransferService service(transport, side.store, side.folders);
    service.init();
    std::vector<std::unique_ptr<PeerConnection>> links;
    QStringList ids;
    for (int i = 0; i < ports.size(); ++i) {
        auto *socket = new QTcpSocket;
        socket->connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), quint16(ports[i].toUInt()));
        if (!socket->waitForConnected(5000))
            return 2;
        links.push_back(std::make_unique<PeerConnection>(side.crypto, false, socket, false, key));
        ids.append(receiverId(i));
        transport.attach(ids.last(), links.back().get());
    }
    const QList<TransferFilePtr> files = oneFileOffer(path);
    int status = 1;
    // The coroutine takes everything as parameters and captures nothing, since parameters live in
    // the coroutine frame while lambda captures would not outlive the lambda object.
    auto run = [](FileTransferService *service, std::vector<std::unique_ptr<PeerConnection>> *links,
                  QStringList ids, QList<TransferFilePtr> files, int *status, QEventLoop *loop) -> QCoro::Task<void> {
        // START carries a wall-clock time in ns that the parent compares with the receivers' DONE
        // times, so the clock has to agree across processes.
        std::printf("START %lld\n", static_cast<long long>(wallNanos()));
        std::fflush(stdout);
        auto sending = service->sendFilesToMany(ids, files);
        const auto answers = co_await sending;
        int taken = 0;
        for (const auto &answer : answers)
            taken += answer.second ? 1 : 0;
        const auto [rss, cpu] = usage();
        std::printf("SENT %d %.1f %.3f\n", taken, rss, cpu);
        std::fflush(stdout);
        for (auto &link : *links) {
            auto closing = link->close();
            co_await closing;
        }
        *status = taken == ids.size() ? 0 : 1;
        loop->quit();
    };
    auto task = run(&service, &links, ids, files, &status, &loop);
    loop.exec();
    return status;
}

// sumMbps is the total over all peers; slowestPeerMbps is one file over the same time until the
// last copy was saved; senderRss is in MiB and senderCpu in seconds.
struct Case {
    double sumMbps = 0;
    double slowestPeerMbps = 0;
    bool identical = false;
    double senderRss = 0, senderCpu = 0;
};

// One transfer of `source` to `peers` receiver processes.
std::optional<Case> fanOut(const QString &program, const QTemporaryDir &work, const QString &source,
                           const QByteArray &sourceHash, qint64 total, int peers)
{
    // One session key is handed to the sender and every receiver on the command line, which is
    // what lets them seal links without a handshake.
    const QString key = CryptoService().generateSessionKey();
    std::vector<std::unique_ptr<QProcess>> receivers;
    QStringList ports;
    for (int i = 0; i < peers; ++i) {
        auto receiver = std::make_unique<QProcess>();
        receiver->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Each receiver gets its own directory named by peer count and index, e.g. r3-0 to r3-2,
        // so cases and peers never share files.
        receiver->start(program, {QStringLiteral("--receiver"),
                                  work.filePath(QStringLiteral("r%1-%2").arg(peers).arg(i)), key});
        if (!receiver->waitForReadyRead(10000))
            return std::nullopt;
        // The receiver's first line gives its port as the second space-separated word.
        ports.append(readLines(*receiver).value(0).section(QLatin1Char(' '), 1, 1));
        receivers.push_back(std::move(receiver));
    }
    QProcess sender;
    sender.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sender.start(program, QStringList{QStringLiteral("--sender"), key, work.filePath(QStringLiteral("s%1").arg(peers)),
                                      source} + ports);
    // Any process that takes longer than 30 minutes, or a missing START, SENT or DONE line, turns
    // the whole case into nullopt.
    const int limit = 30 * 60 * 1000;
    if (!sender.waitForFinished(limit))
        return std::nullopt;
    for (auto &receiver : receivers)
        if (!receiver->waitForFinished(limit))
            return std::nullopt;
    QString startLine, sentLine;
    for (const QString &l : readLines(sender)) {
        if (l.startsWith(QLatin1String("START")))
            startLine = l;
        if (l.startsWith(QLatin1String("SENT")))
            sentLine = l;
    }
    if (startLine.isEmpty() || sentLine.isEmpty())
        return std::nullopt;
    const qint64 start = startLine.section(QLatin1Char(' '), 1, 1).toLongLong();
    Case result;
    result.identical = true;
    qint64 last = start;
    for (auto &receiver : receivers) {
        QString doneLine;
        for (const QString &l : readLines(*receiver))
            if (l.startsWith(QLatin1String("DONE")))
                doneLine = l;
        if (doneLine.isEmpty())
            return std::nullopt;
        // DONE lines read "DONE <saved path> <wall ns>": the latest finish sets the end time, and
        // each copy is hashed against the source, then deleted to free space.
        const QStringList done = doneLine.split(QLatin1Char(' '));
        last = qMax(last, done[2].toLongLong());
        result.identical = result.identical && sha256(done[1]) == sourceHash;
        QFile::remove(done[1]);
    }
    const double seconds = double(last - start) / 1e9;
    // E.g. 1024 MiB (1,073,741,824 bytes) to 3 peers, last copy after 10 s: 322.1 MB/s in all and
    // 107.4 MB/s for each peer.
    result.sumMbps = double(total) * peers / 1e6 / seconds;
    result.slowestPeerMbps = double(total) / 1e6 / seconds;
    const QStringList sent = sentLine.split(QLatin1Char(' '));
    result.senderRss = sent.value(2).toDouble();
    result.senderCpu = sent.value(3).toDouble();
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The same program acts as receiver or sender when its first argument names the role; the
    // sender needs at least one port after its key, root and file.
    if (args.size() >= 4 && args[1] == QLatin1String("--receiver"))
        return runFileReceiver(args[2], args[3]);
    if (args.size() >= 6 && args[1] == QLatin1String("--sender"))
        return runSender(args[2], args[3], args[4], args.mid(5));

    const qint64 mib = args.size() > 1 ? args[1].toLongLong() : 1024;
    // At least 2 peers, since the case is compared with the one-peer case; total converts MiB to
    // bytes.
    const int peers = args.size() > 2 ? qMax(2, args[2].toInt()) : 3;
    const qint64 total = mib * 1048576;
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/orvanta-fanout-bench-XXXXXX"));
    const QString source = work.filePath(QStringLiteral("payload.bin"));
    const auto prepared = prepareSource(source, mib);
    if (!prepared)
        return 2;
    const QByteArray sourceHash = *prepared;

    // At least one round, so the median below always exists.
    const int rounds = args.size() > 3 ? qMax(1, args[3].toInt()) : 3;
    struct Round {
        Case one;
        Case many;
        double ratio = 0;
    };
    std::vector<Round> results;
    bool identical = true;
    for (int round = 1; round <= rounds; ++round) {
        const auto one = fanOut(app.applicationFilePath(), work, source, sourceHash, total, 1);
        if (!one) {
            std::printf("the one-peer transfer failed\n");
            return 5;
        }
        std::printf("round %d, 1 peer: %.1f MB/s, copy %s; sender peak RSS %.1f MiB, CPU %.2f s\n", round,
                    one->sumMbps, one->identical ? "identical (SHA-256)" : "DIFFERENT", one->senderRss,
                    one->senderCpu);
        std::fflush(stdout);
        const auto many = fanOut(app.applicationFilePath(), work, source, sourceHash, total, peers);
        if (!many) {
            std::printf("the %d-peer transfer failed\n", peers);
            return 5;
        }
        std::printf("round %d, %d peers: %.1f MB/s in all (%.1f MB/s each until the last copy), copies %s; sender "
                    "peak RSS %.1f MiB, CPU %.2f s; ratio %.3f\n",
                    round, peers, many->sumMbps, many->slowestPeerMbps,
                    many->identical ? "identical (SHA-256)" : "DIFFERENT", many->senderRss, many->senderCpu,
                    many->sumMbps / one->sumMbps);
        std::fflush(stdout);
        identical = identical && one->identical && many->identical;
        results.push_back(Round{*one, *many, many->sumMbps / one->sumMbps});
    }
    QFile::remove(source);
    std::sort(results.begin(), results.end(), [](const Round &a, const Round &b) { return a.ratio < b.ratio; });
    // After sorting by ratio, index size/2 picks the middle round; with 3 rounds it is the second,
    // with an even count the upper of the two middle ones.
    const Round &median = results[results.size() / 2];
    double peakRss = 0;
    for (const Round &r : results)
        peakRss = std::max(peakRss, r.many.senderRss);
    std::printf("median round: 1 peer %.1f MB/s, %d peers %.1f MB/s in all; ratios %.3f to %.3f; sender peak RSS "
                "with %d peers %.1f MiB at most\n",
                median.one.sumMbps, peers, median.many.sumMbps, results.front().ratio, results.back().ratio, peers,
                peakRss);
    std::printf("every received copy identical to the source: %s\n", identical ? "yes" : "NO");
    // A single differing copy in any round reports a ratio of 0 and exits with status 1.
    std::printf("RESULT fanout_ratio=%.2f\n", identical ? median.ratio : 0.0);
    return identical ? 0 : 1;
}
