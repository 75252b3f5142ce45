#pragma once

// The options the program is run with, read once from its command line. Parsing is a pure
// function: it neither prints nor exits, so main decides what an error or --help does.

#include "shared/platform/network_interfaces.h"

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace orvanta {

struct AppRootOptions;

struct RunOptions {
    QString dataDir; // empty: ORVANTA_DATA_DIR, else the platform's application-support folder
    bool checkStore = false;
    bool version = false;
    bool help = false;
    bool headless = false;
    bool acceptFromPaired = false; // transfers from paired devices need no answer
    bool minimized = false;        // windowed: start in the tray (or minimised), as at login
    bool showQr = false;           // headless: print a QR pairing code at start
    QString controlSocket;         // empty: the per-user default
    // Windowed: files and folders to choose on the transfer screen, as given (relative ones are
    // relative to the working folder). A copy already running with this data folder gets them.
    QStringList files;
    // Windowed: how long a start that finds the store held by another copy keeps trying to hand
    // over to that copy before it says that Orvanta already runs.
    std::chrono::milliseconds handOverWait{8000};
    // Network (tests and network namespaces); unset keeps the usual value.
    std::optional<QHostAddress> listenAddress; // listener, UDP socket, source of outgoing links
    std::optional<quint16> port;               // link port this instance listens on
    std::optional<quint16> peerPort;           // port outgoing links connect to
    std::optional<quint16> discoveryPort;      // UDP bind port and the port DISCOVER goes to
    bool noMdns = false;
    std::optional<std::chrono::milliseconds> heartbeat; // link heartbeat period (dead after three)
    // Replaces the system's interface list (each a /24 the sweep covers); empty: the system's.
    QList<QHostAddress> interfaces;

    bool operator==(const RunOptions &) const = default;
};

struct RunOptionsResult {
    RunOptions options;
    QString error; // empty when the arguments were understood

    bool ok() const { return error.isEmpty(); }
};

// Reads the arguments (the first one is the program's name). An unknown option, a missing or
// malformed value, a headless-only option without --headless, or a file with --headless or
// --check-store is an error. Arguments that are not options are files; "--" ends the options.
RunOptionsResult parseRunOptions(const QStringList &arguments);

// The text --help prints.
QString runOptionsHelp();

// The files of a windowed start, made absolute against `workingFolder` and cleaned, split into
// those that exist (files or folders) and those that do not (as given).
struct StartFiles {
    QStringList usable;
    QStringList missing;
};
StartFiles resolveStartFiles(const QStringList &files, const QString &workingFolder);

// The root's options for this run: the data folder and the network options (unset ones keep
// the usual values).
AppRootOptions appRootOptions(const RunOptions &run);
// The interface list discovery and pairing use: the given addresses, else the system's.
std::unique_ptr<NetworkInterfaces> networkInterfacesFor(const RunOptions &run);

} // namespace orvanta
