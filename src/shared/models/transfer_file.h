#pragma once

#include "shared/models/transfer_status.h"
#include "shared/services/errors.h"

#include <QString>

#include <boost/json.hpp>

#include <memory>
#include <optional>

namespace orvanta {

// A meta record that cannot describe a file (a required key missing or of the wrong type).
class TransferMetaError : public Error {
public:
    using Error::Error;
};

// One file of a transfer. The engine updates status, progress and localPath in place; the
// screens share the same instance (TransferFilePtr) and only read it. Event-loop thread only.
class TransferFile {
public:
    TransferFile(QString fileId, QString fileName, qint64 fileSize, QString mimeType,
                 std::optional<QString> localPath = std::nullopt, std::optional<QString> relativePath = std::nullopt,
                 TransferStatus status = TransferStatus::pending, double progress = 0.0);

    // Builds a received file from a peer's meta record; the name and the relative path are
    // sanitised. Throws TransferMetaError when the record is malformed.
    static TransferFile fromMeta(const boost::json::object &record);

    // The meta record: fileId, fileName, fileSize, mimeType, and relativePath only when set.
    boost::json::object toMeta() const;

    // A fresh copy (pending, progress 0) under another id, reading the same source file.
    TransferFile clone(QString newFileId) const;

    QString fileId;
    QString fileName;
    qint64 fileSize = 0;
    QString mimeType;
    std::optional<QString> localPath;
    std::optional<QString> relativePath;
    TransferStatus status = TransferStatus::pending;
    double progress = 0.0;
};

using TransferFilePtr = std::shared_ptr<TransferFile>;

} // namespace orvanta
