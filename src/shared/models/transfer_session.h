#pragma once

#include "shared/models/transfer_file.h"

#include <QList>
#include <QMetaType>
#include <QString>

#include <memory>

namespace orvanta {

// One transfer of an ordered list of files between this device and one peer. `files` holds
// the shared records themselves. Owned by the transfer engine; screens read it.
class TransferSession {
public:
    TransferSession(QString transferId, TransferDirection direction, QList<TransferFilePtr> files,
                    QString peerDeviceId, TransferStatus status = TransferStatus::pending);

    qint64 totalSize() const;
    // Byte-weighted progress; the plain average when every file is empty; 0 without files.
    double overallProgress() const;

    QString transferId;
    TransferDirection direction;
    QList<TransferFilePtr> files;
    QString peerDeviceId;
    TransferStatus status = TransferStatus::pending;
};

using TransferSessionPtr = std::shared_ptr<TransferSession>;

} // namespace orvanta

Q_DECLARE_METATYPE(orvanta::TransferSessionPtr)
