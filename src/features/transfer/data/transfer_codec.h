#pragma once

// The transfer messages (FILE_TRANSFER_REQUEST ... FILE_RESUME_INFO) to and from plain structs.
// Encoding writes each payload's keys in wire order; decoding checks every field of a payload
// in one place and answers nullopt, with the reason in `why`, when anything is missing or of
// the wrong type. Plain functions, any thread.

#include "shared/models/transfer_file.h"
#include "shared/services/message_text.h"

#include <QByteArrayList>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <boost/json.hpp>

#include <optional>
#include <utility>

namespace orvanta::transfer_codec {

// Every message type the transfer engine reads.
QByteArrayList fileTransferTypes();

enum class Kind { request, accept, reject, chunk, complete, error, resumeRequest, resumeInfo };

// The kind of a message (nullopt: not a transfer message) and its payload object (a missing
// payload reads as an empty one; nullptr with `why` when it is not an object). The payload
// points into `message`.
struct Envelope {
    Kind kind;
    const boost::json::object *payload = nullptr;
};
std::optional<Envelope> open(const boost::json::object &message, QString &why);
const char *typeName(Kind kind);
// Logs a transfer message that is dropped as malformed or out of place, with the reason.
void logDropped(const char *type, const QString &why);

struct Request {
    QString transferId;
    QList<TransferFilePtr> files; // fresh records, in the request's order, fileIds distinct
};

// A FILE_CHUNK read in place: `base64` points into the message it was decoded from.
struct Chunk {
    QString transferId;
    QString fileId;
    qint64 offset = 0;
    QByteArrayView base64;
    qsizetype size = 0; // bytes after decoding

    // Decodes the bytes to `out` (room for `size` bytes); false when the text is not Base64.
    bool decodeTo(char *out) const;
};

struct FileRef {
    QString transferId;
    QString fileId;
};

struct ResumeRequest {
    QString transferId;
    QStringList fileIds;
};

// A FILE_RESUME_INFO: the transfer it answers, and its offsets when they are well formed.
using ResumeOffsets = QHash<QString, qint64>;
struct ResumeInfo {
    QString transferId;
    std::optional<ResumeOffsets> offsets;
};

// Encoding: whole messages ({"type", "payload"}).
boost::json::object request(const QString &transferId, const QList<TransferFilePtr> &files, qint64 totalSize);
boost::json::object accept(const QString &transferId);
boost::json::object reject(const QString &transferId);
// The bytes go into the message in Base64 straight from `bytes`.
boost::json::object chunk(const QString &transferId, const QString &fileId, qint64 offset, QByteArrayView bytes);
// The same message as JSON text, from bytes already in Base64 (a chunk encoded once for
// several peers): written around the shared Base64, which is neither copied nor scanned.
MessageText encodedChunkText(const QString &transferId, const QString &fileId, qint64 offset,
                             std::shared_ptr<const QByteArray> base64Data);
boost::json::object complete(const QString &transferId, const QString &fileId);
boost::json::object error(const QString &transferId);
boost::json::object resumeRequest(const QString &transferId, const QStringList &fileIds);
// Offsets in the order given; a repeated id keeps its first place and its first count.
boost::json::object resumeInfo(const QString &transferId, const QList<std::pair<QString, qint64>> &offsets);

// Decoding of payloads.
std::optional<QString> transferId(const boost::json::object &payload, QString &why);
std::optional<Request> decodeRequest(const boost::json::object &payload, QString &why);
std::optional<Chunk> decodeChunk(const boost::json::object &payload, QString &why);
std::optional<FileRef> decodeComplete(const boost::json::object &payload, QString &why);
std::optional<ResumeRequest> decodeResumeRequest(const boost::json::object &payload, QString &why);
// nullopt only without a transferId; malformed offsets leave `offsets` empty (and set `why`).
std::optional<ResumeInfo> decodeResumeInfo(const boost::json::object &payload, QString &why);

} // namespace orvanta::transfer_codec
