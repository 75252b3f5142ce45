#pragma once

#include "features/pairing/data/qr_payload.h"
#include "shared/feeds/app_feeds.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace orvanta {

class Navigator;
class PairingService;

// Behaviour of the QR display screen: makes one QR session when the screen opens, shows its
// code, announces every non-empty connected-peer list while open (a pairing done) and then
// shows the code of a new session, and cancels the session when the screen closes (this
// object is destroyed with the screen).
class QrDisplayScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the window's screen factory")
    Q_PROPERTY(bool loading READ isLoading NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(QString qrText READ qrText NOTIFY changed)
    Q_PROPERTY(QString caption READ caption NOTIFY changed)
public:
    QrDisplayScreenState(PairingService &pairing, AppFeeds feeds, Navigator &navigator,
                         QObject *parent = nullptr);
    ~QrDisplayScreenState() override;

    bool isLoading() const { return m_loading; }
    QString errorText() const { return m_errorText; }
    // The payload's encoded text (the QR code's content), empty until ready.
    QString qrText() const;
    // "<ip> : <port>", empty until ready.
    QString caption() const;
    const std::optional<QrPayload> &payload() const { return m_payload; }

Q_SIGNALS:
    void changed();

private:
    void open();
    void onReady(std::optional<QrPayload> payload);
    void renew();

    PairingService *m_pairing = nullptr;
    AppFeeds m_feeds;
    QPointer<Navigator> m_navigator;
    bool m_loading = true;
    QString m_errorText;
    std::optional<QrPayload> m_payload;
    QMetaObject::Connection m_peers;
};

} // namespace orvanta
