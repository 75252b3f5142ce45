#pragma once

#include "shared/platform/system_clipboard.h"

class QClipboard;

namespace orvanta {

// The system clipboard through QClipboard. Needs a QGuiApplication; lives on its thread.
// An image is read as the clipboard's "image/png" data when offered, otherwise as its image
// encoded to PNG; a written PNG is offered both as "image/png" data and as an image.
class QtSystemClipboard : public SystemClipboard {
    Q_OBJECT
public:
    explicit QtSystemClipboard(QObject *parent = nullptr);
    // `access` as the caller found the desktop (a Wayland session limits even an X11 program
    // running through Xwayland to the focused window).
    QtSystemClipboard(ClipboardAccess access, QObject *parent = nullptr);

    QCoro::Task<std::optional<QString>> readText() override;
    QCoro::Task<std::optional<QByteArray>> readImagePng() override;
    QCoro::Task<void> writeText(QString text) override;
    QCoro::Task<bool> holdsSecret() override;
    void writeImagePng(const QByteArray &png) override;

    bool reportsChanges() const override { return m_reportsChanges; }
    quint64 changeCount() const override { return m_changeCount; }
    ClipboardAccess access() const override { return m_access; }
    QString backendName() const override;

    // What the Qt platform `platformName` reaches on its own: every platform but Wayland reads
    // and writes the clipboard whatever window has focus.
    static ClipboardAccess accessOfPlatform(const QString &platformName);

private:
    QClipboard *clipboard() const;

    ClipboardAccess m_access = ClipboardAccess::background;
    bool m_reportsChanges = false;
    quint64 m_changeCount = 0;
};

} // namespace orvanta
