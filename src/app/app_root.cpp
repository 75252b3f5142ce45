/*
 * Builds the application's services and owns them for its lifetime: start() creates each one in
 * dependency order, wires their hooks and sets m_started once everything is up. Scanner sightings,
 * the foreground switch and the PIN approval hook then drive reconnects, clipboard resumption and
 * user prompts. setNavigatorReady keeps a one-shot that PIN requests wait on until a window can
 * show them. resume() and approvePinPairing recheck a QPointer to the root after awaiting.
 * shutdown() sends the disconnects under a time limit and then disposes the services.
 */
#include "app/app_root.h"
#include "shared/services/log.h"

#include "app/feed_set.h"
#include "features/clipboard/domain/clipboard_repository.h"
#include "features/pairing/data/pairing_service.h"
#include "features/pairing/domain/pairing_repository.h"
#include "shared/platform/standard_folders.h"
#include "shared/services/background_service.h"
#include "shared/services/crypto_service.h"
#include "shared/services/device_identity.h"
#include "shared/services/share_receiver.h"

#include <QDeadlineTimer>

namespace orvanta {

AppRoot::AppRoot(AppAdapters adapters, AppRootOptions options, QObject *parent)
    : QObject(parent), m_adapters(adapters), m_options(std::move(options))
{
}

AppRoot::~AppRoot() = default;

// Order matters: each service takes references to those made before it, so moving a construction
// above the one it depends on would dereference an empty pointer.
QCoro::Task<void> AppRoot::start()
{
    // 2. The store opens first: the encryption key is loaded or made.
    LocalDbServiceOptions dbOptions;
    dbOptions.dataFolder =
        m_options.dataFolder.isEmpty() ? m_adapters.folders.appData() : m_options.dataFolder;
    dbOptions.secretStore = &m_adapters.secrets;
    m_db = std::make_unique<LocalDbService>(dbOptions);
    co_await m_db->init();
    // 3.-5. Crypto, the clipboard watcher (not started) and the identity.
    m_crypto = std::make_unique<CryptoService>();
    m_watcher = std::make_unique<ClipboardWatcher>(m_adapters.clipboard, m_options.watcher);
    m_identity = std::make_unique<DeviceIdentity>(*m_db, m_adapters.computerName);
    co_await m_identity->init();
    // 6.-11. The services that build on them.
    m_connection = std::make_unique<ConnectionService>(*m_crypto, *m_identity, m_options.connection);
    m_pairingHandshakes = std::make_unique<PairingHandshakes>(*m_crypto, *m_identity, *m_connection);
    m_scanner = std::make_unique<NetworkScanner>(*m_identity, m_adapters.interfaces, m_adapters.dnsSd,
                                                 m_options.scanner);
    m_pairing = std::make_unique<PairingRepository>(*m_connection, *m_db);
    m_peerLink = std::make_unique<ConnectionPeerLink>(*m_connection);
    m_transfers = std::make_unique<FileTransferService>(*m_peerLink, *m_db, m_adapters.folders, m_options.transfer);
    m_clipboardHistory = std::make_unique<ClipboardRepository>(*m_db);
    m_clipboardSync = std::make_unique<ClipboardSyncService>(*m_peerLink, *m_db, *m_pairing, *m_clipboardHistory,
                                                             *m_watcher, m_adapters.clipboard, m_options.sync);
    // 12. The keep-alive hook and the share receiver (a front end keeps its window open and
    //     routes the close request to shutdown()).
    m_background = std::make_unique<BackgroundService>();
    m_shareReceiver = std::make_unique<ShareReceiver>();
    // 13.-14. Wiring and the PIN approval hook.
    m_pairing->wireConnectionService();
    m_pairingHandshakes->onPinPairingRequest = [this](QString code, QString name, OneShot<Unit> ended) {
        return approvePinPairing(std::move(code), std::move(name), std::move(ended));
    };
    // 15.-19. Listener, transfer subscriptions, discovery and clipboard sync.
    co_await m_connection->start();
    m_transfers->init();
    // The hook is set before the scanner starts, so sightings from the start onwards reach
    // deviceSeen.
    m_scanner->onDeviceSeen = [this](const QString &id, const QString &address) { deviceSeen(id, address); };
    co_await m_scanner->start();
    m_clipboardSync->start();
    // 20. The observable values, then the entries open for the front ends.
    m_feeds = std::make_unique<FeedSet>(FeedSources{*m_db, m_connection.get(), m_scanner.get(), m_transfers.get()});
    // Set only after every await above has returned; an exception in any step leaves it false.
    m_started = true;
}

// Always throws, with the entry's name followed by a fixed note, for an entry that the start-up
// did not supply.
void AppRoot::throwUnsupplied(const char *entryName)
{
    throw UnimplementedError(QString::fromLatin1(entryName)
                             + QStringLiteral(" は起動処理で値を与える必要があります（未実装）"));
}

PairingService &AppRoot::pairingServiceProvider()
{
    // Created on first use and reused after that; its port comes from the connection options.
    if (!m_pairingService)
        m_pairingService = std::make_unique<PairingService>(cryptoServiceProvider(), pairingHandshakesProvider(),
                                                            deviceIdentityProvider(), m_adapters.interfaces,
                                                            PairingServiceOptions{m_options.connection.port});
    return *m_pairingService;
}

void AppRoot::setNavigatorReady(bool ready)
{
    m_navigatorReady = ready;
    // true completes the one-shot and wakes waiting PIN requests; false swaps a settled one-shot
    // for a fresh one so later requests wait again, while an unsettled one is kept for its current
    // waiters.
    if (ready)
        m_navigatorShown.complete();
    else if (m_navigatorShown.isSettled())
        m_navigatorShown = OneShot<Unit>();
}

QCoro::Task<bool> AppRoot::approvePinPairing(QString code, QString deviceName, OneShot<Unit> ended)
{
    // Wait for the root navigator (a request may come before the first screen) at most
    // navigatorWait, or until the request ends.
    QPointer<AppRoot> self(this);
    if (!m_navigatorReady) {
        try {
            // Whichever settles first ends the wait; passing navigatorWait throws TimeoutError,
            // which declines the request.
            co_await withTimeout(firstSettled(m_navigatorShown, ended), m_options.navigatorWait,
                                 QStringLiteral("no window for the PIN approval"));
        } catch (const TimeoutError &) {
            co_return false;
        }
        // During the wait the root may have been destroyed, the request may have ended or the
        // navigator may have gone away; each of these declines.
        if (!self || ended.isSettled() || !m_navigatorReady)
            co_return false;
    }
    if (!showPinApproval)
        co_return false;
    const std::optional<bool> answer = co_await showPinApproval(deviceName, code, ended);
    // No answer from the prompt counts as a refusal.
    co_return answer.value_or(false);
}

void AppRoot::deviceSeen(const QString &deviceId, const QString &address)
{
    const DevicePtr device = m_pairing->get(deviceId);
    if (!device)
        return;
    // The shared record: every reader sees the new address; the store is not written.
    device->address = address;
    // Unknown ids have already returned; the reconnect runs in the background only when the device
    // is not connected.
    if (!m_connection->isConnected(deviceId))
        spawn(m_connection->reconnect(device));
}

void AppRoot::setForeground(bool foreground)
{
    if (!m_clipboardSync)
        return;
    // Only a switch to the foreground triggers resume(); the early return covers calls made before
    // start() created the sync service.
    m_clipboardSync->setInBackground(!foreground);
    if (foreground)
        spawn(resume());
}

QCoro::Task<void> AppRoot::resume()
{
    QPointer<AppRoot> self(this);
    // The backoff is reset first so the reconnects below try at once; each await is followed by a
    // self check because the root may be destroyed meanwhile.
    m_connection->resetReconnectBackoff();
    m_scanner->triggerDiscover();
    co_await reconnectPairedDevices();
    if (!self)
        co_return;
    co_await m_clipboardSync->applyPendingRemote();
    if (!self)
        co_return;
    co_await m_watcher->poll();
    if (!self)
        co_return;
    co_await m_shareReceiver->checkPendingShares();
}

QCoro::Task<void> AppRoot::reconnectPairedDevices()
{
    QList<OneShot<Unit>> attempts;
    for (const DevicePtr &device : m_pairing->pairedDevices()) {
        if (m_connection->isConnected(device->deviceId))
            continue;
        OneShot<Unit> done;
        attempts.append(done);
        // All at once; each result is ignored.
        spawn([](ConnectionService *connection, DevicePtr d, OneShot<Unit> finished) -> QCoro::Task<void> {
            try {
                co_await connection->reconnect(d);
            } catch (const std::exception &e) {
                // Its result is not used; the failure is only worth a line in the log.
                logFailure(lcApp(), "再接続に失敗しました: ", QString::fromUtf8(e.what()));
            }
            // Completed whether reconnect succeeded or threw a std::exception, so the wait below
            // ends once every attempt has.
            finished.complete();
        }(m_connection.get(), device, done));
    }
    for (OneShot<Unit> &attempt : attempts)
        co_await attempt;
}

QCoro::Task<void> AppRoot::deferredStart()
{
    co_await m_background->requestAndStart();
    // Spawned, not awaited: deferredStart returns once the background service has started.
    spawn(reconnectPairedDevices());
}

QCoro::Task<void> AppRoot::shutdown()
{
    // Without a connection service start() never got that far, so there is nothing to close.
    if (!m_connection)
        co_return;
    try {
        // A timeout or send failure is only logged, so disposal still runs.
        co_await withTimeout(m_connection->closeAll(), m_options.closeAllLimit,
                             QStringLiteral("DISCONNECT の送信が時間内に終わりませんでした"));
    } catch (const std::exception &e) {
        logFailure(lcApp(), "切断通知の送信に失敗しました: ", e);
    }
    try {
        // Disposed in this order; an exception from one skips the disposals after it.
        co_await m_transfers->dispose();
        co_await m_connection->dispose();
        co_await m_pairing->dispose();
        co_await m_scanner->dispose();
    } catch (const std::exception &e) {
        logFailure(lcApp(), "終了時のリソース解放に失敗しました: ", e);
    }
}

} // namespace orvanta
