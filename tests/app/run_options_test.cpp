/*
 * Checks four steps from the command line to running services: turning arguments into RunOptions,
 * the help text, resolving the start files against a working directory, and mapping RunOptions
 * onto the application's service options and network interfaces. The parser test is table driven.
 * Each row gives the arguments that follow the program name and expects either an error mentioning
 * a given fragment or a result that satisfies a predicate. Expected results are built by changing
 * a default RunOptions and are compared as a whole, so any field a row leaves alone must stay at
 * its default after parsing.
 */
#include "app/app_root.h"
#include "app/run_options.h"
#include "shared/platform/network_interfaces.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace orvanta;

namespace {

// A row is an error row when errorPart is not empty. Otherwise the arguments must parse and expect
// must hold of the result.
struct ParseRow {
    const char *name;
    QStringList arguments; // after the program's name
    // Empty: the arguments are understood and `expect` holds of the result.
    QString errorPart;
    // Error rows leave this as an empty std::function. The loop never calls it for them, because
    // calling an empty one would throw.
    std::function<bool(const RunOptions &)> expect;
};

// Starts from a default-constructed RunOptions and applies the setter. The expected value
// therefore differs from the defaults only in the fields the lambda touches.
RunOptions with(const std::function<void(RunOptions &)> &set)
{
    RunOptions o;
    set(o);
    return o;
}

// Captures the expected options by value, so the predicate outlives the temporary. It compares the
// whole struct with ==, so a parser that also set an unrelated field fails the row.
std::function<bool(const RunOptions &)> equals(RunOptions expected)
{
    return [expected](const RunOptions &o) { return o == expected; };
}

} // namespace

TEST(RunOptions, ParsesEachOptionAndRefusesWhatItCannotUse)
{
    // Error rows match only a fragment of the message. For example, "--port 0" must name "--port",
    // while an unknown "--fly" need only mention "fly".
    const QList<ParseRow> rows{
        {"nothing", {}, {}, equals(RunOptions{})},
        {"windowed data dir", {"--data-dir", "/tmp/x"}, {}, equals(with([](RunOptions &o) { o.dataDir = "/tmp/x"; }))},
        {"data dir with =", {"--data-dir=/tmp/y", "--check-store"}, {},
         equals(with([](RunOptions &o) { o.dataDir = "/tmp/y"; o.checkStore = true; }))},
        {"version", {"--version"}, {}, equals(with([](RunOptions &o) { o.version = true; }))},
        {"help, short", {"-h"}, {}, equals(with([](RunOptions &o) { o.help = true; }))},
        {"headless with everything",
         {"--headless", "--accept-from-paired", "--show-qr", "--control-socket", "/run/x.sock", "--listen-address",
          "127.0.0.2", "--port", "45001", "--peer-port", "45002", "--discovery-port", "45003", "--no-mdns",
          "--interfaces", "127.0.0.2/24,10.1.2.3"},
         {},
         equals(with([](RunOptions &o) {
             // The chained assignment sets all four flags to true.
             o.headless = o.acceptFromPaired = o.showQr = o.noMdns = true;
             o.controlSocket = "/run/x.sock";
             o.listenAddress = QHostAddress("127.0.0.2");
             o.port = 45001;
             o.peerPort = 45002;
             o.discoveryPort = 45003;
             o.interfaces = {QHostAddress("127.0.0.2"), QHostAddress("10.1.2.3")};
         }))},
        {"network options windowed too", {"--port", "1", "--no-mdns", "--heartbeat-ms", "500"}, {},
         equals(with([](RunOptions &o) {
             o.port = 1;
             o.noMdns = true;
             // 500 ms is accepted and 5 ms is refused, so the parser enforces a lower bound
             // somewhere above 5 and no higher than 500.
             o.heartbeat = std::chrono::milliseconds(500);
         }))},
        {"heartbeat too short", {"--heartbeat-ms", "5"}, "--heartbeat-ms", {}},
        {"unknown option", {"--fly"}, "fly", {}},
        {"stray argument", {"--headless", "extra"}, "extra", {}},
        {"missing value", {"--port"}, "port", {}},
        {"port zero", {"--port", "0"}, "--port", {}},
        {"port too large", {"--peer-port", "65536"}, "--peer-port", {}},
        {"port not a number", {"--discovery-port", "x1"}, "--discovery-port", {}},
        {"listen address not IPv4", {"--listen-address", "::1"}, "--listen-address", {}},
        {"listen address garbage", {"--listen-address", "127.0.0"}, "--listen-address", {}},
        {"interface not an address", {"--interfaces", "127.0.0.2/24,nope"}, "nope", {}},
        {"interface prefix not 24", {"--interfaces", "10.0.0.1/16"}, "/24", {}},
        {"empty data dir", {"--data-dir", ""}, "--data-dir", {}},
        {"accept windowed too", {"--accept-from-paired"}, {},
         equals(with([](RunOptions &o) { o.acceptFromPaired = true; }))},
        {"qr without headless", {"--show-qr"}, "--headless", {}},
        {"minimized", {"--minimized"}, {}, equals(with([](RunOptions &o) { o.minimized = true; }))},
        {"minimized with headless", {"--headless", "--minimized"}, "--minimized", {}},
        {"check store with headless", {"--headless", "--check-store"}, "--check-store", {}},
        {"files windowed, options between", {"a.txt", "--minimized", "dir/b"}, {},
         equals(with([](RunOptions &o) {
             // Files are collected in their given order even when options appear between them.
             o.files = {"a.txt", "dir/b"};
             o.minimized = true;
         }))},
        {"double dash ends the options", {"--no-mdns", "--", "--port", "status"}, {},
         equals(with([](RunOptions &o) {
             o.noMdns = true;
             // After "--", arguments that look like options are taken as file names.
             o.files = {"--port", "status"};
         }))},
        {"file with check store", {"--check-store", "a.txt"}, "a.txt", {}},
        {"hand-over wait", {"--handover-wait-ms", "0"}, {},
         equals(with([](RunOptions &o) { o.handOverWait = std::chrono::milliseconds(0); }))},
        {"hand-over wait negative", {"--handover-wait-ms", "-1"}, "--handover-wait-ms", {}},
    };
    for (const ParseRow &row : rows) {
        SCOPED_TRACE(row.name);
        // The parser is handed a full argument list whose first element is the program name, as on
        // a real command line.
        const RunOptionsResult result = parseRunOptions(QStringList{QStringLiteral("orvanta")} + row.arguments);
        if (row.errorPart.isEmpty()) {
            EXPECT_TRUE(result.ok()) << qPrintable(result.error);
            EXPECT_TRUE(row.expect(result.options));
        } else {
            EXPECT_FALSE(result.ok());
            // Only the presence of the fragment is checked. The rest of the wording is free to
            // change.
            EXPECT_TRUE(result.error.contains(row.errorPart)) << qPrintable(result.error);
        }
    }
}

