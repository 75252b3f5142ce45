#pragma once

// Adapter around the operating system's clipboard: plain text, and images as PNG bytes.

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

namespace orvanta {

// How far this program can reach the clipboard on the desktop it runs on.
enum class ClipboardAccess {
    background,     // every copy is seen and every write is pasteable, whichever window has focus
    foregroundOnly, // only while this program's window is active (Wayland without data-control)
    unavailable,    // no clipboard at all (no display)
};

// "background", "foreground" or "none": the word `orvanta status` reports.
QString clipboardAccessWord(ClipboardAccess access);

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

    // True when the current content carries a password manager's mark (see
    // clipboard_secret_mark.h): it is then neither sent nor kept. Never throws.
    virtual QCoro::Task<bool> holdsSecret();

    // True when the platform reports every change of the clipboard, whoever made it, through
    // changeCount(): an unchanged count then means unchanged content.
    virtual bool reportsChanges() const = 0;
    // Increases with every change the platform reports (including this process's own writes).
    virtual quint64 changeCount() const = 0;

    // How far the clipboard is reachable here, and which mechanism reaches it (for the log and
    // `orvanta status`).
    virtual ClipboardAccess access() const { return ClipboardAccess::background; }
    virtual QString backendName() const { return QString(); }

Q_SIGNALS:
    // The platform reported new clipboard content (emitted only by adapters that learn of
    // changes by event; the watcher then polls at once instead of at its next tick).
    void changed();
};

} // namespace orvanta
