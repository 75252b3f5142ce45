#pragma once

#include "shared/services/errors.h"

#include <functional>
#include <memory>

namespace orvanta {

class LocalDbService;
class CryptoService;
class ClipboardWatcher;
class DeviceIdentity;
class ConnectionService;
class NetworkScanner;
class PairingRepository;
class FileTransferService;
class ClipboardRepository;
class ClipboardSyncService;
class BackgroundService;
class ShareReceiver;
class PairingService;
class NetworkInterfaces;

// An entry used before start-up gave it its value.
class UnimplementedError : public Error {
public:
    using Error::Error;
};

// The registry through which screens and observable values reach the long-lived services.
// Twelve entries are supplied by start-up, in the order of the setters below; the pairing
// service is made on first use from three of them and the network interfaces adapter, and then
// kept. The registry does not own the supplied services or the adapter (start-up does); it owns
// the pairing service it makes.
class ServiceProviders {
public:
    ServiceProviders();
    ~ServiceProviders();
    ServiceProviders(const ServiceProviders &) = delete;
    ServiceProviders &operator=(const ServiceProviders &) = delete;

    void supplyLocalDbService(LocalDbService *s) { m_localDb = s; }
    void supplyCryptoService(CryptoService *s) { m_crypto = s; }
    void supplyClipboardWatcher(ClipboardWatcher *s) { m_clipboardWatcher = s; }
    void supplyDeviceIdentity(DeviceIdentity *s) { m_identity = s; }
    void supplyConnectionService(ConnectionService *s) { m_connection = s; }
    void supplyNetworkScanner(NetworkScanner *s) { m_scanner = s; }
    void supplyPairingRepository(PairingRepository *s) { m_pairingRepository = s; }
    void supplyFileTransferService(FileTransferService *s) { m_fileTransfer = s; }
    void supplyClipboardRepository(ClipboardRepository *s) { m_clipboardRepository = s; }
    void supplyClipboardSyncService(ClipboardSyncService *s) { m_clipboardSync = s; }
    void supplyBackgroundService(BackgroundService *s) { m_background = s; }
    void supplyShareReceiver(ShareReceiver *s) { m_shareReceiver = s; }
    // Not an entry of its own: the adapter the pairing service chooses the QR code's address with.
    void supplyNetworkInterfaces(NetworkInterfaces *interfaces) { m_interfaces = interfaces; }

    LocalDbService &localDbServiceProvider() const { return get(m_localDb, "localDbServiceProvider"); }
    CryptoService &cryptoServiceProvider() const { return get(m_crypto, "cryptoServiceProvider"); }
    ClipboardWatcher &clipboardWatcherProvider() const { return get(m_clipboardWatcher, "clipboardWatcherProvider"); }
    DeviceIdentity &deviceIdentityProvider() const { return get(m_identity, "deviceIdentityProvider"); }
    ConnectionService &connectionServiceProvider() const { return get(m_connection, "connectionServiceProvider"); }
    NetworkScanner &networkScannerProvider() const { return get(m_scanner, "networkScannerProvider"); }
    PairingRepository &pairingRepositoryProvider() const { return get(m_pairingRepository, "pairingRepositoryProvider"); }
    FileTransferService &fileTransferServiceProvider() const { return get(m_fileTransfer, "fileTransferServiceProvider"); }
    ClipboardRepository &clipboardRepositoryProvider() const { return get(m_clipboardRepository, "clipboardRepositoryProvider"); }
    ClipboardSyncService &clipboardSyncServiceProvider() const { return get(m_clipboardSync, "clipboardSyncServiceProvider"); }
    BackgroundService &backgroundServiceProvider() const { return get(m_background, "backgroundServiceProvider"); }
    ShareReceiver &shareReceiverProvider() const { return get(m_shareReceiver, "shareReceiverProvider"); }
    PairingService &pairingServiceProvider();

    // The error an unsupplied entry fails with.
    [[noreturn]] static void throwUnsupplied(const char *entryName);

private:
    template<typename T>
    static T &get(T *value, const char *entryName)
    {
        if (!value)
            throwUnsupplied(entryName);
        return *value;
    }

    LocalDbService *m_localDb = nullptr;
    CryptoService *m_crypto = nullptr;
    ClipboardWatcher *m_clipboardWatcher = nullptr;
    DeviceIdentity *m_identity = nullptr;
    ConnectionService *m_connection = nullptr;
    NetworkScanner *m_scanner = nullptr;
    PairingRepository *m_pairingRepository = nullptr;
    FileTransferService *m_fileTransfer = nullptr;
    ClipboardRepository *m_clipboardRepository = nullptr;
    ClipboardSyncService *m_clipboardSync = nullptr;
    BackgroundService *m_background = nullptr;
    ShareReceiver *m_shareReceiver = nullptr;
    NetworkInterfaces *m_interfaces = nullptr;
    std::unique_ptr<PairingService> m_pairingService;
};

} // namespace orvanta
