// Weeks of transfers, compressed: the real `orvanta` program, windowed (offscreen Qt Quick) with
// its transfer screen open, receives from a real headless copy round after round, and its
// resident memory is followed. Each round is one transfer of 2,000 files of 4 KiB, then one of a
// single 200 MB file. Prints, per round, the small files' rate, the large file's rate and both
// programs' RSS; at the end the receiver's RSS after the first and after the last round (each
// read 12 s after its round, once the program has summarised the round's transfers), the growth
// between them (which should stay flat: at most 100 transfers are kept, each finished one as a
// bounded summary), and the small files' rate of the first and of the last round (which should
// not fall).
//
// Both copies run inside a network namespace of their own (loopback only), on 127.0.0.2 and
// 127.0.0.3 with ports that are not the defaults, without mDNS and with a fake interface list.
// They are paired and driven with the control commands (`orvanta pair --qr`, `orvanta send`), as
// tests/end_to_end/control_commands.py does. The receiver runs with --accept-from-paired, which
// accepts each transfer without the receive dialog and opens the transfer screen, as pressing
// "受信する" does. The received files are deleted after each round.
//
// Usage: soak_bench [rounds, default $SOAK_ROUNDS or 200] [window|headless, default window]
// ("headless" runs the receiver without its window, to tell the screens' share of the memory
// from the engine's; ORVANTA_APP=<path> picks another program).
// The data lives in /tmp and is deleted after.

#include "transfer_processes.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <optional>

#ifndef ORVANTA_APP_PATH
#define ORVANTA_APP_PATH "orvanta"
#endif

using namespace orvanta;

namespace {

constexpr int kSmallFiles = 2000;
constexpr qint64 kSmallSize = 4096;
constexpr qint64 kLargeMiB = 200;
constexpr int kLinkPort = 47535;
constexpr int kDiscoveryPort = 47536;
constexpr int kLimitMs = 600000; // an upper bound for each wait, never a sleep
constexpr int kSettleMs = 12000; // the program's summary delay (10 s) and its release of memory (1 s)

QString appPath()
{
    const QString given = qEnvironmentVariable("ORVANTA_APP");
    return given.isEmpty() ? QStringLiteral(ORVANTA_APP_PATH) : given;
}

// One copy of the program with its own home, data folder, control socket and address.
struct Copy {
    QString name;
    QString home;
    QString socket;
    QString address;
    QProcess process;

    Copy(const QString &root, const QString &copyName, int number)
        : name(copyName)
        , home(root + QLatin1Char('/') + copyName)
        , socket(root + QLatin1Char('/') + copyName + QStringLiteral(".sock"))
        , address(QStringLiteral("127.0.0.%1").arg(number))
    {
        QDir().mkpath(home + QStringLiteral("/data"));
        QDir().mkpath(home + QStringLiteral("/run"));
        QFile::setPermissions(home + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        process.setProcessEnvironment(env);
        process.setStandardOutputFile(home + QStringLiteral("/out.txt"));
        process.setStandardErrorFile(home + QStringLiteral("/err.txt"));
    }

    ~Copy()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(10000)) {
                process.kill();
                process.waitForFinished(5000);
            }
        }
    }

    void start(const QStringList &extra)
    {
        QStringList args{QStringLiteral("--data-dir"), home + QStringLiteral("/data"), QStringLiteral("--control-socket"),
                         socket, QStringLiteral("--listen-address"), address, QStringLiteral("--port"),
                         QString::number(kLinkPort), QStringLiteral("--peer-port"), QString::number(kLinkPort),
                         QStringLiteral("--discovery-port"), QString::number(kDiscoveryPort), QStringLiteral("--no-mdns"),
                         QStringLiteral("--interfaces"), address + QStringLiteral("/24")};
        process.start(appPath(), args + extra);
    }

    QString output() const
    {
        QFile file(home + QStringLiteral("/out.txt"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // The end of what the copy wrote to its standard error (its debug log).
    QString errors() const
    {
        QFile file(home + QStringLiteral("/err.txt"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).right(3000) : QString();
    }

    // Resident memory now, in MiB (VmRSS), or -1.
    double rssMiB() const
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(process.processId()));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
        }
        return -1;
    }

    // Runs `orvanta <command> --control-socket <socket> <args>`; the exit status (-1: did not
    // end in time), its output in `out`. A failure prints what the command and this copy said.
    int command(const QString &cmd, const QStringList &args, QString *out = nullptr) const
    {
        QProcess client;
        client.setProcessEnvironment(process.processEnvironment());
        client.start(appPath(), QStringList{cmd, QStringLiteral("--control-socket"), socket} + args);
        if (!client.waitForFinished(kLimitMs)) {
            client.kill();
            client.waitForFinished();
            return -1;
        }
        const QString said = QString::fromUtf8(client.readAllStandardOutput());
        if (out)
            *out = said;
        const int status = client.exitStatus() == QProcess::NormalExit ? client.exitCode() : -1;
        if (status != 0 && cmd != QLatin1String("status")) {
            std::printf("orvanta %s exited %d:\n%s%s--- %s, last lines ---\n%s\n", qPrintable(cmd), status,
                        qPrintable(said), qPrintable(QString::fromUtf8(client.readAllStandardError())),
                        qPrintable(name), qPrintable(output().right(3000)));
            std::fflush(stdout);
        }
        return status;
    }

    std::optional<QJsonObject> json(const QString &cmd) const
    {
        QString out;
        if (command(cmd, {QStringLiteral("--json")}, &out) != 0)
            return std::nullopt;
        return QJsonDocument::fromJson(out.toUtf8()).object();
    }
};

