// Replays a clipboard_history box of 10,000 entries (200 of them 1 MB PNG images as Base64)
// and puts 10,000 small records one call each. Prints the replay rate (MB/s, MB = 10^6 bytes,
// best of several opens; also in CPU time) and the put rate (records/s). Then opens copies of
// the log with damage in the middle (the open looks for the frames after it, keeps the damaged
// bytes beside the log and rewrites the log) and prints each open's time and what it kept.

#include "shared/services/box.h"
#include "shared/services/box_cipher.h"
#include "shared/services/box_codec.h"
#include "shared/services/clipboard_item_adapter.h"
#include "shared/services/device_adapter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>
#include <QUuid>

#include <cstdio>
#include <functional>
#include <ctime>

using namespace orvanta;

namespace {

// Runs a box write to its end (box writes finish without waiting on the loop).
void run(QCoro::Task<void> task)
{
    OneShot<Unit> done;
    [](QCoro::Task<void> t, OneShot<Unit> d) -> QCoro::Task<void> {
        try {
            co_await t;
            d.complete();
        } catch (...) {
            d.fail(std::current_exception());
        }
    }(std::move(task), done);
    while (!done.isSettled())
        QCoreApplication::processEvents();
    if (done.error())
        std::rethrow_exception(done.error());
}

// CPU time of this process: on a machine shared with other work the wall clock also counts waiting.
double cpuSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

ClipboardItemPtr item(const QString &content, const QString &contentType)
{
    auto c = std::make_shared<ClipboardItem>();
    c->id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    c->contentType = contentType;
    c->content = content;
    if (contentType == QLatin1String("image"))
        c->mimeType = QStringLiteral("image/png");
    c->sourceDeviceName = QStringLiteral("居間の iPad");
    c->timestamp = QDateTime::currentDateTime();
    return c;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    BoxCodec codec;
    codec.registerAdapter(std::make_unique<DeviceAdapter>());
    codec.registerAdapter(std::make_unique<ClipboardItemAdapter>());
    QByteArray key(32, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(key.data()), 8);
    BoxCipher cipher(key);

    constexpr int kEntries = 10000;
    constexpr int kImages = 200;
    {
        QByteArray png(1 << 20, Qt::Uninitialized);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(png.data()), png.size() / 4);
        const QString image = QString::fromLatin1(png.toBase64());
        auto box = Box::open(dir.path(), QStringLiteral("clipboard_history"), codec, &cipher);
        std::vector<std::pair<BoxKey, BoxValue>> batch;
        for (int i = 0; i < kEntries; ++i) {
            const bool isImage = i % (kEntries / kImages) == 0;
            auto c = isImage ? item(image, QStringLiteral("image"))
                             : item(QStringLiteral("クリップボードのテキスト %1 https://example.org/%1").arg(i), QStringLiteral("text"));
            batch.emplace_back(c->id, c);
            if (batch.size() == 50)
                run(box->putAll(std::exchange(batch, {})));
        }
        run(box->putAll(std::move(batch)));
    }
    const qint64 bytes = QFileInfo(Box::logPath(dir.path(), QStringLiteral("clipboard_history"))).size();

    double bestReplay = 1e9;
    double bestReplayCpu = 1e9;
    for (int round = 0; round < 7; ++round) {
        QElapsedTimer t;
        const double cpu0 = cpuSeconds();
        t.start();
        auto box = Box::open(dir.path(), QStringLiteral("clipboard_history"), codec, &cipher);
        const double s = t.nsecsElapsed() / 1e9;
        bestReplayCpu = std::min(bestReplayCpu, cpuSeconds() - cpu0);
        if (box->size() != kEntries) {
            std::fprintf(stderr, "replay lost entries: %lld\n", static_cast<long long>(box->size()));
            return 1;
        }
        bestReplay = std::min(bestReplay, s);
        std::printf("replay round %d: %.3f s\n", round + 1, s);
    }
    const double replayMbps = bytes / 1e6 / bestReplay;

    // Damage in the middle of the log: a flipped bit in the length field of a picture's frame
    // (the frames after it are searched for offset by offset, through the picture's 1.4 MB),
    // 4 MiB of random bytes, and 64 MiB of bytes that are each 0 or 1 (nearly every offset
    // looks like a frame header with a small length: the worst case for the search, held by
    // its budget).
    {
        QFile source(Box::logPath(dir.path(), QStringLiteral("clipboard_history")));
        source.open(QIODevice::ReadOnly);
        const QByteArray log = source.readAll();
        // The offset of the first picture frame past the middle.
        qint64 picture = 0;
        for (qint64 pos = 0; pos < log.size();) {
            const quint32 length = qFromLittleEndian<quint32>(log.constData() + pos);
            if (pos > log.size() / 2 && length > 1000000) {
                picture = pos;
                break;
            }
            pos += length;
        }
        struct Damage {
            const char *name;
            std::function<void(QByteArray &)> apply;
        };
        const std::vector<Damage> damages = {
            {"picture frame's length field", [&](QByteArray &b) { b[picture + 2] = char(b[picture + 2] ^ 0x01); }},
            {"4 MiB of random bytes",
             [](QByteArray &b) {
                 QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(b.data() + b.size() / 2 / 4 * 4), (4 << 20) / 4);
             }},
            {"64 MiB of 0/1 bytes",
             [](QByteArray &b) {
                 char *p = b.data() + b.size() / 3 / 4 * 4;
                 QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(p), (64 << 20) / 4);
                 for (qint64 i = 0; i < (64 << 20); ++i)
                     p[i] &= 1;
             }},
        };
        for (const Damage &damage : damages) {
            QTemporaryDir copy;
            QByteArray bytes = log;
            damage.apply(bytes);
            {
                QFile out(Box::logPath(copy.path(), QStringLiteral("clipboard_history")));
                out.open(QIODevice::WriteOnly);
                out.write(bytes);
            }
            bytes = QByteArray();
            QElapsedTimer t;
            const double cpu0 = cpuSeconds();
            t.start();
            auto box = Box::open(copy.path(), QStringLiteral("clipboard_history"), codec, &cipher);
            const double s = t.nsecsElapsed() / 1e9;
            const double cpu = cpuSeconds() - cpu0;
            const Box::Recovery &r = box->recovery();
            std::printf("damaged open (%s): %.3f s (CPU %.3f s), %lld of %d entries kept, %d damaged region(s) of %lld bytes kept aside\n",
                        damage.name, s, cpu, static_cast<long long>(box->size()), kEntries, r.damagedRegions,
                        static_cast<long long>(r.damagedBytes));
        }
    }

    auto box = Box::open(dir.path(), QStringLiteral("small"), codec, &cipher);
    std::vector<ClipboardItemPtr> small;
    for (int i = 0; i < kEntries; ++i)
        small.push_back(item(QStringLiteral("短いテキスト %1").arg(i), QStringLiteral("text")));
    QElapsedTimer t;
    t.start();
    for (const auto &c : small)
        run(box->put(c->id, c));
    const double putSeconds = t.nsecsElapsed() / 1e9;

    std::printf("log: %.1f MB, %d entries (%d images of 1 MB)\n", bytes / 1e6, kEntries, kImages);
    std::printf("replay: %.3f s, %.0f MB/s (CPU time of this process: %.3f s, %.0f MB/s)\n", bestReplay, replayMbps,
                bestReplayCpu, bytes / 1e6 / bestReplayCpu);
    std::printf("put: %d records in %.3f s, %.0f records/s\n", kEntries, putSeconds, kEntries / putSeconds);
    std::printf("RESULT box_replay_mbps=%.0f MB/s\n", replayMbps);
    return 0;
}
