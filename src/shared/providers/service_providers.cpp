#include "shared/providers/service_providers.h"

#include <QString>

// The pairing service is only forward-declared here until its area exists; its
// definition must be visible where the unique_ptr is destroyed.
#if __has_include("features/pairing/data/pairing_service.h")
#include "features/pairing/data/pairing_service.h"
#else
namespace orvanta {
class PairingService {};
}
#endif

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
    if (!m_pairingService) {
        auto &crypto = cryptoServiceProvider();
        auto &connection = connectionServiceProvider();
        auto &identity = deviceIdentityProvider();
        if (!m_pairingFactory)
            throwUnsupplied("pairingServiceProvider");
        m_pairingService = m_pairingFactory(crypto, connection, identity);
    }
    return *m_pairingService;
}

} // namespace orvanta
