#pragma once

// The composition root (every service, started in start-up order) on its own loopback address, with fake
// platform adapters and shrunk time limits. Nothing leaves the loopback: the scanner's
// interfaces are fake, mDNS goes to a fake, and its UDP socket listens on the loopback address.

#include "app/app_root.h"
#include "support/event_loop.h"
#include "support/fake_computer_name.h"
#include "support/fake_dns_sd.h"
#include "support/fake_network_interfaces.h"
#include "support/fake_secret_store.h"
#include "support/fake_standard_folders.h"
#include "support/fake_system_clipboard.h"

#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace orvanta::test {

using namespace std::chrono_literals;

inline constexpr quint16 kAppTestPort = 45251;

struct AppStack {
    // `adjust` changes the options last (the load test turns the fake mDNS on).
    explicit AppStack(int n, const std::function<void(AppRootOptions &)> &adjust = {})
        : address(QStringLiteral("127.38.0.%1").arg(n)), computerName(QStringLiteral("PC-%1").arg(n))
    {
        folders.appDataPath = dir.path() + QStringLiteral("/data");
        folders.downloadsPath = dir.path() + QStringLiteral("/downloads");
        folders.documentsPath = dir.path() + QStringLiteral("/documents");
        folders.tempPath = dir.path() + QStringLiteral("/temp");
        folders.homePath = dir.path();
        interfaces.list = {FakeNetworkInterfaces::iface(QStringLiteral("lo"), {address}, true)};
        AppRootOptions o;
        o.connection.listenAddress = QHostAddress(address);
        o.connection.port = kAppTestPort;
        o.connection.peerPort = kAppTestPort;
        o.connection.outgoingAddress = QHostAddress(address);
        o.connection.retryBase = 60s;
        o.scanner.bindAddress = QHostAddress(address);
        o.scanner.port = kAppTestPort;
        o.scanner.remotePort = kAppTestPort;
        o.scanner.mdnsEnabled = false;
        o.closeAllLimit = 200ms;
        o.navigatorWait = 100ms;
        if (adjust)
            adjust(o);
        root = std::make_unique<AppRoot>(AppAdapters{secrets, computerName, interfaces, dnsSd, clipboard, folders}, o);
    }
    ~AppStack()
    {
        if (started && !shutDown)
            runTask(root->shutdown());
        root.reset();
        runFor(20ms);
    }
    void start()
    {
        runTask(root->start());
        started = true;
    }

    QTemporaryDir dir;
    QString address;
    FakeSecretStore secrets;
    FakeComputerName computerName;
    FakeNetworkInterfaces interfaces;
    FakeDnsSd dnsSd;
    FakeSystemClipboard clipboard;
    FakeStandardFolders folders;
    std::unique_ptr<AppRoot> root;
    bool started = false;
    bool shutDown = false;
};

} // namespace orvanta::test
