/*
 * Builds and serialises the per-file records of a transfer. The constructor only stores its
 * arguments. fromMeta turns a peer's JSON meta object into a TransferFile, passing the name and
 * relative path through the sanitisers in transfer_names. toMeta writes the record back in the
 * same shape, and clone copies a file under a new id. A malformed record raises TransferMetaError,
 * so no file is ever built from part of a record.
 */
#include "shared/models/transfer_file.h"

#include "shared/models/transfer_names.h"
#include "shared/services/json.h"

namespace orvanta {

TransferFile::TransferFile(QString fileId, QString fileName, qint64 fileSize, QString mimeType,
                           std::optional<QString> localPath, std::optional<QString> relativePath,
                           TransferStatus status, double progress)
    : fileId(std::move(fileId))
    , fileName(std::move(fileName))
    , fileSize(fileSize)
    , mimeType(std::move(mimeType))
    , localPath(std::move(localPath))
    , relativePath(std::move(relativePath))
    , status(status)
    , progress(progress)
{
}

namespace {

// An optional text member: nullopt when absent or null; throws when of another type.
std::optional<QString> optionalText(const boost::json::object &record, boost::json::string_view key)
{
    // A key present with a JSON null counts as absent, so `"mimeType": null` gets the same default
    // as a record without the key.
    auto it = record.find(key);
    if (it == record.end() || it->value().is_null())
        return std::nullopt;
    if (!it->value().is_string())
        throw TransferMetaError(QStringLiteral("%1 is not a string").arg(json::qstr(key)));
    return json::qstr(it->value().as_string());
}

} // namespace

TransferFile TransferFile::fromMeta(const boost::json::object &record)
{
    // When json::text gives no value, the error names the key as missing or not a string.
    const auto fileId = json::text(record, "fileId");
    const auto fileName = json::text(record, "fileName");
    if (!fileId)
        throw TransferMetaError(QStringLiteral("fileId is missing or not a string"));
    if (!fileName)
        throw TransferMetaError(QStringLiteral("fileName is missing or not a string"));
    auto size = record.find("fileSize");
    // A JSON integer only: 12.0 or "12" is refused, and so is a value beyond 64-bit signed.
    if (size == record.end() || !(size->value().is_int64()))
        throw TransferMetaError(QStringLiteral("fileSize is missing or not an integer"));
    // A missing or null mimeType becomes application/octet-stream below.
    const auto mimeType = optionalText(record, "mimeType");
    const auto relativePath = optionalText(record, "relativePath");
    // localPath starts empty because nothing is written yet. An absolute or escaping relativePath
    // is turned into none by the sanitiser, not refused, so the file still arrives without its
    // folder.
    return TransferFile(*fileId, sanitizeFileName(*fileName), size->value().as_int64(),
                        mimeType.value_or(QStringLiteral("application/octet-stream")), std::nullopt,
                        sanitizeRelativePath(relativePath));
}

boost::json::object TransferFile::toMeta() const
{
    boost::json::object meta;
    meta["fileId"] = json::str(fileId);
    meta["fileName"] = json::str(fileName);
    // The size is stored as a JSON integer from the qint64, which passes the is_int64 check in
    // fromMeta on the receiving side.
    meta["fileSize"] = fileSize;
    meta["mimeType"] = json::str(mimeType);
    // An unset relativePath is left out rather than written as null; fromMeta reads both the same
    // way.
    if (relativePath)
        meta["relativePath"] = json::str(*relativePath);
    return meta;
}

TransferFile TransferFile::clone(QString newFileId) const
{
    // status and progress are not passed, so the copy starts pending at 0. localPath is kept, so
    // it reads the same source file.
    return TransferFile(std::move(newFileId), fileName, fileSize, mimeType, localPath, relativePath);
}

} // namespace orvanta
