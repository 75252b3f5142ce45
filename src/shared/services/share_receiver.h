#pragma once

#include <QCoroTask>

namespace orvanta {

// The way content shared from other applications would arrive. The desktop has no such
// share target: the check run on every resume completes at once and does nothing.
class ShareReceiver {
public:
    QCoro::Task<void> checkPendingShares();
};

} // namespace orvanta
