/*
 * Raises the registry's error for unsupplied entries and builds the pairing service on demand.
 */
#include "shared/providers/service_providers.h"

#include <QString>

#include "features/pairing/data/pairing_service.h"

namespace orvanta {

ServiceProviders::ServiceProviders() = default;
ServiceProviders::~ServiceProviders() = default;

void ServiceProviders::throwUnsupplied(const char *entryName)
{
    throw UnimplementedError(QString::fromLatin1(entryName)
                             + QStringLiteral(" は起動処理で値を与える必要があります（未実装）"));
}

PairingService &ServiceProviders::pairingServiceProvider()
{
    // The three lookups run first, so an unsupplied one throws with its own name. m_pairingService
    // is set only after all succeed, so a failed call tries again next time.
    if (!m_pairingService) {
        auto &crypto = cryptoServiceProvider();
        auto &connection = connectionServiceProvider();
        auto &identity = deviceIdentityProvider();
        if (!m_interfaces)
            throwUnsupplied("pairingServiceProvider");
        m_pairingService = std::make_unique<PairingService>(crypto, connection, identity, *m_interfaces);
    }
    return *m_pairingService;
}

} // namespace orvanta
