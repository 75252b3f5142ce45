#pragma once

#include "shared/models/transfer_file.h"

#include <QList>
#include <QMetaType>
#include <QString>

#include <memory>
#include <optional>

namespace orvanta {

// One transfer of an ordered list of files between this device and one peer. `files` holds
// the shared records themselves. Owned by the transfer engine; screens read it.
//
// A finished transfer may be summarised: `files` then keeps only its first kSummaryRows rows,
// and the summary holds what the list as a whole was (its file count, bytes and progress), so
// that a program running for weeks keeps a bounded amount per finished transfer.
class TransferSession {
public:
    // Rows a summarised transfer keeps.
    static constexpr qsizetype kSummaryRows = 200;

    struct Summary {
        qsizetype fileCount = 0;
        qint64 totalSize = 0;
        double overallProgress = 0.0;
    };

    TransferSession(QString transferId, TransferDirection direction, QList<TransferFilePtr> files,
                    QString peerDeviceId, TransferStatus status = TransferStatus::pending);

    // Of every file of the transfer, also those a summary no longer lists.
    qsizetype fileCount() const;
    qint64 totalSize() const;
    // Byte-weighted progress; the plain average when every file is empty; 0 without files.
    double overallProgress() const;
    // The files a summary no longer lists (0 when not summarised).
    qsizetype omittedFiles() const { return fileCount() - files.size(); }
    bool isSummarised() const { return summary.has_value(); }
    // Keeps the first `keptRows` files and the figures of all of them; only the first call counts.
    void summarise(qsizetype keptRows = kSummaryRows);

    QString transferId;
    TransferDirection direction;
    QList<TransferFilePtr> files;
    QString peerDeviceId;
    TransferStatus status = TransferStatus::pending;
    // Why it ended (set together with a final status); `none` while it runs.
    TransferEndReason endReason = TransferEndReason::none;
    std::optional<Summary> summary;
};

using TransferSessionPtr = std::shared_ptr<TransferSession>;

} // namespace orvanta

Q_DECLARE_METATYPE(orvanta::TransferSessionPtr)
