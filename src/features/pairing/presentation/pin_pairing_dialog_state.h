#pragma once

#include "features/pairing/data/pairing_service.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace orvanta {

class Navigator;

// Behaviour of the PIN pairing dialog: follows one attempt's states while the dialog is open.
// Success shows a notice and goes home; failure asks the dialog to close and shows a notice;
// cancel (the button, or closing the dialog any other way) cancels the attempt and ends the
// subscription, so the failure it produces later shows nothing. Made by the nearby-devices
// screen for each attempt and handed to the dialog; event-loop thread only.
class PinPairingDialogState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made for each PIN pairing attempt")
    Q_PROPERTY(QString phase READ phaseName NOTIFY changed)
    Q_PROPERTY(QString code READ code NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString deviceName READ deviceName CONSTANT)
    Q_PROPERTY(bool cancellable READ isCancellable NOTIFY changed)
public:
    PinPairingDialogState(QString deviceName, PinPairing attempt, Navigator *navigator, QObject *parent = nullptr);
    ~PinPairingDialogState() override;

    PinPairingPhase phase() const { return m_phase; }
    QString phaseName() const;
    QString code() const { return m_code; }
    QString title() const;
    QString deviceName() const { return m_deviceName; }
    bool isCancellable() const
    {
        return m_phase == PinPairingPhase::connecting || m_phase == PinPairingPhase::awaitingApproval;
    }
    bool isClosed() const { return m_closed; }

    // Subscribes to the attempt's states (buffered ones arrive at once).
    void start();
    // The "キャンセル" button: cancels the attempt and asks the dialog to close.
    Q_INVOKABLE void cancel();
    // The dialog has gone, however it was closed: ends the subscription and cancels the attempt
    // if it is still running.
    void close();

Q_SIGNALS:
    void changed();
    // The dialog should close itself now.
    void closeRequested();

private:
    void onState(const PinPairingState &state);

    QString m_deviceName;
    PinPairing m_attempt;
    QPointer<Navigator> m_navigator;
    PinPairingPhase m_phase = PinPairingPhase::connecting;
    QString m_code;
    bool m_closed = false;
};

} // namespace orvanta
