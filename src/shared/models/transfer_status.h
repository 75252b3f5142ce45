#pragma once

#include <QString>

namespace orvanta {

// Status of a transfer and of each of its files. Declaration order is part of the contract.
enum class TransferStatus { pending, accepted, rejected, transferring, reconnecting, completed, error };

// Why a transfer ended the way it did, beyond its status: a refusal and a request nobody
// answered both end `rejected`, a cancel and a failure both end `error`. Never on the wire.
enum class TransferEndReason {
    none,            // still running, completed, or ended for a reason the status tells
    refused,         // the receiving user said no
    expired,         // the request got no answer in time (sender: "no answer"; receiver: prompt closed)
    cancelledHere,   // this device's user cancelled it
    cancelledByPeer, // the other device cancelled it (FILE_TRANSFER_REJECT while running, or FILE_TRANSFER_ERROR)
    resumeRefused,   // the receiver could not resume it after the link came back
    failed           // a file could not be read or written
};

inline QString transferEndReasonName(TransferEndReason reason)
{
    switch (reason) {
    case TransferEndReason::none: return QString();
    case TransferEndReason::refused: return QStringLiteral("refused");
    case TransferEndReason::expired: return QStringLiteral("expired");
    case TransferEndReason::cancelledHere: return QStringLiteral("cancelled");
    case TransferEndReason::cancelledByPeer: return QStringLiteral("cancelled_by_peer");
    case TransferEndReason::resumeRefused: return QStringLiteral("resume_refused");
    case TransferEndReason::failed: return QStringLiteral("failed");
    }
    return QString();
}

// Whether this device sends or receives a transfer.
enum class TransferDirection { send, receive };

// Whether a transfer has ended (completed, refused or failed): nothing runs or waits for it.
inline bool isFinished(TransferStatus status)
{
    return status == TransferStatus::completed || status == TransferStatus::rejected || status == TransferStatus::error;
}

inline QString transferStatusName(TransferStatus status)
{
    switch (status) {
    case TransferStatus::pending: return QStringLiteral("pending");
    case TransferStatus::accepted: return QStringLiteral("accepted");
    case TransferStatus::rejected: return QStringLiteral("rejected");
    case TransferStatus::transferring: return QStringLiteral("transferring");
    case TransferStatus::reconnecting: return QStringLiteral("reconnecting");
    case TransferStatus::completed: return QStringLiteral("completed");
    case TransferStatus::error: return QStringLiteral("error");
    }
    return QString();
}

} // namespace orvanta
