// The file transfer engine between two processes over loopback: a sender and a receiver, each
// a FileTransferService over one sealed PeerConnection (fixed session key, no handshake), move
// one large file; the result is checked with SHA-256. Prints the payload rate, each side's peak
// RSS and CPU time, and the rate of a raw TCP copy of the same amount in the same run.
// Each side also counts its heap allocations (see allocation_counter.h) from the first chunk on,
// per chunk and as bytes allocated per payload byte: a deep copy of a chunk's message costs
// about 1.33 bytes per payload byte there.
// Usage: [WRITE_BEHIND_MIB=n] [NO_DIRECT=1] transfer_bench [MiB, default 2048] [runs, default 5]
// (the data lives in /tmp and is deleted after). The figures are those of the median run: on a
// shared machine single runs scatter widely.

#include "transfer_processes.h"
#include "raw_tcp_copy.h"

#include "shared/services/wire_protocol.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <limits>
#include <optional>
#include <vector>
#include <thread>

using namespace orvanta;
using namespace orvanta::bench;
namespace bj = boost::json;

namespace {

// Busy and total jiffies of all processors (the first line of /proc/stat).
std::pair<double, double> machineJiffies()
{
    std::ifstream stat("/proc/stat");
    std::string cpu;
    double user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
    stat >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
    const double busy = user + nice + system + irq + softirq + steal;
    return {busy, busy + idle + iowait};
}

struct Run {
    double mbps = 0;
    double seconds = 0;
    bool identical = false;
    double senderRss = 0, senderCpu = 0, receiverRss = 0, receiverCpu = 0, busyPercent = 0;
    double senderAllocations = 0, senderBytes = 0, receiverAllocations = 0, receiverBytes = 0;
};

// One transfer of `source` from a sender process to a receiver process.
std::optional<Run> transferOnce(const QString &program, const QTemporaryDir &work, const QString &source,
                                const QByteArray &sourceHash, qint64 total, int index)
{
    const QString key = CryptoService().generateSessionKey();
    const QString side = QStringLiteral("-%1").arg(index);
    QProcess receiver;
    receiver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    receiver.start(program, {QStringLiteral("--receiver"), work.filePath(QStringLiteral("receiver") + side), key});
    if (!receiver.waitForReadyRead(10000))
        return std::nullopt;
    const QString portLine = readLines(receiver).value(0);
    const quint16 port = quint16(portLine.section(QLatin1Char(' '), 1, 1).toUInt());

    const auto [busyBefore, allBefore] = machineJiffies();
    QProcess sender;
    sender.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sender.start(program, {QStringLiteral("--sender"), QString::number(port), key,
                           work.filePath(QStringLiteral("sender") + side), source});
    const int limit = 30 * 60 * 1000;
    if (!sender.waitForFinished(limit) || !receiver.waitForFinished(limit))
        return std::nullopt;
    const auto [busyAfter, allAfter] = machineJiffies();
    const QStringList sent = readLines(sender);
    const QStringList received = readLines(receiver);
    QString startLine, sentLine, doneLine;
    for (const QString &l : sent) {
        if (l.startsWith(QLatin1String("START")))
            startLine = l;
        if (l.startsWith(QLatin1String("SENT")))
            sentLine = l;
    }
    for (const QString &l : received)
        if (l.startsWith(QLatin1String("DONE")))
            doneLine = l;
    if (startLine.isEmpty() || sentLine.isEmpty() || doneLine.isEmpty()) {
        std::printf("transfer failed\nsender: %s\nreceiver: %s\n", qPrintable(sent.join(" | ")),
                    qPrintable(received.join(" | ")));
        return std::nullopt;
    }
    const QStringList done = doneLine.split(QLatin1Char(' '));
    const QStringList sentParts = sentLine.split(QLatin1Char(' '));
    Run run;
    run.seconds = double(done[2].toLongLong() - startLine.section(QLatin1Char(' '), 1, 1).toLongLong()) / 1e9;
    run.mbps = double(total) / 1e6 / run.seconds;
    run.identical = sha256(done[1]) == sourceHash;
    QFile::remove(done[1]);
    run.senderRss = sentParts[2].toDouble();
    run.senderCpu = sentParts[3].toDouble();
    run.receiverRss = done[3].toDouble();
    run.receiverCpu = done[4].toDouble();
    run.busyPercent = 100.0 * (busyAfter - busyBefore) / qMax(1.0, allAfter - allBefore);
    run.senderAllocations = sentParts.value(4).toDouble();
    run.senderBytes = sentParts.value(5).toDouble();
    run.receiverAllocations = done.value(5).toDouble();
    run.receiverBytes = done.value(6).toDouble();
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 4 && args[1] == QLatin1String("--receiver"))
        return runFileReceiver(args[2], args[3]);
    if (args.size() >= 6 && args[1] == QLatin1String("--sender"))
        return runSender(quint16(args[2].toUInt()), args[3], args[4], [path = args[5]] { return oneFileOffer(path); });

