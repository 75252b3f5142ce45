#pragma once

#include "shared/models/transfer_status.h"

#include <QString>

namespace orvanta {

// What `orvanta send` says about one target once its transfer has ended: whether the device
// received every file, and the short English text of the target's last line ("sent", "refused
// by the user", "no answer", "failed: …", "cancelled …", "not connected").
struct SendOutcome {
    bool delivered = false;
    QString text;
};

// From a transfer's status and end reason; a transfer that has not ended yet says so.
SendOutcome sendOutcome(TransferStatus status, TransferEndReason reason);
// A target that was not connected when the command started: no transfer was made for it.
SendOutcome notConnectedOutcome();

} // namespace orvanta
