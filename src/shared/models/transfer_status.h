#pragma once

#include <QString>

namespace orvanta {

// Status of a transfer and of each of its files. Declaration order is part of the contract.
enum class TransferStatus { pending, accepted, rejected, transferring, reconnecting, completed, error };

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
