#pragma once

// The application's long-lived services, made once in a fixed order, wired, started, and
// disposed in order at shutdown. The window and its navigator are reached only through the
// hooks that the user interface installs (navigatorReady, showPinApproval).

#include "features/clipboard/data/clipboard_sync_service.h"
#include "features/clipboard/data/clipboard_watcher.h"
#include "features/pairing/data/network_scanner.h"
#include "features/transfer/data/file_transfer_service.h"
#include "shared/services/connection_service.h"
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
class NetworkInterfaces;
class PairingRepository;
class SecretStore;
class ServiceProviders;
class ShareReceiver;
class StandardFolders;
class SystemClipboard;

// The platform adapters the services run on; owned by the caller, outliving the services.
struct AppAdapters {
    SecretStore &secrets;
    ComputerName &computerName;
    NetworkInterfaces &interfaces;
    DnsSd &dnsSd;
    SystemClipboard &clipboard;
    StandardFolders &folders;
};

struct AppServicesOptions {
    QString dataFolder; // empty: the platform's application-support folder
    ConnectionServiceOptions connection;
    NetworkScannerOptions scanner;
    ClipboardWatcherOptions watcher;
    ClipboardSyncServiceOptions sync;
    FileTransferOptions transfer;
    std::chrono::milliseconds closeAllLimit{5000};   // peers' goodbye at shutdown
    std::chrono::milliseconds navigatorWait{5000};   // PIN request before the first screen
    std::chrono::milliseconds navigatorPoll{200};
};

class AppServices : public QObject {
    Q_OBJECT
public:
    AppServices(AppAdapters adapters, AppServicesOptions options, QObject *parent = nullptr);
    ~AppServices() override;

    // The start-up routine: makes every service in order, wires and starts them, then supplies
    // the registry's twelve entries. Any failure stops it (the registry stays unsupplied).
    QCoro::Task<void> start(ServiceProviders &registry);

    // Hooks from the user interface: whether the root navigator exists and shows a screen, and
    // the PIN approval dialog (yes, no, or nothing when closed without a choice).
    std::function<bool()> navigatorReady;
    // `ended` completes when the request ends before the answer: the dialog then closes itself.
    std::function<QCoro::Task<std::optional<bool>>(QString deviceName, QString code, OneShot<Unit> ended)>
        showPinApproval;

    // What the connection service's onPinPairingRequest and the scanner's onDeviceSeen do.
    QCoro::Task<bool> approvePinPairing(QString code, QString deviceName, OneShot<Unit> ended);
    void deviceSeen(const QString &deviceId, const QString &address);

    // The application came to the foreground (true) or went inactive, hidden or paused.
    void setForeground(bool foreground);
    QCoro::Task<void> resume();
    QCoro::Task<void> reconnectPairedDevices();
    // The deferred start of the root view: keep-alive hook, then reconnection (not awaited).
    QCoro::Task<void> deferredStart();
    // DISCONNECT to every peer (at most closeAllLimit), then disposal in order. Never throws.
    QCoro::Task<void> shutdown();

    LocalDbService &db() const { return *m_db; }
    CryptoService &crypto() const { return *m_crypto; }
    ClipboardWatcher &watcher() const { return *m_watcher; }
    DeviceIdentity &identity() const { return *m_identity; }
    ConnectionService &connection() const { return *m_connection; }
    NetworkScanner &scanner() const { return *m_scanner; }
    PairingRepository &pairing() const { return *m_pairing; }
    FileTransferService &transfers() const { return *m_transfers; }
    ClipboardRepository &clipboardHistory() const { return *m_clipboardHistory; }
    ClipboardSyncService &clipboardSync() const { return *m_clipboardSync; }
    BackgroundService &background() const { return *m_background; }
    ShareReceiver &shareReceiver() const { return *m_shareReceiver; }

private:
    AppAdapters m_adapters;
    AppServicesOptions m_options;
    std::unique_ptr<LocalDbService> m_db;
    std::unique_ptr<CryptoService> m_crypto;
    std::unique_ptr<ClipboardWatcher> m_watcher;
    std::unique_ptr<DeviceIdentity> m_identity;
    std::unique_ptr<ConnectionService> m_connection;
    std::unique_ptr<NetworkScanner> m_scanner;
    std::unique_ptr<PairingRepository> m_pairing;
    std::unique_ptr<FileTransferService> m_transfers;
    std::unique_ptr<ClipboardRepository> m_clipboardHistory;
    std::unique_ptr<ClipboardSyncService> m_clipboardSync;
    std::unique_ptr<BackgroundService> m_background;
    std::unique_ptr<ShareReceiver> m_shareReceiver;
};

} // namespace orvanta
