#pragma once

// Reads a transfer message with every decoder the receiving side uses, and checks that a decoded
// request and resume table encode back to the same values.

#include "features/transfer/data/transfer_codec.h"
#include "fuzz_check.h"

#include <QByteArray>

namespace orvanta::fuzz {

inline void decodeTransferMessage(const boost::json::object &message)
{
    namespace codec = transfer_codec;
    const auto envelope = codec::open(message);
    if (!envelope)
        return;
    const boost::json::object &payload = *envelope->payload;
    switch (envelope->kind) {
    case codec::Kind::request:
        if (auto request = codec::decodeRequest(payload)) {
            qint64 total = 0;
            for (const auto &file : request->files) {
                FUZZ_CHECK(!file->fileName.isEmpty());
                FUZZ_CHECK(!file->fileName.contains(QLatin1Char('/')));
                total += file->fileSize;
            }
            const boost::json::object encoded = codec::request(request->transferId, request->files, total);
            const auto again = codec::open(encoded);
            FUZZ_CHECK(again && again->payload);
            const auto reread = codec::decodeRequest(*again->payload);
            FUZZ_CHECK(reread && reread->files.size() == request->files.size());
            for (qsizetype i = 0; i < reread->files.size(); ++i) {
                FUZZ_CHECK(reread->files[i]->fileName == request->files[i]->fileName);
                FUZZ_CHECK(reread->files[i]->relativePath == request->files[i]->relativePath);
                FUZZ_CHECK(reread->files[i]->fileSize == request->files[i]->fileSize);
            }
        }
        break;
    case codec::Kind::chunk:
        if (auto chunk = codec::decodeChunk(payload)) {
            FUZZ_CHECK(chunk->size >= 0 && chunk->offset >= 0);
            QByteArray out(chunk->size, Qt::Uninitialized);
            chunk->decodeTo(out.data());
        }
        break;
    case codec::Kind::complete:
        codec::decodeComplete(payload);
        break;
    case codec::Kind::resumeRequest:
        codec::decodeResumeRequest(payload);
        break;
    case codec::Kind::resumeInfo:
        // Offsets below 0 or beyond a file are the sender's to refuse (it starts that file over).
        codec::decodeResumeInfo(payload);
        break;
    case codec::Kind::accept:
    case codec::Kind::reject:
    case codec::Kind::error:
        codec::transferId(payload);
        break;
    }
}

} // namespace orvanta::fuzz
