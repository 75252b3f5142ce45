#pragma once

#include <QMetaType>
#include <QString>

#include <optional>

namespace orvanta {

// The three kinds of clipboard content. The words "text", "url" and "image" are what travels
// on the wire and what is stored; the enumeration is for screens that pick an icon.
enum class ClipboardContentType { Text, Url, Image };

// One piece of new clipboard content, as the watcher publishes it. Immutable once published.
struct ClipboardChange {
    QString contentType;              // "text", "url" or "image"
    QString content;                  // the text as read (untrimmed), or standard Base64 of PNG bytes
    std::optional<QString> mimeType;  // "image/png" for images; none for text and links

    bool operator==(const ClipboardChange &) const = default;
};

// The kind named by a content-type word; any word other than "url" or "image" counts as text.
inline ClipboardContentType clipboardContentType(const QString &word)
{
    if (word == QLatin1String("url"))
        return ClipboardContentType::Url;
    if (word == QLatin1String("image"))
        return ClipboardContentType::Image;
    return ClipboardContentType::Text;
}

} // namespace orvanta

Q_DECLARE_METATYPE(orvanta::ClipboardChange)
