// discovery_node: runs one NetworkScanner on the real interfaces and prints what it finds, one
// line per event, for the namespace tests (never run it on a real network):
//   READY <ms>
//   DEVICE <ms> <id> <name> <platform> <address>   (every recording)
//   GONE <ms> <id>                                  (an id left the published list)
// Options: --id ID --name NAME --host LABEL --no-mdns --sweep-delay MS --duration S
// SIGTERM or SIGINT stops it cleanly (mDNS goodbyes); SIGUSR1 starts a discovery round, as the
// nearby-devices screen does.
#include "features/pairing/data/network_scanner.h"
#include "shared/platform/mdns_dns_sd.h"
#include "shared/platform/system_network_interfaces.h"
#include "shared/services/async.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSet>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>

using namespace orvanta;

namespace {

std::atomic<bool> g_stop{false};
std::atomic<bool> g_round{false};

void onSignal(int)
{
    g_stop = true;
}

void onRoundSignal(int)
{
    g_round = true;
}

void out(const QString &line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{"id", "device id", "id"},
                       {"name", "device name", "name"},
                       {"host", "mDNS host label", "label"},
                       {"no-mdns", "neither announce nor browse"},
                       {"sweep-delay", "ms before the first sweep", "ms", "10000"},
                       {"duration", "seconds to run (0: until a signal)", "s", "0"}});
    parser.process(app);
    const QString id = parser.value("id");
    const QString name = parser.value("name");
    if (id.isEmpty() || name.isEmpty()) {
        std::fputs("discovery_node: --id and --name are required\n", stderr);
        return 2;
    }
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    std::signal(SIGUSR1, onRoundSignal);

    SystemNetworkInterfaces interfaces;
    MdnsOptions mdns;
    mdns.hostLabel = parser.value("host");
    MdnsDnsSd dnsSd(interfaces, mdns);
    NetworkScannerOptions options;
    options.mdnsEnabled = !parser.isSet("no-mdns");
    options.sweepDelay = std::chrono::milliseconds(parser.value("sweep-delay").toInt());
    NetworkScanner scanner(ScannerIdentity{[id] { return id; }, [name] { return name; }}, interfaces, dnsSd, options);

    QElapsedTimer clock;
    clock.start();
    QSet<QString> present;
    scanner.onDeviceSeen = [&](const QString &deviceId, const QString &) {
        for (const DiscoveredDevice &d : scanner.current()) {
            if (d.deviceId == deviceId)
                out(QStringLiteral("DEVICE %1 %2 %3 %4 %5").arg(clock.elapsed()).arg(d.deviceId, d.deviceName, d.platform, d.address));
        }
    };
    QObject::connect(&scanner, &NetworkScanner::devices, [&](const QList<DiscoveredDevice> &list) {
        QSet<QString> now;
        for (const DiscoveredDevice &d : list)
            now.insert(d.deviceId);
        for (const QString &gone : present - now)
            out(QStringLiteral("GONE %1 %2").arg(clock.elapsed()).arg(gone));
        present = now;
    });

    bool stopping = false;
    auto finish = [&] {
        if (stopping)
            return;
        stopping = true;
        spawn([](NetworkScanner &s) -> QCoro::Task<void> {
            co_await s.dispose();
            QCoreApplication::quit();
        }(scanner));
    };
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (g_stop)
            finish();
        else if (g_round.exchange(false))
            scanner.startRound();
    });
    poll.start(50);
    const int duration = parser.value("duration").toInt();
    if (duration > 0)
        QTimer::singleShot(duration * 1000, finish);

    spawn([](NetworkScanner &s, QElapsedTimer &c) -> QCoro::Task<void> {
        co_await s.start();
        out(QStringLiteral("READY %1").arg(c.elapsed()));
    }(scanner, clock));
    return app.exec();
}
