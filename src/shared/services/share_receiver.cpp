/*
 * Completes the pending-share check at once, since the desktop receives no shared content.
 */
#include "shared/services/share_receiver.h"

namespace orvanta {

QCoro::Task<void> ShareReceiver::checkPendingShares()
{
    co_return;
}

} // namespace orvanta
