/*
 * Builds one device's services over a temporary directory and joins them, through an in-memory
 * hub, to peer transfer engines, so screen tests run against live transfer code. UiStack builds
 * the stack, then its transfer engine on the hub endpoint for this device's id, then the feed set
 * and the screen services it hands to the screen scope. addPeer adds a UiPeer, optionally stores a
 * paired record for it, and connects the two endpoints in the hub. Teardown releases the screen
 * scope and screens, then the peers, then disposes this device's transfer engine.
 */
#pragma once

// This device's services (store, identity, connection service, paired-device registry, transfer
// engine) with the observable values, a navigator and the screens' state factory, plus peers whose
// transfer engines answer requests, all joined by in-memory transfer links.

#include "app/feed_set.h"
#include "connection/stack.h"
#include "features/transfer/data/file_transfer_service.h"
#include "features/transfer/data/save_folder_opener.h"
#include "support/fake_standard_folders.h"
#include "support/loopback_peer_link.h"
#include "support/screen_scope.h"

#include <QDir>

namespace orvanta::test {

// Records every directory it is asked to open and answers with works, so a test can check the
// save-folder action and make the open fail by clearing works.
class FakeFolderOpener : public FolderOpener {
public:
    QCoro::Task<bool> open(QString directory) override
    {
        opened.append(directory);
        co_return works;
    }
    bool works = true;
    QStringList opened;
};

inline FileTransferOptions quickTransfers()
{
    // Starts from the default options and sets the answer, resume-answer and stall timeouts to 400
    // ms each.
    FileTransferOptions o;
    o.answerTimeout = std::chrono::milliseconds(400);
    o.resumeAnswerTimeout = std::chrono::milliseconds(400);
    o.stallTimeout = std::chrono::milliseconds(400);
    return o;
}

// A peer's transfer engine that accepts or refuses every request.
struct UiPeer {
    // The peer's downloads, temporary, data and save folders all sit under root; the store's init
    // runs to completion before the save path is written to it, and the engine is created on the
    // hub endpoint for this peer's id.
    UiPeer(LoopbackHub &hub, const QString &root, QString deviceId, FileTransferOptions options)
        : id(std::move(deviceId))
    {
        folders.downloadsPath = root + QStringLiteral("/Downloads");
        folders.tempPath = root + QStringLiteral("/tmp");
        store = std::make_unique<LocalDbService>(LocalDbServiceOptions{root + QStringLiteral("/data"), &secrets});
        runTask(store->init());
        runTask(store->setSetting(settings::kDownloadPath, root + QStringLiteral("/save")));
        service = std::make_unique<FileTransferService>(hub.endpoint(id), *store, folders, options);
        service->init();
        // Reads accepts when each request arrives, so a test can change it between requests; the
        // answer is spawned, not awaited.
        QObject::connect(service.get(), &FileTransferService::incomingRequestReceived,
                         [this](const TransferSessionPtr &s) {
                             spawn(accepts ? service->acceptIncoming(s->transferId)
                                           : service->rejectIncoming(s->transferId));
                         });
    }
    ~UiPeer() { runTask(service->dispose()); }

    QString id;
    bool accepts = true;
    FakeSecretStore secrets;
    FakeStandardFolders folders;
    std::unique_ptr<LocalDbService> store;
    // Declared after store, so it is destroyed before the store it was given.
    std::unique_ptr<FileTransferService> service;
};

struct UiStack {
    static ConnectionServiceOptions options()
    {
        ConnectionServiceOptions o = testOptions(1);
        // Listening and outgoing use the same loopback address, and the peer port equals this
        // device's own port.
        o.listenAddress = QHostAddress(QStringLiteral("127.36.0.1"));
        o.outgoingAddress = o.listenAddress;
        o.port = 45247;
        o.peerPort = 45247;
        return o;
    }

    UiStack() : stack(inst, 1, options())
    {
        folders.downloadsPath = root.filePath(QStringLiteral("me/Downloads"));
        folders.tempPath = root.filePath(QStringLiteral("me/tmp"));
        folders.homePath = root.filePath(QStringLiteral("me"));
        // Only the temporary folder is created on disk; the downloads and home folders stay paths.
        QDir().mkpath(folders.tempPath);
        runTask(stack.db->setSetting(settings::kDownloadPath, root.filePath(QStringLiteral("me/save"))));
        transfers = std::make_unique<FileTransferService>(hub.endpoint(stack.id()), *stack.db, folders, quickTransfers());
        transfers->init();
        saveOpener = std::make_unique<SaveFolderOpener>(folderOpener);
            feeds = std::make_unique<FeedSet>(FeedSources{*stack.db, stack.connection.get(), nullptr, transfers.get()});
        // The screens get raw pointers into this struct, so every service named here must outlive
        // ui.
        ScreenServices s;
        s.feeds = feeds->feeds();
        s.navigator = &navigator;
        s.db = stack.db.get();
        s.identity = stack.identity.get();
        s.pairingRepository = stack.repository.get();
        s.transfers = transfers.get();
        s.folders = &folders;
        s.saveFolderOpener = saveOpener.get();
        ui.provide(s);
    }
    ~UiStack()
    {
        // Screens are released first, while the services they point to still exist, and the peers
        // go before the local engine is disposed.
        ui.scope.reset();
        ui.screens.reset();
        peers.clear();
        runTask(transfers->dispose());
    }

    QString id() const { return stack.id(); }

    // A peer with a paired record on this device (unless `paired` is false), linked to it.
    UiPeer &addPeer(const QString &deviceId, const QString &name, bool paired = true,
                    FileTransferOptions options = quickTransfers())
    {
        // Each peer's folders sit under the first eight characters of its id, so peer ids must
        // differ within those characters.
        peers.push_back(std::make_unique<UiPeer>(hub, root.filePath(deviceId.left(8)), deviceId, options));
        if (paired) {
            auto device = std::make_shared<Device>();
            device->deviceId = deviceId;
            device->deviceName = name;
            device->platform = QStringLiteral("linux");
            device->address = QStringLiteral("127.36.0.9");
            device->sessionKey = QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
            device->pairedAt = QDateTime::currentDateTimeUtc();
            runTask(stack.repository->save(device));
        }
        // Linked in the hub whether or not it is paired, so an unpaired peer can still exchange
        // transfer messages.
        hub.connectPeers(id(), deviceId);
        return *peers.back();
    }

    // What the connected-peers value says (this device's connection service sees no real peers).
    void publishConnected(const QStringList &ids) { feeds->connectedPeersProvider().publish(ids); }
    void attach(QQmlEngine &engine) { ui.attach(engine); }

    // Declared first, so it is destroyed last, after every service that writes under it.
    QTemporaryDir root;
    Installation inst;
    Stack stack;
    FakeStandardFolders folders;
    LoopbackHub hub;
    std::unique_ptr<FileTransferService> transfers;
    FakeFolderOpener folderOpener;
    std::unique_ptr<SaveFolderOpener> saveOpener;
    std::unique_ptr<FeedSet> feeds;
    ScreenScope ui;
    Navigator &navigator = ui.navigator;
    std::vector<std::unique_ptr<UiPeer>> peers;
};

} // namespace orvanta::test
