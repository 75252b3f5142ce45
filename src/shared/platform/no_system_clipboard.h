#pragma once

#include "shared/platform/system_clipboard.h"

namespace orvanta {

// Where there is no clipboard (headless, no display): always empty, writes go nowhere, and it
// never changes, so the watcher finds nothing to send.
class NoSystemClipboard : public SystemClipboard {
    Q_OBJECT
public:
    using SystemClipboard::SystemClipboard;

    QCoro::Task<std::optional<QString>> readText() override;
    QCoro::Task<std::optional<QByteArray>> readImagePng() override;
    QCoro::Task<void> writeText(QString text) override;
    void writeImagePng(const QByteArray &) override {}

    bool reportsChanges() const override { return true; }
    quint64 changeCount() const override { return 0; }
    ClipboardAccess access() const override { return ClipboardAccess::unavailable; }
    QString backendName() const override { return QStringLiteral("none"); }
};

} // namespace orvanta
