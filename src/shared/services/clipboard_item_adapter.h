#pragma once

#include "shared/models/clipboard_item.h"
#include "shared/services/record_adapter.h"
#include "shared/services/record_fields.h"

namespace orvanta {

class Box;

// `ClipboardItem` records (type id 1, type byte 33): a field count of 6, then per field its
// number and typed value: 0 id, 1 contentType, 2 content, 3 mimeType (text or none),
// 4 sourceDeviceName (text or none), 5 timestamp. Unknown field numbers are ignored.
//
// An entry that a box replays leaves a content of kHeldContentBytes or more in the file (a
// picture, a text or a link): the record gets a StoredContent that reads the frame again
// (Box::readStored) when asked; a text keeps its start for previews. Writing a record whose
// content is still held fails: load it first.
class ClipboardItemAdapter : public RecordAdapter {
public:
    static constexpr quint8 kTypeId = 1;
    static constexpr qsizetype kHeldContentBytes = 64 * 1024;

    // Once `item` is written to `box`: a large content is dropped from memory and read from
    // the box when needed, as at the next start.
    static void leaveInStore(ClipboardItem &item, Box &box);

    quint8 typeId() const override { return kTypeId; }
    void write(const void *record, BoxWriter &out, const BoxCodec &codec) const override;
    std::shared_ptr<void> read(BoxReader &in, const BoxCodec &codec) const override;
    std::shared_ptr<void> readStored(BoxReader &in, const BoxCodec &codec, const RecordOrigin &origin) const override;

private:
    static std::shared_ptr<ClipboardItem> fromFields(RecordFields<6> &f);
};

} // namespace orvanta
