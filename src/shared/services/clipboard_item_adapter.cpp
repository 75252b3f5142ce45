#include "shared/services/clipboard_item_adapter.h"

#include "shared/services/box_format.h"
#include "shared/services/box_writer.h"
#include "shared/services/record_fields.h"

namespace orvanta {

void ClipboardItemAdapter::write(const void *record, BoxWriter &out, const BoxCodec &codec) const
{
    const auto &c = *static_cast<const ClipboardItem *>(record);
    out.u8(6);
    out.u8(0);
    codec.writeValue(out, c.id);
    out.u8(1);
    codec.writeValue(out, c.contentType);
    // The content may be megabytes of Base64: written without a temporary value.
    out.u8(2);
    out.u8(box::kText);
    out.text(c.content);
    out.u8(3);
    codec.writeValue(out, c.mimeType ? BoxValue(*c.mimeType) : BoxValue());
    out.u8(4);
    codec.writeValue(out, c.sourceDeviceName ? BoxValue(*c.sourceDeviceName) : BoxValue());
    out.u8(5);
    codec.writeValue(out, c.timestamp.toLocalTime()); // stored as local time (flag 0)
}

std::shared_ptr<void> ClipboardItemAdapter::read(BoxReader &in, const BoxCodec &codec) const
{
    RecordFields<6> f(in, codec, "ClipboardItem");
    auto c = std::make_shared<ClipboardItem>();
    c->id = f.text(0);
    c->contentType = f.text(1);
    c->content = f.takeText(2);
    c->mimeType = f.optionalText(3);
    c->sourceDeviceName = f.optionalText(4);
    c->timestamp = f.dateTime(5);
    return c;
}

} // namespace orvanta
