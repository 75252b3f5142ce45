// Start-up with a large store: builds a data folder through the store's own code (10,000
// clipboard entries, 200 of them 1 MB PNG images, 50 paired devices, onboarding done), then
// starts the real program offscreen on it and reads the time from process start to the first
// frame of its window (the window front end prints it when ORVANTA_REPORT_FIRST_FRAME is set)
// with the processor time used until then (the figure that a busy machine does not inflate),
// and the program's resident memory after 10 s of idling. The program runs in a network
// namespace of its own (`unshare -n`, loopback only), so its subnet sweep and mDNS reach
// nothing; without the rights to make one, the bench stops instead of starting it.
// Usage: startup_bench [runs, default 3] (the data lives in /tmp and is deleted after).

#include "features/clipboard/domain/clipboard_repository.h"
#include "shared/models/device.h"
#include "shared/platform/secret_store.h"
#include "shared/services/box.h"
#include "shared/services/errors.h"
#include "shared/services/local_db_service.h"
#include "shared/services/setting_keys.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

using namespace orvanta;

namespace {

constexpr int kItems = 10000;
constexpr int kImages = 200;
constexpr int kDevices = 50;
constexpr int kIdleSeconds = 10;

// No secure storage: the store key goes to the key file in the data folder, where the program
// finds it again (its own keychain is unreachable without a session bus as well).
class NoSecretStore : public SecretStore {
public:
    QCoro::Task<std::optional<QString>> read(QString) override
    {
        throw Error(QStringLiteral("no secure storage in the benchmark"));
        co_return std::nullopt;
    }
    QCoro::Task<void> write(QString, QString) override
    {
        throw Error(QStringLiteral("no secure storage in the benchmark"));
        co_return;
    }
};

quint64 nextRandom(quint64 &x)
{
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
}

// A PNG of about 1 MB: noise, which PNG cannot shrink, as photos mostly are.
QByteArray makePng(quint64 seed)
{
    QImage image(500, 500, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = quint32(nextRandom(seed)) | 0xff000000u;
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

QCoro::Task<void> fillStore(QString folder, bool *ok)
{
    NoSecretStore secrets;
    LocalDbServiceOptions options;
    options.dataFolder = folder;
    options.secretStore = &secrets;
    LocalDbService db(options);
    co_await db.init();
    ClipboardRepository clipboard(db);
    const QString image = QString::fromLatin1(makePng(7).toBase64());
    std::printf("image entries: %.2f MB of PNG each\n", double(image.size()) * 3 / 4 / 1e6);
    quint64 seed = 88172645463325252ull;
    const QDateTime start = QDateTime::currentDateTime().addDays(-30);
    for (int i = 0; i < kItems; ++i) {
        auto item = std::make_shared<ClipboardItem>();
        item->id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        item->timestamp = start.addSecs(i * 60);
        if (i % (kItems / kImages) == kItems / kImages - 1) {
            item->contentType = QStringLiteral("image");
            item->mimeType = QStringLiteral("image/png");
            item->content = image;
        } else if (i % 10 == 0) {
            item->contentType = QStringLiteral("url");
            item->content = QStringLiteral("https://example.com/page/%1").arg(nextRandom(seed) % 100000);
        } else {
            item->contentType = QStringLiteral("text");
            item->content = QStringLiteral("クリップボードの項目 %1: %2").arg(i).arg(nextRandom(seed));
        }
        if (i % 3 == 0)
            item->sourceDeviceName = QStringLiteral("Pixel %1").arg(i % kDevices);
        co_await clipboard.save(item);
    }
    for (int i = 0; i < kDevices; ++i) {
        auto device = std::make_shared<Device>();
        device->deviceId = QStringLiteral("33333333-3333-4333-8333-%1").arg(i, 12, 10, QLatin1Char('0'));
        device->deviceName = QStringLiteral("Pixel %1").arg(i);
        device->platform = QStringLiteral("android");
        device->address = QStringLiteral("127.0.1.%1").arg(i + 1); // loopback: nothing outside the machine
        device->sessionKey = QString::fromLatin1(QByteArray(32, char('a' + i % 26)).toBase64());
        device->pairedAt = start;
        BoxKey key(device->deviceId);
        BoxValue value(std::move(device));
        co_await db.deviceBox().put(std::move(key), std::move(value));
    }
    // Onboarding done: the program opens on its home screen.
    co_await db.setSetting(settings::kOnboardingSeen, true);
    *ok = db.clipboardBox().size() == kItems && db.deviceBox().size() == kDevices;
}

double residentMiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

struct RunFigures {
    double firstFrameMs = 0;
    double firstFrameCpuMs = 0; // processor time the program had used by then (all threads)
    double idleRssMiB = 0;
};

// The number after "<name>=" in the program's output, up to the line end.
std::optional<double> reported(const QByteArray &output, const QByteArray &name)
{
    const QByteArray key = name + '=';
    const qsizetype at = output.indexOf(key);
    const qsizetype end = at < 0 ? -1 : output.indexOf('\n', at);
    if (end < 0)
        return std::nullopt;
    return output.mid(at + key.size(), end - at - key.size()).trimmed().toDouble();
}

// Starts the program on the folder in a namespace of its own and reads its figures.
std::optional<RunFigures> runProgram(const QString &program, const QString &folder, bool measureIdle)
{
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    env.insert(QStringLiteral("ORVANTA_REPORT_FIRST_FRAME"), QStringLiteral("1"));
    env.insert(QStringLiteral("HOME"), folder);
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::SeparateChannels);
    // The paired devices are away: their addresses are on loopback, but nothing listens on the
    // peer port given here, so each reconnection is refused at once instead of the program
    // dialling its own listener fifty times.
    // unshare runs the shell in the new namespace itself (no fork), and the shell becomes the
    // program: the process id QProcess knows is the program's.
    app.start(QStringLiteral("unshare"),
              {QStringLiteral("-n"), QStringLiteral("sh"), QStringLiteral("-c"),
               QStringLiteral("ip link set lo up && exec \"$0\" --data-dir \"$1\" --peer-port 9"), program, folder});
    if (!app.waitForStarted(10000)) {
        std::printf("cannot start unshare: %s\n", qPrintable(app.errorString()));
        return std::nullopt;
    }
    std::optional<double> firstFrame;
    QByteArray output;
    QElapsedTimer waited;
    waited.start();
    while (!firstFrame && app.state() == QProcess::Running && waited.elapsed() < 60000) {
        app.waitForReadyRead(200);
        output += app.readAllStandardOutput();
        firstFrame = reported(output, "first_frame_ms");
    }
    RunFigures figures;
    bool ok = firstFrame.has_value();
    if (ok && measureIdle) {
        QThread::sleep(kIdleSeconds);
        figures.idleRssMiB = residentMiB(app.processId());
        ok = app.state() == QProcess::Running && figures.idleRssMiB > 0;
    }
    app.terminate();
    if (!app.waitForFinished(10000)) {
        app.kill();
        app.waitForFinished(5000);
    }
    if (!ok) {
        std::printf("no first frame; the program said:\n%s\n%s\n", output.constData(),
                    app.readAllStandardError().right(4000).constData());
        return std::nullopt;
    }
    figures.firstFrameMs = *firstFrame;
    figures.firstFrameCpuMs = reported(output, "first_frame_cpu_ms").value_or(-1);
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv); // QImage makes the PNG
    const int runs = std::max(1, argc > 1 ? QByteArray(argv[1]).toInt() : 3);
    // ORVANTA_APP names another build of the program (e.g. an older one, for a before/after run).
    const QString program = qEnvironmentVariableIsEmpty("ORVANTA_APP") ? QStringLiteral(ORVANTA_APP_PATH)
                                                                      : qEnvironmentVariable("ORVANTA_APP");
    if (!QFileInfo::exists(program)) {
        std::printf("no program at %s\n", qPrintable(program));
        return 4;
    }

    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/orvanta-startup-bench-XXXXXX"));
    const QString folder = work.filePath(QStringLiteral("data"));
    QDir().mkpath(folder);
    std::printf("making a store of %d clipboard entries (%d images) and %d paired devices in %s\n", kItems, kImages,
                kDevices, qPrintable(folder));
    std::fflush(stdout);
    QElapsedTimer timer;
    timer.start();
    bool filled = false;
    bool done = false;
    std::exception_ptr failure;
    QEventLoop loop;
    auto fill = [](QString folder, bool *filled, bool *done, std::exception_ptr *failure,
                   QEventLoop *loop) -> QCoro::Task<void> {
        try {
            co_await fillStore(folder, filled);
        } catch (...) {
            *failure = std::current_exception();
        }
        *done = true;
        loop->quit();
    };
    auto filling = fill(folder, &filled, &done, &failure, &loop);
    if (!done)
        loop.exec();
    if (failure || !filled) {
        std::printf("the store could not be made\n");
        return 4;
    }
    qint64 storeBytes = 0;
    for (const QFileInfo &file : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden))
        storeBytes += file.size();
    std::printf("store made in %.1f s: %.1f MB on disk\n", double(timer.elapsed()) / 1000.0, double(storeBytes) / 1e6);
    std::fflush(stdout);

