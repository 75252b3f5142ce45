#pragma once

#include "shared/platform/secret_store.h"

#include <chrono>

namespace orvanta {

// SecretStore on QtKeychain (Credential Manager, Keychain, Secret Service). Every call has its
// own time limit; a time-out counts as a failure (a locked keyring may wait on a prompt).
// Event-loop thread only.
class KeychainSecretStore : public SecretStore {
public:
    explicit KeychainSecretStore(QString service, std::chrono::milliseconds limit = std::chrono::seconds(3));

    QCoro::Task<std::optional<QString>> read(QString entry) override;
    QCoro::Task<void> write(QString entry, QString value) override;

private:
    QString m_service;
    std::chrono::milliseconds m_limit;
};

} // namespace orvanta
