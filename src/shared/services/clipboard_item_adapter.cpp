#include "shared/services/clipboard_item_adapter.h"

#include "shared/services/box.h"
#include "shared/services/box_format.h"
#include "shared/services/box_writer.h"

#include <QPointer>

namespace orvanta {

namespace {

// The content of an entry that stayed in its box's log: the box finds the entry's frame where
// it is now (compaction moves frames) and reads it whole again.
class BoxStoredContent : public StoredContent {
public:
    BoxStoredContent(Box *box, BoxKey key) : m_box(box), m_key(std::move(key)) {}

    QString load() const override
    {
        if (!m_box)
            throw StateError(QStringLiteral("the clipboard history is closed"));
        const std::optional<BoxValue> stored = m_box->readStored(m_key);
        const auto item = stored ? stored->record<ClipboardItem>() : nullptr;
        // A record read again is read whole; one that still holds its content back is the
        // memory copy of a write not finished yet, which cannot serve as a source.
        if (!item || item->storedContent)
            throw Error(QStringLiteral("entry %1 is no longer stored").arg(m_key.toString()));
        return item->content;
    }

private:
    QPointer<Box> m_box;
    BoxKey m_key;
};

// The UTF-16 length of UTF-8 text, counted without decoding it: one unit per character, two
// for a character beyond the basic plane (a four-byte sequence).
qsizetype utf16Length(const char *utf8, qsizetype size)
{
    qsizetype units = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const auto byte = quint8(utf8[i]);
        if ((byte & 0xc0) != 0x80)
            units += byte >= 0xf0 ? 2 : 1;
    }
    return units;
}

// The first characters of UTF-8 text, decoding no more than a preview needs and never
// splitting a character.
QString utf8Head(const char *utf8, qsizetype size, qsizetype chars)
{
    qsizetype cut = std::min(size, chars * 4);
    while (cut < size && cut > 0 && (quint8(utf8[cut]) & 0xc0) == 0x80)
        --cut;
    return QString::fromUtf8(utf8, cut).left(chars);
}

// The UTF-8 size of a text, counted without encoding it (a surrogate half counts two bytes,
// a pair four).
qsizetype utf8Length(QStringView text)
{
    qsizetype bytes = 0;
    for (const QChar c : text)
        bytes += c.unicode() < 0x80 ? 1 : c.unicode() < 0x800 || c.isSurrogate() ? 2 : 3;
    return bytes;
}

} // namespace

void ClipboardItemAdapter::leaveInStore(ClipboardItem &item, Box &box)
{
    // The same bound as when the box is read at start.
    if (item.storedContent || item.content.size() < kHeldContentBytes / 3 || utf8Length(item.content) < kHeldContentBytes)
        return;
    if (item.contentType != QLatin1String("image")) {
        item.heldPreview = item.content.left(ClipboardItem::kHeldPreviewChars);
        item.heldLength = item.content.size();
    }
    item.storedContent = std::make_shared<BoxStoredContent>(&box, BoxKey(item.id));
    item.content = QString();
}

void ClipboardItemAdapter::write(const void *record, BoxWriter &out, const BoxCodec &codec) const
{
    const auto &c = *static_cast<const ClipboardItem *>(record);
    out.u8(6);
    out.u8(0);
    codec.writeValue(out, c.id);
    out.u8(1);
    codec.writeValue(out, c.contentType);
    // The content may be megabytes of Base64: written without a temporary value.
    if (c.storedContent)
        throw Error(QStringLiteral("the content of clipboard entry %1 is still in the store").arg(c.id));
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
    return fromFields(f);
}

std::shared_ptr<void> ClipboardItemAdapter::readStored(BoxReader &in, const BoxCodec &codec,
                                                       const RecordOrigin &origin) const
{
    // Large pictures and texts alike; a text keeps the start of it for previews. A record
    // whose content comes before its type is simply read whole.
    RecordFields<6> f(in, codec, "ClipboardItem", 2, kHeldContentBytes,
                      [](const RecordFields<6> &read) { return read.hasText(1, QLatin1String("image"))
                                                                || read.hasText(1, QLatin1String("text"))
                                                                || read.hasText(1, QLatin1String("url")); });
    auto c = fromFields(f);
    if (f.heldBytes() > 0) {
        c->storedContent = std::make_shared<BoxStoredContent>(origin.box, *origin.key);
        if (c->contentType != QLatin1String("image")) {
            c->heldPreview = utf8Head(f.heldData(), f.heldBytes(), ClipboardItem::kHeldPreviewChars);
            c->heldLength = utf16Length(f.heldData(), f.heldBytes());
        }
    }
    return c;
}

std::shared_ptr<ClipboardItem> ClipboardItemAdapter::fromFields(RecordFields<6> &f)
{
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
