#pragma once

// Adapter around the operating system's clipboard: plain text, and images as PNG bytes.

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

namespace orvanta {

// The system clipboard. Lives on the event loop's thread. Every failure of a read or a write
// is an exception derived from orvanta::Error.
class SystemClipboard : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~SystemClipboard() override = default;

    // The clipboard's plain text; none when it holds no text.
    virtual QCoro::Task<std::optional<QString>> readText() = 0;
    // The clipboard's image as PNG bytes; none when it holds no image. An image written with
    // writeImagePng reads back as the very bytes written, with no text beside it (the watcher
    // tells a written image from a copy by these bytes).
    virtual QCoro::Task<std::optional<QByteArray>> readImagePng() = 0;
    // Replaces the clipboard's content with plain text; completes once written.
    virtual QCoro::Task<void> writeText(QString text) = 0;
    // Replaces the clipboard's content with a PNG image. Throws at once when the bytes cannot
    // be handed over (not a PNG image).
    virtual void writeImagePng(const QByteArray &png) = 0;

    // True when the platform reports every change of the clipboard, whoever made it, through
    // changeCount(): an unchanged count then means unchanged content.
    virtual bool reportsChanges() const = 0;
    // Increases with every change the platform reports (including this process's own writes).
    virtual quint64 changeCount() const = 0;
};

} // namespace orvanta
