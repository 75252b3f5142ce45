#pragma once

#include <QDateTime>
#include <QString>

#include <algorithm>
#include <memory>
#include <optional>

namespace orvanta {

// Content that stayed in the store file when its entry was read back: read again on demand.
class StoredContent {
public:
    virtual ~StoredContent() = default;
    // The whole content; fails (Error) when the store no longer holds the entry or cannot read it.
    virtual QString load() const = 0;
};

// One clipboard history entry as stored in the "clipboard_history" box (record type 1).
struct ClipboardItem {
    QString id;
    QString contentType; // "text", "url" or "image"
    QString content;     // the text, or standard Base64 of PNG bytes
    std::optional<QString> mimeType;
    std::optional<QString> sourceDeviceName; // none for entries made on this device
    QDateTime timestamp;
    // Set on a large entry once it is stored (read back at start, or written since): its
    // content stays in the store file (`content` is empty) and is read when needed, so a long
    // history of pictures and long texts does not sit in memory.
    std::shared_ptr<const StoredContent> storedContent = nullptr;
    // For a text or link left in the store: its first kHeldPreviewChars characters and its
    // length in UTF-16 units, so that lists show it without reading it.
    QString heldPreview;
    qsizetype heldLength = 0;

    static constexpr qsizetype kHeldPreviewChars = 2000;

    // The content, read from the store when it stayed there. Fails (Error) as StoredContent::load.
    QString loadContent() const { return storedContent ? storedContent->load() : content; }
    // The length of the content (UTF-16 units), without reading it.
    qsizetype contentLength() const { return storedContent ? heldLength : content.size(); }
    // The first `chars` characters of a text or link (at most kHeldPreviewChars), without
    // reading the store.
    QString contentHead(qsizetype chars = kHeldPreviewChars) const
    {
        return (storedContent ? heldPreview : content).left(std::min(chars, kHeldPreviewChars));
    }

    bool operator==(const ClipboardItem &) const = default;
};

using ClipboardItemPtr = std::shared_ptr<ClipboardItem>;

} // namespace orvanta
