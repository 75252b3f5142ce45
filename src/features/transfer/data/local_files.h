#pragma once

// Files on this device made ready for sending, shared by the transfer screen and the command
// line: a chosen file becomes a pending record, a chosen folder is packed into one archive.

#include "shared/models/transfer_file.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace orvanta {

class FolderPacker;

QString newTransferFileId();
// Media type by file extension (any case); "application/octet-stream" when unknown.
QString mimeTypeForExtension(const QString &extension);
// A pending record for the file at `path`, under a new id.
TransferFilePtr transferFileFromDisk(const QString &path);

// The outcome of packing a folder for sending: the archive, or none (cancelled, or no readable
// file in it); `error` holds the failure's text when the folder could not be packed at all.
struct PackedFolder {
    std::optional<TransferFile> archive;
    QString error;
};
// Packs `folder` with `packer`; a failure is written to the folder-packing log under `source`.
QCoro::Task<PackedFolder> packFolderForSending(FolderPacker &packer, QString folder, QString source);

} // namespace orvanta
