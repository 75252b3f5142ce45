// A copied text sent while a large file streams to a peer that reads slowly: how long the text
// waits behind the file's chunk lines on the same link. The sender is a PeerConnection fed the
// way a transfer feeds it (one chunk line at a time, each awaited); the peer is a raw socket on
// a thread of this process that reads at a fixed rate and opens only the small lines. Loopback only.
// Usage: slow_reader_bench [file MiB, default 40] [reader MB/s, default 4] [copy after ms, default 3000]

#include "raw_tcp_copy.h"
#include "features/transfer/data/transfer_codec.h"
#include "shared/services/base64.h"
#include "shared/services/crypto_service.h"
#include "shared/services/json.h"
#include "shared/services/peer_connection.h"
#include "shared/services/wire_protocol.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimer>
#include <QUuid>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

using namespace orvanta;
namespace bj = boost::json;

namespace {

// Steady-clock nanoseconds that both threads read, so the copy time stamped on the main thread and
// the arrival time stamped on the reader thread can be subtracted directly.
qint64 nowNanos()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Lines below this size are opened by the reader; chunk lines are only counted.
constexpr qsizetype kSmallLine = 64 * 1024;

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The first argument is the count of chunk lines to send, one per wire::kChunkSize buffer.
    const int chunks = argc > 1 ? QByteArray(argv[1]).toInt() : 40;
    // Converted from MB/s to bytes per second: the default 4 becomes 4e6.
    const double readerRate = (argc > 2 ? QByteArray(argv[2]).toDouble() : 4.0) * 1e6;
    const int copyAfterMs = argc > 3 ? QByteArray(argv[3]).toInt() : 3000;
    // The sender's link and the reader both use this one session key, so the reader can decrypt
    // what the link seals.
    const QString key = CryptoService().generateSessionKey();

    sockaddr_in addr;
    // The listener exists before the reader thread starts, so the client below can connect to the
    // port it got.
    int listener = listenOnLoopback(addr);

    std::atomic<qint64> clipboardArrived{0};
    std::atomic<int> chunkLines{0};
    // readerBytes and receiveBuffer are written only by the reader thread and read by main after
    // join.
    qint64 readerBytes = 0;
    int receiveBuffer = 0;
    std::thread reader([&] {
        CryptoService crypto;
        const int s = accept(listener, nullptr, nullptr);
        socklen_t optLen = sizeof receiveBuffer;
        getsockopt(s, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, &optLen);
        QByteArray pending;
        QByteArray buffer(64 * 1024, Qt::Uninitialized);
        const qint64 start = nowNanos();
        // Runs until every chunk line is counted and the text has arrived, or until a read returns
        // zero or an error.
        while (chunkLines < chunks || clipboardArrived == 0) {
            // Reads no faster than the rate: a peer whose disk or CPU keeps it behind.
            const double allowed = readerRate * double(nowNanos() - start) / 1e9 - double(readerBytes);
            // Under 16 KiB of budget it sleeps 2 ms instead of reading, so reads are not tiny.
            if (allowed < 16 * 1024) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            const ssize_t n = read(s, buffer.data(), size_t(qMin<double>(allowed, double(buffer.size()))));
            if (n <= 0)
                break;
            readerBytes += n;
            pending.append(buffer.constData(), n);
            qsizetype feed;
            // Lines end at '\n'; a partial line stays in pending until the rest arrives.
            while ((feed = pending.indexOf('\n')) >= 0) {
                const QByteArray line = pending.left(feed);
                pending.remove(0, feed + 1);
                if (line.size() >= kSmallLine) {
                    ++chunkLines;
                    continue;
                }
                // Small lines are taken as JSON objects whose "enc" field holds the encrypted
                // message; any other line is skipped.
                const auto sealed = json::parseObject(line);
                const auto enc = sealed ? json::text(*sealed, "enc") : std::nullopt;
                if (!enc)
                    continue;
                const auto message = json::parseObject(crypto.decryptString(*enc, key).toUtf8());
                // The arrival is stamped when the decrypted message has the clipboard type.
                if (message && json::text(*message, "type") == QLatin1String(wire::type::kClipboardSync))
                    clipboardArrived = nowNanos();
            }
        }
        ::close(s);
    });

    auto *socket = new QTcpSocket;
    socket->connectToHost(QHostAddress::LocalHost, ntohs(addr.sin_port));
    if (!socket->waitForConnected(5000))
        return 2;
    CryptoService crypto;
    PeerConnection link(crypto, false, socket, false, key);

    QByteArray data(wire::kChunkSize, Qt::Uninitialized);
    QRandomGenerator gen(11);
    // Seeded random bytes, so every run sends the same data.
    gen.fillRange(reinterpret_cast<quint32 *>(data.data()), data.size() / 4);
    const QString transferId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString fileId = QUuid::createUuid().toString(QUuid::WithoutBraces);

    QEventLoop loop;
    QElapsedTimer wall;
    wall.start();
    int handed = 0;
    auto produce = [&]() -> QCoro::Task<void> {
        // Stops early once the link is closed.
        for (int i = 0; i < chunks && !link.isClosed(); ++i) {
            // The first byte differs per chunk, so no two chunk lines are alike.
            data[0] = char(i);
            auto encoded = std::make_shared<QByteArray>(base64::encodedSize(data.size()), Qt::Uninitialized);
            base64::encodeTo(data, encoded->data());
            // The next chunk is not encoded until this send's task completes, as a transfer feeds
            // the link.
            co_await link.sendText(transfer_codec::encodedChunkText(transferId, fileId, qint64(i) * data.size(),
                                                                    std::move(encoded)));
            ++handed;
        }
    };
    auto producing = produce();

    qint64 copiedAt = 0;
    int handedAtCopy = 0;
    // At copy time it records how many chunk lines were handed over and sends the text through
    // spawn, without waiting on it in the timer callback.
    QTimer::singleShot(copyAfterMs, [&] {
        handedAtCopy = handed;
        copiedAt = nowNanos();
        bj::object payload{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()},
                           {"content", "コピーした文章"},
                           {"timestamp", QDateTime::currentMSecsSinceEpoch()},
                           {"sourceDeviceId", "11111111-1111-4111-8111-111111111111"}};
        spawn(link.sendMessage(bj::object{{"type", wire::type::kClipboardSync}, {"payload", std::move(payload)}}));
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Checked every 5 ms; a closed link also ends the wait, so a failed run does not hang
        // until the cap.
        if ((chunkLines >= chunks && clipboardArrived != 0) || link.isClosed())
            loop.quit();
    });
    poll.start(5);
    // A ten-minute cap on the whole run.
    QTimer::singleShot(10 * 60 * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    // The link is aborted before the join, because the reader only leaves its loop once it has
    // seen everything or a read fails.
    link.abort();
    reader.join();
    ::close(listener);

    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    // -1 means the text never arrived.
    const double behindMs = clipboardArrived != 0 ? double(clipboardArrived - copiedAt) / 1e6 : -1;
    std::printf("file: %d MiB in 1 MiB chunk lines; reader %.1f MB/s, its socket receive buffer %d bytes\n", chunks,
                readerRate / 1e6, receiveBuffer);
    std::printf("text copied %d ms in, with %d of %d chunk lines handed to the link; all read after %.2f s\n",
                copyAfterMs, handedAtCopy, chunks, seconds);
    std::printf("RESULT clipboard_behind_transfer_ms=%.0f ms\n", behindMs);
    // Success needs both the text and every chunk line to have reached the reader.
    return behindMs >= 0 && chunkLines >= chunks ? 0 : 1;
}
