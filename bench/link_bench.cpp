// Streams file-chunk messages through a PeerConnection pair on loopback and compares the
// payload rate with a raw TCP copy of the same amount. Both sides run in this process on two
// threads (each with its own event loop); per-side CPU is each thread's own CPU time.
// Usage: link_bench [MiB, default 1024]

#include "shared/services/base64.h"
#include "shared/services/crypto_service.h"
#include "shared/services/peer_connection.h"
#include "shared/services/wire_protocol.h"

#include "raw_tcp_copy.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QThread>
#include <QUuid>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <thread>

using namespace orvanta;
namespace bj = boost::json;

namespace {

// Each message carries kChunk bytes of payload, so total below is chunks times kChunk, and the
// receiver stops once that many bytes have arrived.
constexpr qsizetype kChunk = wire::kChunkSize;

// Reads the CPU time of the calling thread alone, which is why each side calls it as the last step
// on its own thread rather than from main.
double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// ru_maxrss is read as KiB, as Linux reports it, and covers the whole process: both link threads
// and the raw copy together.
double peakRssMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The argument counts chunks; anything toInt cannot read gives 0.
    const int chunks = argc > 1 ? QByteArray(argv[1]).toInt() : 1024;
    const qint64 total = qint64(chunks) * kChunk;
    CryptoService crypto;
    const QString key = crypto.generateSessionKey();

    // Seed 7 makes the random chunk the same from run to run; fillRange writes kChunk / 4 32-bit
    // words.
    QByteArray data(kChunk, Qt::Uninitialized);
    QRandomGenerator gen(7);
    gen.fillRange(reinterpret_cast<quint32 *>(data.data()), kChunk / 4);

    // 0 means the receiver has not listened yet; main spins on it until the receiver thread stores
    // the port the system picked.
    std::atomic<quint16> port{0};
    std::atomic<qint64> receivedBytes{0};
    // Each thread writes its own figure just before it ends; main reads both only after wait() has
    // returned for both threads.
    double receiverCpu = 0, senderCpu = 0;
    // Started on the sender thread once connected and read after both threads end, so connection
    // setup stays outside the measured time.
    QElapsedTimer wall;

    QThread *receiver = QThread::create([&] {
        QEventLoop loop;
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        std::unique_ptr<PeerConnection> link;
        QByteArray bytes; // a receiver writes each chunk out and reuses its buffer
        QObject::connect(&server, &QTcpServer::newConnection, [&] {
            // The link is made when the sender's connection arrives, and the handlers below are
            // attached to it at once.
            link = std::make_unique<PeerConnection>(crypto, false, server.nextPendingConnection(), false, key);
            QObject::connect(link.get(), &PeerConnection::messageReceived, [&](const bj::object &m) {
                // What a receiver does with a chunk: take the bytes out of their Base64.
                const bj::string &text = m.at("payload").as_object().at("data").as_string();
                // A chunk whose Base64 does not decode aborts the process, so corrupt data never
                // counts as received.
                if (!base64::decodeInto(QByteArrayView(text.data(), qsizetype(text.size())), bytes))
                    std::abort();
                // fetch_add returns the count before this chunk, so adding bytes.size() gives the
                // new total; with each chunk decoding to kChunk bytes, the last of 1024 chunks
                // reaches total and the loop quits.
                if (receivedBytes.fetch_add(bytes.size()) + bytes.size() >= total)
                    loop.quit();
            });
            // Also ends the thread when the sender closes before total arrives; main then returns
            // 1.
            QObject::connect(link.get(), &PeerConnection::messagesEnded, &loop, &QEventLoop::quit);
        });
        port = server.serverPort();
        loop.exec();
        receiverCpu = threadCpuSeconds();
    });
    receiver->start();
    while (port == 0)
        QThread::msleep(1);

    QThread *sender = QThread::create([&] {
        QEventLoop loop;
        auto *socket = new QTcpSocket;
        socket->connectToHost(QHostAddress::LocalHost, port);
        socket->waitForConnected(5000);
        PeerConnection link(crypto, false, socket, false, key);
        const QString transferId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString fileId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        wall.start();
        // Each sendMessage is awaited before the next chunk is encoded, so only one chunk message
        // is built at a time.
        auto produce = [&]() -> QCoro::Task<void> {
            QByteArray encoded(base64::encodedSize(kChunk), Qt::Uninitialized);
            for (int i = 0; i < chunks; ++i) {
                // i is cut to one byte, so the first byte repeats every 256 chunks.
                data[0] = char(i); // a different chunk each time
                base64::encodeTo(data, encoded.data());
                bj::object payload;
                payload["transferId"] = transferId.toStdString();
                payload["fileId"] = fileId.toStdString();
                payload["index"] = i;
                payload["offset"] = qint64(i) * kChunk;
                // Assigning the view into the JSON object copies the text, so encoded can be
                // overwritten for the next chunk.
                payload["data"] = bj::string_view(encoded.constData(), size_t(encoded.size()));
                bj::object message;
                message["type"] = wire::type::kFileChunk;
                message["payload"] = std::move(payload);
                co_await link.sendMessage(std::move(message));
            }
            co_await link.close();
            loop.quit();
        };
        auto task = produce();
        // If produce already ran to its end, its quit() came before exec() and could not stop it,
        // so the loop is skipped.
        if (!link.isClosed())
            loop.exec();
        senderCpu = threadCpuSeconds();
    });
    sender->start();
    sender->wait();
    receiver->wait();
    // Read after both threads have joined, so the time includes the receiver draining the last
    // chunks.
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    delete sender;
    delete receiver;

    // MB is 10^6 bytes here, counted from the bytes actually received rather than total.
    const double linkMBps = double(receivedBytes.load()) / 1e6 / seconds;
    // Runs only after the link threads are gone, so the two measurements do not share the machine.
    const double rawSeconds = rawTcpCopySeconds(total);
    std::printf("payload: %lld bytes in %d chunks, %.3f s\n", static_cast<long long>(receivedBytes.load()), chunks,
                seconds);
    std::printf("link payload rate: %.1f MB/s (%.1f MiB/s)\n", linkMBps, linkMBps * 1e6 / 1048576.0);
    std::printf("sender CPU: %.3f s, receiver CPU: %.3f s (%.2f / %.2f ms per MiB)\n", senderCpu, receiverCpu,
                senderCpu * 1e3 / chunks, receiverCpu * 1e3 / chunks);
    // What the pair would reach with a core per side: payload over the busier side's CPU time.
    std::printf("CPU-bound payload rate (busier side): %.1f MB/s\n",
                double(total) / 1e6 / std::max(senderCpu, receiverCpu));
    std::printf("raw TCP copy of the same amount: %.3f s, %.1f MB/s\n", rawSeconds, double(total) / 1e6 / rawSeconds);
    std::printf("peak RSS: %.1f MiB\n", peakRssMiB());
    std::printf("RESULT link_payload_mbps=%.1f MB/s\n", linkMBps);
    // Exit status 0 only when exactly total bytes arrived.
    return receivedBytes.load() == total ? 0 : 1;
}
