/*
 * Computes a transfer's totals from its file list, or from the Summary once summarise has run.
 * summarise records the totals before trimming the list, so later calls still describe every file.
 */
#include "shared/models/transfer_session.h"

namespace orvanta {

TransferSession::TransferSession(QString transferId, TransferDirection direction, QList<TransferFilePtr> files,
                                 QString peerDeviceId, TransferStatus status)
    : transferId(std::move(transferId))
    , direction(direction)
    , files(std::move(files))
    , peerDeviceId(std::move(peerDeviceId))
    , status(status)
{
}

qsizetype TransferSession::fileCount() const
{
    return summary ? summary->fileCount : files.size();
}

qint64 TransferSession::totalSize() const
{
    if (summary)
        return summary->totalSize;
    qint64 total = 0;
    for (const auto &file : files)
        total += file->fileSize;
    return total;
}

double TransferSession::overallProgress() const
{
    if (summary)
        return summary->overallProgress;
    if (files.isEmpty())
        return 0.0;
    const qint64 total = totalSize();
    double sum = 0.0;
    // Weighted by bytes: files of 100 and 300 bytes at progress 1.0 and 0.0 give 100 / 400 = 0.25.
    if (total != 0) {
        for (const auto &file : files)
            sum += file->progress * double(file->fileSize);
        return sum / double(total);
    }
    // Reached only when every file has size 0, so each file counts equally.
    for (const auto &file : files)
        sum += file->progress;
    return sum / double(files.size());
}

void TransferSession::summarise(qsizetype keptRows)
{
    if (summary)
        return;
    // The figures are taken while summary is still unset, so they come from the full list before
    // the resize below.
    summary = Summary{files.size(), totalSize(), overallProgress()};
    if (files.size() > keptRows) {
        files.resize(keptRows);
        files.squeeze(); // the list's own buffer shrinks too
    }
}

} // namespace orvanta
