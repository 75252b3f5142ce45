/*
 * Builds and reads the JSON messages of a file transfer. Every builder starts its payload with the
 * transferId and wraps it in an envelope whose type name comes from the kTypes table; open() maps
 * an incoming envelope's type back to a Kind, and the decode functions check a payload's members
 * and the wire limits, answering with a Refusal that carries a reason rather than throwing. Chunk
 * text is encoded straight into the message string, or spliced between a serialised head and tail
 * so that one shared Base64 buffer can serve several messages.
 */
#include "features/transfer/data/transfer_codec.h"

#include "shared/services/base64.h"
#include "shared/services/envelope.h"
#include "shared/services/errors.h"
#include "shared/services/json.h"
#include "shared/services/wire_protocol.h"

#include <QSet>

#include <array>

namespace orvanta::transfer_codec {

namespace {

using namespace wire::type;

// The one table tying each Kind to its wire type name. fileTransferTypes, typeName and open all
// walk it, so a new kind needs an entry here and a matching array size.
constexpr std::array<std::pair<Kind, const char *>, 8> kTypes{{
    {Kind::request, kFileTransferRequest},
    {Kind::accept, kFileTransferAccept},
    {Kind::reject, kFileTransferReject},
    {Kind::chunk, kFileChunk},
    {Kind::complete, kFileTransferComplete},
    {Kind::error, kFileTransferError},
    {Kind::resumeRequest, kFileResumeRequest},
    {Kind::resumeInfo, kFileResumeInfo},
}};

boost::json::object envelope(Kind kind, boost::json::object payload)
{
    return makeEnvelope(typeName(kind), std::move(payload));
}

// Every transfer payload starts from this object, so transferId is always present in what this
// codec sends.
boost::json::object withTransferId(const QString &transferId)
{
    boost::json::object payload;
    payload["transferId"] = json::str(transferId);
    return payload;
}

// Bytes of a text member, 0 when absent or not text.
std::size_t textBytes(const boost::json::object &o, boost::json::string_view key)
{
    // The size of a JSON string is its UTF-8 byte count, not its character count, which is what
    // the wire limits are given in.
    auto it = o.find(key);
    return it != o.end() && it->value().is_string() ? it->value().get_string().size() : 0;
}

// Why a file entry of a request is refused before it is read, or empty.
QString oversized(const boost::json::object &meta)
{
    // Runs before TransferFile::fromMeta reads the entry, so an over-long member is refused
    // without being converted. A member that is absent or not text counts as 0 bytes here and
    // passes; fromMeta decides about it.
    if (textBytes(meta, "fileId") > std::size_t(wire::kMaxIdBytes))
        return QStringLiteral("fileId longer than %1 bytes").arg(wire::kMaxIdBytes);
    if (textBytes(meta, "fileName") > std::size_t(wire::kMaxFileNameBytes))
        return QStringLiteral("fileName longer than %1 bytes").arg(wire::kMaxFileNameBytes);
    if (textBytes(meta, "relativePath") > std::size_t(wire::kMaxRelativePathBytes))
        return QStringLiteral("relativePath longer than %1 bytes").arg(wire::kMaxRelativePathBytes);
    return {};
}

QString tooManyFiles(std::size_t count)
{
    return QStringLiteral("%1 files, more than %2").arg(count).arg(wire::kMaxFilesPerRequest);
}

// Only a value held as a signed 64-bit integer counts. A number parsed as a double (5.0) or as an
// unsigned value too large for int64 yields nullopt, and the caller then refuses the message.
std::optional<qint64> integer(const boost::json::object &o, boost::json::string_view key)
{
    auto it = o.find(key);
    if (it == o.end() || !it->value().is_int64())
        return std::nullopt;
    return it->value().as_int64();
}

Decoded<ResumeOffsets> resumeOffsets(const boost::json::object &payload)
{
    const auto offsets = payload.find("offsets");
    if (offsets == payload.end() || !offsets->value().is_object())
        return Refusal{QStringLiteral("offsets is not an object")};
    // The count limit is checked before any member is converted, so an oversized table costs no
    // allocation.
    if (offsets->value().get_object().size() > std::size_t(wire::kMaxFilesPerRequest))
        return Refusal{tooManyFiles(offsets->value().get_object().size())};
    ResumeOffsets table;
    for (const auto &member : offsets->value().get_object()) {
        // A single non-integer offset refuses the whole table rather than just that entry.
        if (!member.value().is_int64())
            return Refusal{QStringLiteral("an offset is not an integer")};
        table.insert(json::qstr(member.key()), member.value().as_int64());
    }
    return table;
}

} // namespace

QByteArrayList fileTransferTypes()
{
    QByteArrayList types;
    for (const auto &[kind, name] : kTypes)
        types.append(QByteArray(name));
    return types;
}

void logDropped(std::string_view type, const QString &why)
{
    logFailure(lcTransfer(), "不正なファイル転送メッセージを破棄しました: ",
               QString::fromLatin1(QByteArrayView(type.data(), qsizetype(type.size()))) + QStringLiteral(" ") + why);
}

const char *typeName(Kind kind)
{
    for (const auto &[k, name] : kTypes)
        if (k == kind)
            return name;
    return "";
}

// A failure from readEnvelope is passed on unchanged. A well-formed envelope whose type is not in
// kTypes is refused, because it belongs to another feature.
Decoded<Envelope> open(const boost::json::object &message)
{
    // Read in place: a chunk's payload carries a megabyte of text.
    const auto opened = readEnvelope(message);
    if (!opened)
        return opened.refusal();
    for (const auto &[kind, name] : kTypes)
        if (opened->type == name)
            return Envelope{kind, opened->payload};
    return Refusal{QStringLiteral("not a transfer message")};
}

// Decodes straight into the caller's buffer. decodeChunk has already set `size` from this same
// text.
bool Chunk::decodeTo(char *out) const
{
    return base64::decodeTo(base64, out);
}

boost::json::object request(const QString &transferId, const QList<TransferFilePtr> &files, qint64 totalSize)
{
    boost::json::array metas;
    for (const auto &file : files)
        metas.push_back(file->toMeta());
    boost::json::object payload = withTransferId(transferId);
    payload["files"] = std::move(metas);
    // totalSize is sent as given; it is not recomputed from the files.
    payload["totalSize"] = totalSize;
    return envelope(Kind::request, std::move(payload));
}

boost::json::object accept(const QString &transferId)
{
    return envelope(Kind::accept, withTransferId(transferId));
}

boost::json::object reject(const QString &transferId)
{
    boost::json::object payload = withTransferId(transferId);
    // The reason is always user_cancelled, whatever made the receiver decline.
    payload["reason"] = "user_cancelled";
    return envelope(Kind::reject, std::move(payload));
}

namespace {

boost::json::object chunkMessage(const QString &transferId, const QString &fileId, qint64 offset,
                                 boost::json::string data)
{
    boost::json::object payload = withTransferId(transferId);
    payload["fileId"] = json::str(fileId);
    payload["offset"] = offset;
    payload["data"] = std::move(data);
    return envelope(Kind::chunk, std::move(payload));
}

} // namespace

// The string is reserved to the exact Base64 length, written through data() and then grown by that
// length, so the text is never copied. For example, 10 bytes reserve and grow by 16 characters.
boost::json::object chunk(const QString &transferId, const QString &fileId, qint64 offset, QByteArrayView bytes)
{
    // Encoded straight into the message's own string.
    boost::json::string data;
    const auto encodedSize = std::size_t(base64::encodedSize(bytes.size()));
    data.reserve(encodedSize);
    base64::encodeTo(bytes, data.data());
    data.grow(encodedSize);
    return chunkMessage(transferId, fileId, offset, std::move(data));
}

// The returned text is head + body + tail. The head ends just after the opening quote of "data",
// the body is the shared Base64, and the tail closes the string, the payload and the envelope.
// Base64 has no quote or backslash, so it can go between the quotes unescaped.
MessageText encodedChunkText(const QString &transferId, const QString &fileId, qint64 offset,
                             std::shared_ptr<const QByteArray> base64Data)
{
    // The message with an empty "data" serialises to <head>""}}; the Base64 goes between the quotes.
    MessageText text;
    json::appendTo(text.head, boost::json::value(chunkMessage(transferId, fileId, offset, boost::json::string())));
    constexpr QByteArrayView kEmptyEnd("\"}}");
    // Holds only while "data" serialises as the last member of the payload, and the payload as the
    // last member of the envelope. If either order changes, the chop below would cut the wrong
    // characters.
    Q_ASSERT(QByteArrayView(text.head).endsWith(QByteArrayView("\"\"}}")));
    // Removes the three characters `"}}`, leaving `...,"data":"` as the head.
    text.head.chop(kEmptyEnd.size());
    text.body = std::move(base64Data);
    text.tail = kEmptyEnd.toByteArray();
    return text;
}

boost::json::object complete(const QString &transferId, const QString &fileId)
{
    boost::json::object payload = withTransferId(transferId);
    payload["fileId"] = json::str(fileId);
    return envelope(Kind::complete, std::move(payload));
}

boost::json::object error(const QString &transferId)
{
    boost::json::object payload = withTransferId(transferId);
    // The same send_failed code goes out for this side's cancel and for a failure, so the receiver
    // cannot tell the two apart.
    payload["error"] = "send_failed";
    return envelope(Kind::error, std::move(payload));
}

boost::json::object resumeRequest(const QString &transferId, const QStringList &fileIds)
{
    boost::json::array ids;
    for (const QString &id : fileIds)
        ids.push_back(json::str(id));
    boost::json::object payload = withTransferId(transferId);
    payload["fileIds"] = std::move(ids);
    return envelope(Kind::resumeRequest, std::move(payload));
}

// Only the first offset for a repeated fileId is kept. For example, (a,5), (a,9) sends {"a":5}.
boost::json::object resumeInfo(const QString &transferId, const QList<std::pair<QString, qint64>> &offsets)
{
    boost::json::object table;
    for (const auto &[fileId, count] : offsets) {
        const boost::json::string key = json::str(fileId);
        if (!table.contains(key))
            table[key] = count;
    }
    boost::json::object payload = withTransferId(transferId);
    payload["offsets"] = std::move(table);
    return envelope(Kind::resumeInfo, std::move(payload));
}

Decoded<QString> transferId(const boost::json::object &payload)
{
    auto id = json::text(payload, "transferId");
    if (!id)
        return Refusal{QStringLiteral("no transferId")};
    return std::move(*id);
}

Decoded<Request> decodeRequest(const boost::json::object &payload)
{
    const auto id = json::text(payload, "transferId");
    const auto files = payload.find("files");
    if (!id || files == payload.end() || !files->value().is_array())
        return Refusal{QStringLiteral("transferId or files missing")};
    const boost::json::array &list = files->value().get_array();
    // The id limit is measured in UTF-8 bytes, the same way textBytes measures the file members.
    if (id->toUtf8().size() > wire::kMaxIdBytes)
        return Refusal{QStringLiteral("transferId longer than %1 bytes").arg(wire::kMaxIdBytes)};
    // The file count is checked before any entry is read.
    if (list.size() > std::size_t(wire::kMaxFilesPerRequest))
        return Refusal{tooManyFiles(list.size())};
    Request request{*id, {}};
    QSet<QString> ids;
    // The first bad entry refuses the whole request, so no partial list of files is ever returned.
    for (const auto &element : list) {
        if (!element.is_object())
            return Refusal{QStringLiteral("a file is not an object")};
        if (QString why = oversized(element.get_object()); !why.isEmpty())
            return Refusal{std::move(why)};
        // fromMeta signals a malformed entry by throwing; the exception's text becomes the refusal
        // reason.
        try {
            auto file = std::make_shared<TransferFile>(TransferFile::fromMeta(element.get_object()));
            if (file->fileSize < 0)
                return Refusal{QStringLiteral("negative fileSize")};
            // The duplicate check covers only the files before this one. With ids a, b, a, the
            // third entry refuses the request.
            if (ids.contains(file->fileId)) // two files could never be told apart
                return Refusal{QStringLiteral("duplicate fileId")};
            ids.insert(file->fileId);
            request.files.append(std::move(file));
        } catch (const std::exception &e) {
            return Refusal{QString::fromUtf8(e.what())};
        }
    }
    return request;
}

Decoded<Chunk> decodeChunk(const boost::json::object &payload)
{
    const auto id = json::text(payload, "transferId");
    const auto fileId = json::text(payload, "fileId");
    const auto offset = integer(payload, "offset");
    const auto data = payload.find("data");
    if (!id || !fileId || !offset || data == payload.end() || !data->value().is_string())
        return Refusal{QStringLiteral("transferId, fileId, offset or data missing")};
    const boost::json::string &text = data->value().get_string();
    // The view points into the message's own string, so a Chunk is usable only while the payload
    // object it was decoded from lives.
    Chunk chunk{*id, *fileId, *offset, QByteArrayView(text.data(), qsizetype(text.size())), 0};
    chunk.size = base64::decodedSize(chunk.base64);
    // A negative decoded size is how base64::decodedSize reports text that is not Base64.
    if (chunk.size < 0)
        return Refusal{QStringLiteral("data is not Base64")};
    return chunk;
}

Decoded<FileRef> decodeComplete(const boost::json::object &payload)
{
    const auto id = json::text(payload, "transferId");
    const auto fileId = json::text(payload, "fileId");
    if (!id || !fileId)
        return Refusal{QStringLiteral("transferId or fileId missing")};
    return FileRef{*id, *fileId};
}

Decoded<ResumeRequest> decodeResumeRequest(const boost::json::object &payload)
{
    const auto id = json::text(payload, "transferId");
    const auto fileIds = payload.find("fileIds");
    if (!id || fileIds == payload.end() || !fileIds->value().is_array())
        return Refusal{QStringLiteral("transferId missing or fileIds is not a list")};
    // Duplicate fileIds are kept as sent; only the count and the element types are checked.
    if (fileIds->value().get_array().size() > std::size_t(wire::kMaxFilesPerRequest))
        return Refusal{tooManyFiles(fileIds->value().get_array().size())};
    ResumeRequest request{*id, {}};
    for (const auto &fileId : fileIds->value().get_array()) {
        if (!fileId.is_string())
            return Refusal{QStringLiteral("a fileId is not a string")};
        request.fileIds.append(json::qstr(fileId.get_string()));
    }
    return request;
}

// Only a missing transferId refuses the whole message. Malformed offsets travel inside the result
// as their own Decoded, so the receiver can still find the transfer by its id and deal with the
// refusal there.
Decoded<ResumeInfo> decodeResumeInfo(const boost::json::object &payload)
{
    auto id = transferId(payload);
    if (!id)
        return id.refusal();
    return ResumeInfo{std::move(id).value(), resumeOffsets(payload)};
}

} // namespace orvanta::transfer_codec
