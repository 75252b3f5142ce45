/*
 * Desktop stubs: starting completes at once, and the entry point does nothing.
 */
#include "shared/services/background_service.h"

namespace orvanta {

QCoro::Task<void> BackgroundService::requestAndStart()
{
    co_return;
}

void BackgroundService::keepAliveTaskEntryPoint() {}

} // namespace orvanta
