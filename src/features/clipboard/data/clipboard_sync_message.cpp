#include "features/clipboard/data/clipboard_sync_message.h"

#include "shared/services/json.h"
#include "shared/services/wire_protocol.h"

namespace orvanta {

std::optional<ClipboardChange> decodeClipboardSync(const boost::json::object &message)
{
    const auto type = json::text(message, "type");
    if (type != QLatin1String(wire::type::kClipboardSync))
        return std::nullopt;
    const auto payload = message.if_contains("payload");
    if (!payload || !payload->is_object())
        return std::nullopt;
    const boost::json::object &fields = payload->as_object();
    const auto contentType = json::text(fields, "contentType");
    const auto content = json::text(fields, "content");
    std::optional<QString> mimeType;
    if (auto it = fields.find("mimeType"); it != fields.end() && !it->value().is_null()) {
        mimeType = json::text(fields, "mimeType");
        if (!mimeType)
            return std::nullopt;
    }
    if (!contentType || !content)
        return std::nullopt;
    return ClipboardChange{*contentType, *content, mimeType};
}

} // namespace orvanta
