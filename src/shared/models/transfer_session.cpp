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

qint64 TransferSession::totalSize() const
{
    qint64 total = 0;
    for (const auto &file : files)
        total += file->fileSize;
    return total;
}

double TransferSession::overallProgress() const
{
    if (files.isEmpty())
        return 0.0;
    const qint64 total = totalSize();
    double sum = 0.0;
    if (total != 0) {
        for (const auto &file : files)
            sum += file->progress * double(file->fileSize);
        return sum / double(total);
    }
    for (const auto &file : files)
        sum += file->progress;
    return sum / double(files.size());
}

} // namespace orvanta
