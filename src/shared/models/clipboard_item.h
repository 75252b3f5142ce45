#pragma once

#include <QDateTime>
#include <QString>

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
    // Set on a large image entry read back from the store: its Base64 text stays in the store
    // file (`content` is empty) and is read when needed, so a long history of pictures does
    // not sit in memory. Text and link entries always hold their content.
    std::shared_ptr<const StoredContent> storedContent = nullptr;

    // The content, read from the store when it stayed there. Fails (Error) as StoredContent::load.
    QString loadContent() const { return storedContent ? storedContent->load() : content; }

    bool operator==(const ClipboardItem &) const = default;
};

using ClipboardItemPtr = std::shared_ptr<ClipboardItem>;

} // namespace orvanta
