// A peer's CLIPBOARD_SYNC message: one JSON line, read as the clipboard service reads it, the
// image content decoded as it is before the system clipboard gets it.

#include "features/clipboard/data/clipboard_sync_message.h"
#include "fuzz_check.h"
#include "shared/services/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto message = orvanta::json::parseObject(QByteArrayView(data, qsizetype(size)));
    if (!message)
        return 0;
    const auto change = orvanta::decodeClipboardSync(*message);
    if (!change)
        return 0;
    FUZZ_CHECK(!change->mimeType || message->at("payload").as_object().at("mimeType").is_string());
    if (change->contentType == QLatin1String("image"))
        QByteArray::fromBase64Encoding(change->content.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return 0;
}
