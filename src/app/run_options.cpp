/*
 * Turns the command line into RunOptions, then into the settings AppRoot and the network layer
 * take. One table of options drives both the parser and the help text, so a new row appears in
 * both. parseRunOptions checks each value and each combination of options and stops at the first
 * error. The helpers below resolve the start files and map RunOptions onto AppRootOptions and a
 * source of network interfaces.
 */
#include "app/run_options.h"

#include "app/app_root.h"
#include "shared/platform/fixed_network_interfaces.h"
#include "shared/platform/system_network_interfaces.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

#include <array>
#include <utility>

namespace orvanta {
namespace {

struct OptionRow {
    const char *name;
    // A row with a value name takes a value (shown as "--port N" in the help); one without it is a
    // flag.
    const char *valueName; // nullptr: a flag
    const char *description;
};

// Row order is the order of the help text; "help" is the only row that also gets "-h", both in the
// parser and in runOptionsHelp.
constexpr std::array kOptions{
    OptionRow{"data-dir", "DIR", "Folder of the local store."},
    OptionRow{"check-store", nullptr,
              "Only open the local store, print per box what was found, then exit (no network, no window); "
              "status 1 when damaged frames were kept aside or a box was moved aside."},
    OptionRow{"version", nullptr, "Print the version and exit."},
    OptionRow{"help", nullptr, "Print this help and exit."},
    OptionRow{"headless", nullptr, "Run without a window: questions on the terminal, one line per event."},
    OptionRow{"accept-from-paired", nullptr,
              "Accept transfers from paired devices without asking (windowed: the transfer screen opens)."},
    OptionRow{"minimized", nullptr, "Start without showing the window: in the tray where there is one, else minimised."},
    OptionRow{"show-qr", nullptr, "Headless: print a QR pairing code and its payload text."},
    OptionRow{"control-socket", "PATH", "Name or path of the control socket."},
    OptionRow{"listen-address", "ADDR",
              "IPv4 address of the link listener and the discovery socket, and source of outgoing links."},
    OptionRow{"port", "N", "Link port this instance listens on."},
    OptionRow{"peer-port", "N", "Port outgoing links connect to."},
    OptionRow{"discovery-port", "N", "Port of the discovery socket and of the DISCOVER messages it sends."},
    OptionRow{"no-mdns", nullptr, "Neither announce nor browse with mDNS."},
    OptionRow{"heartbeat-ms", "MS", "Heartbeat period of every link; a link is dead after three silent periods."},
    OptionRow{"interfaces", "ADDR/24[,ADDR/24]",
              "Use these interface addresses instead of the system's (the sweep covers their /24)."},
    OptionRow{"handover-wait-ms", "MS",
              "Windowed: while another copy holds this data folder's store, keep trying this long to hand "
              "over to it (default 8000)."},
};

QString text(const char *latin1)
{
    return QString::fromLatin1(latin1);
}

// toUInt fails on signs and non-digits; "8080" gives 8080, while "0", "70000" and "-1" give
// nothing.
std::optional<quint16> parsePort(const QString &value)
{
    bool ok = false;
    const uint number = value.toUInt(&ok);
    if (!ok || number == 0 || number > 65535)
        return std::nullopt;
    return quint16(number);
}

std::optional<QHostAddress> parseIpv4(const QString &value)
{
    // Four dotted numbers only (the address parser would also take "10.1" or "127.0.0").
    QHostAddress address;
    if (value.count(QLatin1Char('.')) != 3 || !address.setAddress(value) || address.protocol() != QHostAddress::IPv4Protocol)
        return std::nullopt;
    return address;
}

} // namespace

RunOptionsResult parseRunOptions(const QStringList &arguments)
{
    QCommandLineParser parser;
    // A single dash before a word reads it as a long option: "-headless" works like "--headless",
    // and "-h" still matches the short name.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const OptionRow &row : kOptions) {
        QStringList names{text(row.name)};
        if (qstrcmp(row.name, "help") == 0)
            names.prepend(QStringLiteral("h"));
        parser.addOption(row.valueName ? QCommandLineOption(names, text(row.description), text(row.valueName))
                                       : QCommandLineOption(names, text(row.description)));
    }

