#pragma once

#include "shared/platform/system_clipboard.h"

#include <QHash>
#include <QList>
#include <QPointer>

#include <chrono>
#include <memory>
#include <optional>

class QSocketNotifier;

namespace orvanta {

class WaylandConnection;

struct DataControlClipboardOptions {
    // How long another program may take to hand over its content, and to take ours.
    std::chrono::milliseconds readTimeout{2000};
    std::chrono::milliseconds writeTimeout{5000};
    // The largest text and picture read from another program.
    qsizetype maxTextBytes = 32 * 1024 * 1024;
    qsizetype maxImageBytes = 64 * 1024 * 1024;
    // Transfers of our own content served at once; a request beyond it is refused.
    int maxServedTransfers = 16;
    // The compositor's answer at set-up.
    std::chrono::milliseconds setupTimeout{2000};
};

// The clipboard of a Wayland session through the data-control protocol
// (`ext_data_control_manager_v1`, else `zwlr_data_control_manager_v1`), which the compositor
// offers to clipboard managers: every selection change arrives as an event whichever window
// has focus, and a selection set here stays offered until another program replaces it.
// Content moves through pipes, read and written on the event loop with a time and size bound.
// Lives on the event loop's thread; owns its Wayland connection.
class DataControlClipboard : public SystemClipboard {
    Q_OBJECT
public:
    // The interface names this adapter can work with, the preferred one first.
    static const char *const kExtManager;
    static const char *const kWlrManager;

    // Takes over `connection` (whose globals list a seat and one of the two managers). Check
    // isWorking() afterwards: false when the compositor refused the set-up.
    DataControlClipboard(std::unique_ptr<WaylandConnection> connection, DataControlClipboardOptions options = {},
                         QObject *parent = nullptr);
    ~DataControlClipboard() override;

    bool isWorking() const { return !m_broken; }
    // The manager interface in use.
    QString protocolName() const { return m_protocolName; }
    // The MIME types the current selection offers (empty when there is none).
    QStringList offeredTypes() const;

    QCoro::Task<std::optional<QString>> readText() override;
    QCoro::Task<std::optional<QByteArray>> readImagePng() override;
    QCoro::Task<void> writeText(QString text) override;
    void writeImagePng(const QByteArray &png) override;
    QCoro::Task<bool> holdsSecret() override;
    // Offers `content` (MIME type and bytes, in the order given) as the new selection, as
    // another program would.
    void writeForms(QList<std::pair<QString, QByteArray>> content);

    bool reportsChanges() const override { return true; }
    quint64 changeCount() const override { return m_generation; }
    ClipboardAccess access() const override
    {
        return m_broken ? ClipboardAccess::unavailable : ClipboardAccess::background;
    }
    QString backendName() const override;

    // What the protocol's events do; public for the listener trampolines only.
    struct Handlers;

private:
    struct Offer {
        void *handle = nullptr;
        QStringList types;
    };
    struct Source {
        QList<std::pair<QString, QByteArray>> content; // by MIME type, in the order offered
    };
    // One read of the current selection in one form, shared by every caller while it lasts.
    struct Reading;

    void dispatchEvents();
    void flush();
    void fail(const QString &reason);
    void setSelection(QList<std::pair<QString, QByteArray>> content);
    QCoro::Task<std::optional<QByteArray>> readBest(const QStringList &wanted, qsizetype limit, int kind);
    QCoro::Task<QByteArray> readOffer(QString type, qsizetype limit);
    void serve(void *source, const QString &type, int fd);

    // Protocol events.
    void onDataOffer(void *offer);
    void onOfferType(void *offer, const char *type);
    void onSelection(void *offer);
    void onPrimarySelection(void *offer);
    void onDeviceFinished();
    void onSend(void *source, const char *type, int fd);
    void onCancelled(void *source);

    std::unique_ptr<WaylandConnection> m_connection;
    DataControlClipboardOptions m_options;
    const struct DataControlOps *m_ops = nullptr;
    QString m_protocolName;
    void *m_seat = nullptr;
    void *m_manager = nullptr;
    void *m_device = nullptr;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    bool m_broken = false;

    // Offers introduced and still describing their types, then the current selection.
    QHash<void *, QStringList> m_newOffers;
    std::optional<Offer> m_selection;
    quint64 m_generation = 0;
    // Findings about the current selection, dropped when it changes (0: text, 1: image).
    std::shared_ptr<Reading> m_readings[2];
    // Whether the selection of that generation carries a password manager's mark.
    std::optional<std::pair<quint64, bool>> m_secretVerdict;
    // Our sources still offered (until the compositor cancels them), oldest first.
    QList<std::pair<void *, Source>> m_sources;
    int m_serving = 0;
};

} // namespace orvanta
