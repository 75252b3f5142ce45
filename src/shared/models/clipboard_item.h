#pragma once

#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>

namespace orvanta {

// One clipboard history entry as stored in the "clipboard_history" box (record type 1).
struct ClipboardItem {
    QString id;
    QString contentType; // "text", "url" or "image"
    QString content;     // the text, or standard Base64 of PNG bytes
    std::optional<QString> mimeType;
    std::optional<QString> sourceDeviceName; // none for entries made on this device
    QDateTime timestamp;

    bool operator==(const ClipboardItem &) const = default;
};

using ClipboardItemPtr = std::shared_ptr<ClipboardItem>;

} // namespace orvanta