    RunOptionsResult result;
    // fail returns a copy of the result with the error set; the options filled so far come along
    // with it.
    const auto fail = [&result](QString message) {
        result.error = std::move(message);
        return result;
    };
    if (!parser.parse(arguments))
        return fail(parser.errorText());
    RunOptions &o = result.options;
    o.files = parser.positionalArguments();
    const auto isSet = [&parser](const char *name) { return parser.isSet(text(name)); };
    const auto value = [&parser](const char *name) { return parser.value(text(name)); };
    o.checkStore = isSet("check-store");
    o.version = isSet("version");
    o.help = isSet("help");
    o.headless = isSet("headless");
    o.acceptFromPaired = isSet("accept-from-paired");
    o.showQr = isSet("show-qr");
    o.minimized = isSet("minimized");
    o.noMdns = isSet("no-mdns");
    o.dataDir = value("data-dir");
    o.controlSocket = value("control-socket");
    // "--data-dir=" with nothing after it is refused, because an empty data folder means none
    // given, and main then falls back to ORVANTA_DATA_DIR.
    if (isSet("data-dir") && o.dataDir.isEmpty())
        return fail(QStringLiteral("--data-dir needs a folder."));
    if (isSet("control-socket") && o.controlSocket.isEmpty())
        return fail(QStringLiteral("--control-socket needs a name or path."));

    using PortField = std::optional<quint16> RunOptions::*;
    // One check for three port options: each pair holds an option name and a member pointer, and
    // o.*field writes the parsed port into that member.
    for (const auto &[name, field] : {std::pair<const char *, PortField>{"port", &RunOptions::port},
                                      {"peer-port", &RunOptions::peerPort},
                                      {"discovery-port", &RunOptions::discoveryPort}}) {
        if (!isSet(name))
            continue;
        o.*field = parsePort(value(name));
        if (!(o.*field))
            return fail(QStringLiteral("--%1 needs a port from 1 to 65535, not '%2'.").arg(text(name), value(name)));
    }
    if (isSet("heartbeat-ms")) {
        bool ok = false;
        const int period = value("heartbeat-ms").toInt(&ok);
        // "250" gives a 250 ms period; "50", "1.5" and "abc" are refused.
        if (!ok || period < 100 || period > 3600000)
            return fail(QStringLiteral("--heartbeat-ms needs a period from 100 to 3600000, not '%1'.")
                            .arg(value("heartbeat-ms")));
        o.heartbeat = std::chrono::milliseconds(period);
    }
    if (isSet("handover-wait-ms")) {
        bool ok = false;
        const int wait = value("handover-wait-ms").toInt(&ok);
        // 0 is allowed: the hand-over loop in main tries once before it checks its deadline, so a
        // zero wait still makes one attempt.
        if (!ok || wait < 0 || wait > 600000)
            return fail(QStringLiteral("--handover-wait-ms needs a time from 0 to 600000, not '%1'.")
                            .arg(value("handover-wait-ms")));
        o.handOverWait = std::chrono::milliseconds(wait);
    }
    if (isSet("listen-address")) {
        o.listenAddress = parseIpv4(value("listen-address"));
        if (!o.listenAddress)
            return fail(QStringLiteral("--listen-address needs an IPv4 address, not '%1'.").arg(value("listen-address")));
    }
    if (isSet("interfaces")) {
        for (const QString &item : value("interfaces").split(QLatin1Char(','))) {
            const QString address = item.section(QLatin1Char('/'), 0, 0).trimmed();
            const QString prefix = item.contains(QLatin1Char('/')) ? item.section(QLatin1Char('/'), 1).trimmed()
                                                                   : QStringLiteral("24");
            const std::optional<QHostAddress> parsed = parseIpv4(address);
            if (!parsed)
                return fail(QStringLiteral("--interfaces needs IPv4 addresses, not '%1'.").arg(item));
            // The discovery sweep always covers the address's /24; another prefix would promise more.
            if (prefix != QLatin1String("24"))
                return fail(QStringLiteral("--interfaces supports /24 subnets only, not '%1'.").arg(item));
            o.interfaces.append(*parsed);
        }
    }

