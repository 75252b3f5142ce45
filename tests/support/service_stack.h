#pragma once

// The services of one installation made as start-up makes them, in its order: the store opens,
// the identity is loaded or made, then the connection service with the pairing handshakes and
// the paired-device registry, which is wired to it. The listener starts with start(), once a
// fixture has added what it builds on top (clipboard, transfers). Teardown follows the close
// sequence: goodbye to every peer, then the connection service and the registry are disposed.
// The complete application (every service, in the same order) is the composition root itself:
// see support/app_stack.h.

#include "features/pairing/data/pairing_handshakes.h"
#include "features/pairing/domain/pairing_repository.h"
#include "shared/services/connection_service.h"
#include "shared/services/crypto_service.h"
#include "shared/services/device_identity.h"
#include "shared/services/local_db_service.h"
#include "shared/services/setting_keys.h"
#include "support/event_loop.h"

#include <memory>

namespace orvanta::test {

struct ServiceStackOptions {
    QString dataFolder;
    SecretStore *secrets = nullptr;
    ComputerName *computerName = nullptr;
    ConnectionServiceOptions connection;
    // Written before the identity is loaded, so the installation has this id (empty: a new one).
    QString deviceId;
};

struct ServiceStack {
    explicit ServiceStack(const ServiceStackOptions &o)
    {
        db = std::make_unique<LocalDbService>(LocalDbServiceOptions{o.dataFolder, o.secrets});
        runTask(db->init());
        if (!o.deviceId.isEmpty())
            runTask(db->setSetting(settings::kDeviceId, o.deviceId));
        identity = std::make_unique<DeviceIdentity>(*db, *o.computerName);
        runTask(identity->init());
        connection = std::make_unique<ConnectionService>(crypto, *identity, o.connection);
        handshakes = std::make_unique<PairingHandshakes>(crypto, *identity, *connection);
        repository = std::make_unique<PairingRepository>(*connection, *db);
        repository->wireConnectionService();
    }
    ~ServiceStack()
    {
        runTask(connection->closeAll());
        runTask(connection->dispose());
        runTask(repository->dispose());
        repository.reset();
        handshakes.reset();
        connection.reset();
        identity.reset();
        db.reset();
        runFor(std::chrono::milliseconds(20)); // let deferred deletes run
    }
    ServiceStack(const ServiceStack &) = delete;
    ServiceStack &operator=(const ServiceStack &) = delete;

    // The listener (start-up's step after the wiring).
    void start() { runTask(connection->start()); }

    CryptoService crypto;
    std::unique_ptr<LocalDbService> db;
    std::unique_ptr<DeviceIdentity> identity;
    std::unique_ptr<ConnectionService> connection;
    std::unique_ptr<PairingHandshakes> handshakes;
    std::unique_ptr<PairingRepository> repository;
};

} // namespace orvanta::test