bool until(const std::function<bool()> &check)
{
    QDeadlineTimer deadline(kLimitMs);
    while (!deadline.hasExpired()) {
        if (check())
            return true;
        QThread::msleep(50);
    }
    return false;
}

bool makeSmallFiles(const QString &folder, QStringList *paths)
{
    QRandomGenerator random(20270101);
    QByteArray bytes(kSmallSize, Qt::Uninitialized);
    for (int i = 0; i < kSmallFiles; ++i) {
        random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
        const QString path = folder + QStringLiteral("/%1").arg(i, 4, 10, QLatin1Char('0'));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return false;
        paths->append(path);
    }
    return true;
}

// The files saved in `folder` (".part" files left out).
int savedCount(const QString &folder)
{
    return int(QDir(folder).entryList(QDir::Files).size());
}

// Runs this program again inside a network namespace of its own with only loopback up.
int isolated(int argc, char **argv)
{
    QStringList args{QStringLiteral("-n"), QStringLiteral("sh"), QStringLiteral("-c"),
                     QStringLiteral("ip link set lo up && exec \"$0\" \"$@\"")};
    for (int i = 0; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    QProcess unshare;
    unshare.setProcessChannelMode(QProcess::ForwardedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORVANTA_SOAK_ISOLATED"), QStringLiteral("1"));
    unshare.setProcessEnvironment(env);
    unshare.start(QStringLiteral("unshare"), args);
    if (!unshare.waitForStarted()) {
        std::printf("cannot start unshare: the benchmark runs the program only inside a network namespace\n");
        return 2;
    }
    unshare.waitForFinished(-1);
    return unshare.exitStatus() == QProcess::NormalExit ? unshare.exitCode() : 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("ORVANTA_SOAK_ISOLATED")) {
        QCoreApplication app(argc, argv);
        return isolated(argc, argv);
    }
    QCoreApplication app(argc, argv);
    const QString defaultRounds = qEnvironmentVariable("SOAK_ROUNDS", QStringLiteral("200"));
    const int rounds = qMax(2, app.arguments().value(1, defaultRounds).toInt());
    // A short folder name: the send command carries 2,000 absolute paths in one control line.
    QTemporaryDir work(QStringLiteral("/tmp/osk-XXXXXX"));
    if (!work.isValid())
        return 2;
    const QString root = work.path();
    QDir().mkpath(root + QStringLiteral("/s"));
    QStringList small;
    std::printf("making %d files of 4 KiB in %s/s\n", kSmallFiles, qPrintable(root));
    std::fflush(stdout);
    if (!makeSmallFiles(root + QStringLiteral("/s"), &small))
        return 2;
    const QString large = root + QStringLiteral("/large.bin");
    if (!bench::prepareSource(large, kLargeMiB))
        return 2;

    Copy sender(root, QStringLiteral("h"), 2);
    Copy receiver(root, QStringLiteral("w"), 3);
    sender.start({QStringLiteral("--headless"), QStringLiteral("--show-qr")});
    const bool windowed = app.arguments().value(2) != QLatin1String("headless");
    receiver.start(windowed ? QStringList{QStringLiteral("--accept-from-paired")}
                            : QStringList{QStringLiteral("--headless"), QStringLiteral("--accept-from-paired")});
    const auto answers = [](const Copy &copy) { return copy.json(QStringLiteral("status")).has_value(); };
    if (!until([&] { return answers(sender) && answers(receiver); })) {
        std::printf("the copies did not start\n--- sender ---\n%s\n", qPrintable(sender.output()));
        return 3;
    }
    const QString receiverId = receiver.json(QStringLiteral("status"))->value(QStringLiteral("deviceId")).toString();
    QString payload;
    until([&] {
        const auto found = QRegularExpression(QStringLiteral("qr payload: (\\{.*\\})")).match(sender.output());
        payload = found.captured(1);
        return found.hasMatch();
    });
    if (payload.isEmpty() || receiver.command(QStringLiteral("pair"), {QStringLiteral("--qr"), payload}) != 0) {
        std::printf("pairing failed\n");
        return 3;
    }
    const auto connected = [&] {
        const auto devices = sender.json(QStringLiteral("devices"));
        if (!devices)
            return false;
        for (const QJsonValue &d : devices->value(QStringLiteral("devices")).toArray())
            if (d[QStringLiteral("deviceId")].toString() == receiverId && d[QStringLiteral("connected")].toBool())
                return true;
        return false;
    };
    if (!until(connected)) {
        std::printf("the copies did not connect\n");
        return 3;
    }
    const QString downloads = receiver.home + QStringLiteral("/Downloads");
    std::printf("paired; %d rounds of %d files of 4 KiB and one file of %lld MB into the %s program\n", rounds,
                kSmallFiles, static_cast<long long>(kLargeMiB), windowed ? "windowed" : "headless");
    std::fflush(stdout);

    double firstRss = 0, lastRss = 0, firstRate = 0, lastRate = 0, largeRateSum = 0;
    for (int round = 1; round <= rounds; ++round) {
        QElapsedTimer clock;
        clock.start();
        if (sender.command(QStringLiteral("send"), QStringList{receiverId, QStringLiteral("--")} + small) != 0) {
            std::printf("round %d: the small files were not sent\n--- receiver's log ---\n%s\n", round,
                        qPrintable(receiver.errors()));
            return 4;
        }
        const double smallSeconds = double(clock.nsecsElapsed()) / 1e9;
        clock.restart();
        if (sender.command(QStringLiteral("send"), {receiverId, QStringLiteral("--"), large}) != 0) {
            std::printf("round %d: the large file was not sent\n--- receiver's log ---\n%s\n", round,
                        qPrintable(receiver.errors()));
            return 4;
        }
        const double largeSeconds = double(clock.nsecsElapsed()) / 1e9;
        // The send command ends when the receiver has read everything; its last renames may
        // still be on their way.
        if (!until([&] { return savedCount(downloads) == kSmallFiles + 1; })) {
            std::printf("round %d: %d files saved, not %d\n", round, savedCount(downloads), kSmallFiles + 1);
            return 4;
        }
        if (round == 1 && QFileInfo(QDir(downloads).filePath(QStringLiteral("large.bin"))).size() != kLargeMiB * 1048576) {
            std::printf("the large file was not saved whole\n");
            return 4;
        }
        QDir(downloads).removeRecursively();
        // Where growth is measured, the round's transfers have been summarised (10 s after they
        // ended) and the freed memory handed back, as in a copy that waits for its next transfer.
        QThread::msleep(round == 1 || round == rounds ? kSettleMs : 300);
        const double rss = receiver.rssMiB();
        const double rate = kSmallFiles / smallSeconds;
        const double largeRate = double(kLargeMiB) * 1.048576 / largeSeconds;
        largeRateSum += largeRate;
        if (round == 1) {
            firstRss = rss;
            firstRate = rate;
        }
        lastRss = rss;
        lastRate = rate;
        if (round <= 5 || round % 10 == 0 || round == rounds) {
            std::printf("round %3d: %6.0f files/s, %5.0f MB/s; RSS receiver %.1f MiB, sender %.1f MiB\n", round, rate,
                        largeRate, rss, sender.rssMiB());
            std::fflush(stdout);
        }
    }
    const double growth = lastRss - firstRss;
    std::printf("receiver RSS after round 1: %.1f MiB, after round %d: %.1f MiB; growth %.1f MiB over %d transfers "
                "(%.1f KiB per transfer)\n",
                firstRss, rounds, lastRss, growth, 2 * (rounds - 1), growth * 1024.0 / (2 * (rounds - 1)));
    std::printf("small files: %.0f files/s in round 1, %.0f files/s in round %d; large file: %.0f MB/s on average\n",
                firstRate, lastRate, rounds, largeRateSum / rounds);
    std::printf("RESULT soak_files_per_s_first=%.0f files/s\n", firstRate);
    std::printf("RESULT soak_files_per_s_last=%.0f files/s\n", lastRate);
    std::printf("RESULT soak_rss_growth_mib=%.1f MiB\n", growth);
    return 0;
}
