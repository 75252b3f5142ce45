/*
 * Maps a transfer's final status and end reason to whether the files were delivered and the short
 * text `orvanta send` prints for that target.
 */
#include "app/control/send_outcome.h"

namespace orvanta {

SendOutcome sendOutcome(TransferStatus status, TransferEndReason reason)
{
    // Only a completed transfer counts as delivered.
    if (status == TransferStatus::completed)
        return {true, QStringLiteral("sent")};
    // A status that is not finished is reported by its name, and the reason is not consulted.
    if (!isFinished(status))
        return {false, QStringLiteral("not finished (%1)").arg(transferStatusName(status))};
    // The reason tells apart what the final status alone does not: a refusal from a request
    // nobody answered, a cancel from a failure.
    switch (reason) {
    case TransferEndReason::refused:
        return {false, QStringLiteral("refused by the user")};
    case TransferEndReason::expired:
        return {false, QStringLiteral("no answer")};
    case TransferEndReason::cancelledHere:
        return {false, QStringLiteral("cancelled here")};
    case TransferEndReason::cancelledByPeer:
        return {false, QStringLiteral("cancelled by the receiver")};
    case TransferEndReason::resumeRefused:
        return {false, QStringLiteral("failed: the receiver could not resume it")};
    case TransferEndReason::failed:
        return {false, QStringLiteral("failed: a file could not be read or sent")};
    case TransferEndReason::none:
        // With no reason recorded, the status alone decides below.
        break;
    }
    // Of the finished statuses without a reason, only rejected has its own text; every other one
    // reads as broken off.
    return status == TransferStatus::rejected ? SendOutcome{false, QStringLiteral("not accepted")}
                                              : SendOutcome{false, QStringLiteral("failed: the transfer broke off")};
}

SendOutcome notConnectedOutcome()
{
    return {false, QStringLiteral("not connected")};
}

} // namespace orvanta
