#pragma once

// The composition root: every long-lived service, made once in the start-up order, wired,
// started, and disposed in order at shutdown. Front ends (the window, a headless one) are
// consumers: they take the services they need from here and hand them on through constructors.
// The window and its navigator are reached only through the hooks a front end installs
// (setNavigatorReady, showPinApproval), so nothing here knows about windows or QML.

#include "core/lifecycle/app_lifecycle.h"
#include "features/clipboard/data/clipboard_sync_service.h"
#include "features/clipboard/data/clipboard_watcher.h"
#include "features/pairing/data/network_scanner.h"
#include "features/pairing/data/pairing_handshakes.h"
#include "features/transfer/data/file_transfer_service.h"
#include "shared/services/connection_peer_link.h"
#include "shared/services/connection_service.h"
#include "shared/services/errors.h"
#include "shared/services/local_db_service.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace orvanta {

class BackgroundService;
class ClipboardRepository;
class ComputerName;
class CryptoService;
class DeviceIdentity;
class DnsSd;
class FeedSet;
class NetworkInterfaces;
class PairingRepository;
class PairingService;
class SecretStore;
class ShareReceiver;
class StandardFolders;
class SystemClipboard;

// An entry read before start-up gave it its value.
class UnimplementedError : public Error {
public:
    using Error::Error;
};

// The platform adapters the services run on; owned by the caller, outliving the root.
struct AppAdapters {
    SecretStore &secrets;
    ComputerName &computerName;
    NetworkInterfaces &interfaces;
    DnsSd &dnsSd;
    SystemClipboard &clipboard;
    StandardFolders &folders;
};

struct AppRootOptions {
    QString dataFolder; // empty: the platform's application-support folder
    ConnectionServiceOptions connection;
    NetworkScannerOptions scanner;
    ClipboardWatcherOptions watcher;
    ClipboardSyncServiceOptions sync;
    FileTransferOptions transfer;
    std::chrono::milliseconds closeAllLimit{5000};   // peers' goodbye at shutdown
    std::chrono::milliseconds navigatorWait{5000};   // PIN request before the first screen
};

class AppRoot : public QObject, public AppLifecycle {
    Q_OBJECT
public:
    AppRoot(AppAdapters adapters, AppRootOptions options, QObject *parent = nullptr);
    ~AppRoot() override;

    // The start-up routine: makes every service in order, wires and starts them, then makes
    // the observable values and opens the entries below. Any failure stops it (every entry
    // then stays closed).
    QCoro::Task<void> start();
    bool isStarted() const { return m_started; }

    // From the front end: whether the root navigator exists and shows a screen (a PIN request
    // that comes earlier waits for it), and the PIN approval dialog (yes, no, or nothing when
    // closed without a choice).
    void setNavigatorReady(bool ready);
    // `ended` completes when the request ends before the answer: the dialog then closes itself.
    std::function<QCoro::Task<std::optional<bool>>(QString deviceName, QString code, OneShot<Unit> ended)>
        showPinApproval;

    // What the pairing handshakes' onPinPairingRequest and the scanner's onDeviceSeen do.
    QCoro::Task<bool> approvePinPairing(QString code, QString deviceName, OneShot<Unit> ended);
    void deviceSeen(const QString &deviceId, const QString &address);

    void setForeground(bool foreground) override;
    QCoro::Task<void> resume();
    QCoro::Task<void> reconnectPairedDevices();
    QCoro::Task<void> deferredStart() override;
    QCoro::Task<void> shutdown() override;

    // The named entries, in the order start-up fills them. Each fails with UnimplementedError
    // (its message begins with the entry's name) until start-up has finished.
    LocalDbService &localDbServiceProvider() const { return entry(m_db, "localDbServiceProvider"); }
    CryptoService &cryptoServiceProvider() const { return entry(m_crypto, "cryptoServiceProvider"); }
    ClipboardWatcher &clipboardWatcherProvider() const { return entry(m_watcher, "clipboardWatcherProvider"); }
    DeviceIdentity &deviceIdentityProvider() const { return entry(m_identity, "deviceIdentityProvider"); }
    ConnectionService &connectionServiceProvider() const { return entry(m_connection, "connectionServiceProvider"); }
    PairingHandshakes &pairingHandshakesProvider() const
    {
        return entry(m_pairingHandshakes, "pairingHandshakesProvider");
    }
    NetworkScanner &networkScannerProvider() const { return entry(m_scanner, "networkScannerProvider"); }
    PairingRepository &pairingRepositoryProvider() const { return entry(m_pairing, "pairingRepositoryProvider"); }
    FileTransferService &fileTransferServiceProvider() const { return entry(m_transfers, "fileTransferServiceProvider"); }
    ClipboardRepository &clipboardRepositoryProvider() const
    {
        return entry(m_clipboardHistory, "clipboardRepositoryProvider");
    }
    ClipboardSyncService &clipboardSyncServiceProvider() const
    {
        return entry(m_clipboardSync, "clipboardSyncServiceProvider");
    }
    BackgroundService &backgroundServiceProvider() const { return entry(m_background, "backgroundServiceProvider"); }
    ShareReceiver &shareReceiverProvider() const { return entry(m_shareReceiver, "shareReceiverProvider"); }
    // Made on first use from the crypto service, the pairing handshakes and the identity, then kept.
    PairingService &pairingServiceProvider();
    // The observable values that screens follow.
    FeedSet &feeds() const { return entry(m_feeds, "feeds"); }

    NetworkInterfaces &networkInterfaces() const { return m_adapters.interfaces; }
    StandardFolders &standardFolders() const { return m_adapters.folders; }

private:
    bool m_navigatorReady = false;
    // Completed once the navigator is ready; a new one while it is not.
    OneShot<Unit> m_navigatorShown;
    template<typename T>
    T &entry(const std::unique_ptr<T> &value, const char *entryName) const
    {
        if (!m_started || !value)
            throwUnsupplied(entryName);
        return *value;
    }
    [[noreturn]] static void throwUnsupplied(const char *entryName);

    AppAdapters m_adapters;
    AppRootOptions m_options;
    bool m_started = false;
    std::unique_ptr<LocalDbService> m_db;
    std::unique_ptr<CryptoService> m_crypto;
    std::unique_ptr<ClipboardWatcher> m_watcher;
    std::unique_ptr<DeviceIdentity> m_identity;
    std::unique_ptr<ConnectionService> m_connection;
    // Installs the pairing modes with the connection service: made after it, destroyed before it.
    std::unique_ptr<PairingHandshakes> m_pairingHandshakes;
    std::unique_ptr<ConnectionPeerLink> m_peerLink; // the transfers' and the clipboard sync's link
    std::unique_ptr<NetworkScanner> m_scanner;
    std::unique_ptr<PairingRepository> m_pairing;
    std::unique_ptr<FileTransferService> m_transfers;
    std::unique_ptr<ClipboardRepository> m_clipboardHistory;
    std::unique_ptr<ClipboardSyncService> m_clipboardSync;
    std::unique_ptr<BackgroundService> m_background;
    std::unique_ptr<ShareReceiver> m_shareReceiver;
    std::unique_ptr<PairingService> m_pairingService;
    std::unique_ptr<FeedSet> m_feeds;
};

} // namespace orvanta
