#pragma once

// The transfer messages (FILE_TRANSFER_REQUEST ... FILE_RESUME_INFO) to and from plain structs.
// Encoding writes each payload's keys in wire order; decoding checks every field of a payload
// in one place and refuses, with the reason, when anything is missing or of the wrong type.
// Plain functions, any thread.

#include "shared/models/transfer_file.h"
#include "shared/services/decoded.h"
#include "shared/services/message_text.h"

#include <QByteArrayList>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <boost/json.hpp>

#include <optional>
#include <string_view>
#include <utility>

namespace orvanta::transfer_codec {

// Every message type the transfer engine reads.
QByteArrayList fileTransferTypes();

enum class Kind { request, accept, reject, chunk, complete, error, resumeRequest, resumeInfo };

// The kind of a message and its payload object (a missing payload reads as an empty one),
// pointing into `message`. Refused when it is not a transfer message or its payload is not an
// object.
struct Envelope {
    Kind kind;
    const boost::json::object *payload = nullptr;
};
Decoded<Envelope> open(const boost::json::object &message);
Decoded<Envelope> open(boost::json::object &&) = delete; // the payload would dangle
const char *typeName(Kind kind);
// Logs a transfer message that is dropped as malformed or out of place, with the reason.
void logDropped(std::string_view type, const QString &why);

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

// A FILE_RESUME_INFO: the transfer it answers, and its offsets or why they are malformed.
using ResumeOffsets = QHash<QString, qint64>;
struct ResumeInfo {
    QString transferId;
    Decoded<ResumeOffsets> offsets;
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
Decoded<QString> transferId(const boost::json::object &payload);
Decoded<Request> decodeRequest(const boost::json::object &payload);
Decoded<Chunk> decodeChunk(const boost::json::object &payload);
Decoded<FileRef> decodeComplete(const boost::json::object &payload);
Decoded<ResumeRequest> decodeResumeRequest(const boost::json::object &payload);
// Refused only without a transferId; malformed offsets are refused in `offsets` alone.
Decoded<ResumeInfo> decodeResumeInfo(const boost::json::object &payload);

} // namespace orvanta::transfer_codec