    // Only the window has a transfer screen to choose files on.
    if (!o.files.isEmpty() && (o.headless || o.checkStore))
        return fail(QStringLiteral("Unexpected argument '%1': files are given to the window only "
                                   "(headless: orvanta send <device> -- FILE...).")
                        .arg(o.files.first()));
    // --show-qr works only with --headless; --check-store and --minimized work only without it.
    // --check-store without --headless passes here, and main handles it before anything else
    // starts.
    if (!o.headless) {
        if (isSet("show-qr"))
            return fail(QStringLiteral("--show-qr needs --headless."));
    } else if (o.checkStore) {
        return fail(QStringLiteral("--check-store cannot be combined with --headless."));
    } else if (o.minimized) {
        return fail(QStringLiteral("--minimized has no window to minimise with --headless."));
    }
    return result;
}

QString runOptionsHelp()
{
    // The usage text comes first, then one entry per table row with its names on one line and its
    // description on the next.
    QString help = QStringLiteral(
        "Usage: orvanta [options] [FILE...]\n\n"
        "Opens the window. Files and folders given are chosen on the transfer screen; when a copy already\n"
        "runs with the same data folder, its window is brought forward with them instead. A file named\n"
        "like a command is given as ./name; \"--\" ends the options.\n\nOptions:\n");
    for (const OptionRow &row : kOptions) {
        QString names = QStringLiteral("--") + text(row.name);
        if (qstrcmp(row.name, "help") == 0)
            names.prepend(QStringLiteral("-h, "));
        if (row.valueName)
            names += QLatin1Char(' ') + text(row.valueName);
        help += QStringLiteral("  %1\n      %2\n").arg(names, text(row.description));
    }
    return help;
}

StartFiles resolveStartFiles(const QStringList &files, const QString &workingFolder)
{
    StartFiles resolved;
    for (const QString &file : files) {
        // A relative name is taken against the working folder and an absolute one stands as it is.
        // An empty name counts as missing. cleanPath drops "." and ".." segments: in "/work",
        // "./docs/../a.txt" becomes "/work/a.txt".
        const QFileInfo info(QDir(workingFolder), file);
        if (!file.isEmpty() && (info.isFile() || info.isDir()))
            resolved.usable.append(QDir::cleanPath(info.absoluteFilePath()));
        else
            resolved.missing.append(file);
    }
    return resolved;
}

AppRootOptions appRootOptions(const RunOptions &run)
{
    AppRootOptions options;
    options.dataFolder = run.dataDir;
    // One address serves three roles: the listener, the source of outgoing links and the bind
    // address of the discovery scanner.
    if (run.listenAddress) {
        options.connection.listenAddress = *run.listenAddress;
        options.connection.outgoingAddress = *run.listenAddress;
        options.scanner.bindAddress = *run.listenAddress;
    }
    // The scanner advertises the same port the link listener uses.
    if (run.port) {
        options.connection.port = *run.port;
        options.scanner.servicePort = *run.port;
    }
    if (run.peerPort)
        options.connection.peerPort = *run.peerPort;
    // The discovery port is both the local socket's port and the port DISCOVER messages are sent
    // to.
    if (run.discoveryPort) {
        options.scanner.port = *run.discoveryPort;
        options.scanner.remotePort = *run.discoveryPort;
    }
    if (run.noMdns)
        options.scanner.mdnsEnabled = false;
    if (run.heartbeat) {
        options.connection.link.heartbeatPeriod = *run.heartbeat;
        // A link is dead after three silent periods: with --heartbeat-ms 500, after 1500 ms.
        options.connection.link.deadAfter = 3 * *run.heartbeat;
    }
    return options;
}

std::unique_ptr<NetworkInterfaces> networkInterfacesFor(const RunOptions &run)
{
    // Without --interfaces the system's interfaces are used; with it, only the listed addresses.
    if (run.interfaces.isEmpty())
        return std::make_unique<SystemNetworkInterfaces>();
    return std::make_unique<FixedNetworkInterfaces>(run.interfaces);
}

} // namespace orvanta