TEST(RunOptions, HelpShowsFilesAfterTheOptions)
{
    // The help must start with the usage line, with files listed after the options.
    EXPECT_TRUE(runOptionsHelp().startsWith(QStringLiteral("Usage: orvanta [options] [FILE...]\n")));
    EXPECT_TRUE(runOptionsHelp().contains(QStringLiteral("--handover-wait-ms MS")));
}

TEST(RunOptions, StartFilesAreMadeAbsoluteAndMissingOnesKeptAsGiven)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("status")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Photos")));
    // "./status" and "Photos/" are resolved against the temporary directory, and the absolute path
    // is passed as it is.
    const StartFiles resolved = resolveStartFiles(
        {QStringLiteral("./status"), QStringLiteral("Photos/"), dir.filePath(QStringLiteral("status")),
         QStringLiteral("nope.txt"), QString()},
        dir.path());
    // Relative paths become absolute, and the trailing slash on "Photos/" is dropped. The same
    // file given twice appears twice, because duplicates are not removed.
    EXPECT_EQ(resolved.usable, (QStringList{dir.filePath(QStringLiteral("status")), dir.filePath(QStringLiteral("Photos")),
                                            dir.filePath(QStringLiteral("status"))}));
    // Names that do not exist, including the empty string, are kept as given and in their original
    // order.
    EXPECT_EQ(resolved.missing, (QStringList{QStringLiteral("nope.txt"), QString()}));
}

TEST(RunOptions, NetworkOptionsReachEveryServiceThatBindsOrConnects)
{
    RunOptions run;
    run.dataDir = QStringLiteral("/tmp/d");
    run.listenAddress = QHostAddress(QStringLiteral("127.0.0.3"));
    run.port = 45011;
    run.peerPort = 45012;
    run.discoveryPort = 45013;
    run.noMdns = true;
    run.heartbeat = std::chrono::milliseconds(700);
    // The one listen address feeds the connection's listen and outgoing addresses and the
    // scanner's bind address. The one port serves as both the connection port and the scanner's
    // advertised service port.
    const AppRootOptions o = appRootOptions(run);
    EXPECT_EQ(o.dataFolder, QStringLiteral("/tmp/d"));
    EXPECT_EQ(o.connection.listenAddress, *run.listenAddress);
    EXPECT_EQ(o.connection.outgoingAddress, *run.listenAddress);
    EXPECT_EQ(o.scanner.bindAddress, *run.listenAddress);
    EXPECT_EQ(o.connection.port, 45011);
    EXPECT_EQ(o.scanner.servicePort, 45011);
    EXPECT_EQ(o.connection.peerPort, std::optional<quint16>(45012));
    EXPECT_EQ(o.scanner.port, 45013);
    EXPECT_EQ(o.scanner.remotePort, 45013);
    EXPECT_FALSE(o.scanner.mdnsEnabled);
    EXPECT_EQ(o.connection.link.heartbeatPeriod, std::chrono::milliseconds(700));
    // deadAfter is three heartbeat periods: 700 ms gives 2100 ms.
    EXPECT_EQ(o.connection.link.deadAfter, std::chrono::milliseconds(2100));

    // Nothing given: the usual values.
    const AppRootOptions usual = appRootOptions(RunOptions{});
    // A default-constructed AppRootOptions supplies the reference values. With nothing given, the
    // peer port stays empty and mDNS stays on.
    const AppRootOptions defaults;
    EXPECT_EQ(usual.connection.port, defaults.connection.port);
    EXPECT_EQ(usual.connection.peerPort, std::nullopt);
    EXPECT_EQ(usual.scanner.bindAddress, defaults.scanner.bindAddress);
    EXPECT_TRUE(usual.scanner.mdnsEnabled);

    // Given interfaces replace the system's: usable by the sweep and the QR code (not loopback).
    run.interfaces = {QHostAddress(QStringLiteral("127.0.0.3")), QHostAddress(QStringLiteral("10.9.8.7"))};
    const QList<NetworkInterfaceInfo> list = networkInterfacesFor(run)->interfaces();
    ASSERT_EQ(list.size(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(list[i].isUp);
        EXPECT_FALSE(list[i].isLoopback);
        EXPECT_EQ(list[i].ipv4Addresses, QList<QHostAddress>{run.interfaces[i]});
    }
}