    // The first run also reads the store into the page cache; the later ones are the figures.
    std::vector<double> frames;
    std::vector<double> frameCpu;
    double idleRss = 0;
    for (int run = 0; run <= runs; ++run) {
        const auto figures = runProgram(program, folder, run == runs);
        if (!figures)
            return 4;
        std::printf("run %d: first frame after %.0f ms (%.0f ms of processor time)%s\n", run, figures->firstFrameMs,
                    figures->firstFrameCpuMs, run == 0 ? " (cold, not counted)" : "");
        if (run == runs) {
            idleRss = figures->idleRssMiB;
            std::printf("resident memory after %d s idle: %.1f MiB\n", kIdleSeconds, idleRss);
        }
        if (run > 0) {
            frames.push_back(figures->firstFrameMs);
            frameCpu.push_back(figures->firstFrameCpuMs);
        }
        std::fflush(stdout);
    }
    std::sort(frames.begin(), frames.end());
    std::sort(frameCpu.begin(), frameCpu.end());
    std::printf("RESULT startup_idle_rss_mib=%.1f MiB\n", idleRss);
    std::printf("RESULT startup_first_frame_cpu_ms=%.0f ms\n", frameCpu[frameCpu.size() / 2]);
    std::printf("RESULT startup_first_frame_ms=%.0f ms\n", frames[frames.size() / 2]);
    return 0;
}
