// Every FILE_* message as a peer may send it: one JSON line, read by the transfer decoders.

#include "shared/services/json.h"
#include "transfer_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (auto message = orvanta::json::parseObject(QByteArrayView(data, qsizetype(size))))
        orvanta::fuzz::decodeTransferMessage(*message);
    return 0;
}