    const qint64 mib = args.size() > 1 ? args[1].toLongLong() : 2048;
    const int runs = args.size() > 2 ? qMax(1, args[2].toInt()) : 5;
    const qint64 total = mib * 1048576;
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/orvanta-transfer-bench-XXXXXX"));
    const QString source = work.filePath(QStringLiteral("payload.bin"));
    const auto prepared = prepareSource(source, mib);
    if (!prepared)
        return 2;
    const QByteArray sourceHash = *prepared;
    std::printf("SHA-256 of the source: %s\n", sourceHash.constData());

    std::vector<Run> results;
    for (int i = 0; i < runs; ++i) {
        const auto run = transferOnce(app.applicationFilePath(), work, source, sourceHash, total, i);
        if (!run)
            return 5;
        std::printf("run %d: %.1f MB/s in %.3f s, received copy %s; sender peak RSS %.1f MiB, CPU %.2f s; "
                    "receiver peak RSS %.1f MiB, CPU %.2f s; processors %.0f%% busy\n",
                    i + 1, run->mbps, run->seconds, run->identical ? "identical (SHA-256)" : "DIFFERENT",
                    run->senderRss, run->senderCpu, run->receiverRss, run->receiverCpu, run->busyPercent);
        std::fflush(stdout);
        results.push_back(*run);
    }
    QFile::remove(source);
    const double raw = double(total) / 1e6 / rawTcpCopySeconds(total);

    bool identical = true;
    double senderRss = 0, receiverRss = 0;
    for (const Run &r : results) {
        identical = identical && r.identical;
        senderRss = qMax(senderRss, r.senderRss);
        receiverRss = qMax(receiverRss, r.receiverRss);
    }
    std::sort(results.begin(), results.end(), [](const Run &a, const Run &b) { return a.mbps < b.mbps; });
    const Run &median = results[results.size() / 2];
    std::printf("payload: %lld bytes (1 file, 1 MiB chunks) per run, %d runs on %d processors\n",
                static_cast<long long>(total), runs, QThread::idealThreadCount());
    std::printf("every received copy identical to the source: %s\n", identical ? "yes" : "NO");
    std::printf("transfer payload rate, median run: %.1f MB/s (%.1f MiB/s); slowest %.1f, fastest %.1f MB/s\n",
                median.mbps, median.mbps * 1e6 / 1048576.0, results.front().mbps, results.back().mbps);
    std::printf("peak RSS: sender %.1f MiB, receiver %.1f MiB; CPU of the median run: sender %.2f s, receiver %.2f s\n",
                senderRss, receiverRss, median.senderCpu, median.receiverCpu);
    const double chunks = double((total + wire::kChunkSize - 1) / wire::kChunkSize);
    std::printf("heap allocations per chunk (operator new): sender %.1f, receiver %.1f; bytes allocated per payload "
                "byte: sender %.3f, receiver %.3f\n",
                median.senderAllocations / chunks, median.receiverAllocations / chunks,
                median.senderBytes / double(total), median.receiverBytes / double(total));
    std::printf("raw TCP copy of the same amount: %.1f MB/s; transfer / raw = %.3f\n", raw, median.mbps / raw);
    std::printf("RESULT transfer_payload_mbps=%.1f MB/s\n", identical ? median.mbps : 0.0);
    return identical ? 0 : 1;
}
