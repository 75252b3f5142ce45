#include "features/clipboard/data/clipboard_sync_message.h"

#include "shared/services/envelope.h"
#include "shared/services/json.h"
#include "shared/services/wire_protocol.h"

namespace orvanta {

Decoded<ClipboardChange> decodeClipboardSync(const boost::json::object &message)
{
    const auto envelope = readEnvelope(message);
    if (!envelope)
        return envelope.refusal();
    if (envelope->type != wire::type::kClipboardSync)
        return Refusal{QStringLiteral("not a clipboard message")};
    if (envelope->payloadMissing)
        return Refusal{QStringLiteral("no payload")};
    const boost::json::object &fields = *envelope->payload;
    const auto contentType = json::text(fields, "contentType");
    const auto content = json::text(fields, "content");
    std::optional<QString> mimeType;
    if (auto it = fields.find("mimeType"); it != fields.end() && !it->value().is_null()) {
        mimeType = json::text(fields, "mimeType");
        if (!mimeType)
            return Refusal{QStringLiteral("mimeType is neither text nor null")};
    }
    if (!contentType || !content)
        return Refusal{QStringLiteral("contentType or content missing or not text")};
    return ClipboardChange{*contentType, *content, mimeType};
}

} // namespace orvanta
