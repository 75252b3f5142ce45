/*
 * Drives the PIN pairing dialog from one attempt's state stream. start() attaches to the stream,
 * and each state updates the phase and code and emits changed. Success or failure then triggers
 * navigation or closing after the event loop turns. close() is the one ending path, used by
 * cancel, failure and the destructor; it detaches the stream and calls the attempt's cancel, once.
 */
#include "features/pairing/presentation/pin_pairing_dialog_state.h"

#include "core/routing/navigator.h"

#include <QTimer>

namespace orvanta {

PinPairingDialogState::PinPairingDialogState(QString deviceName, PinPairing attempt, Navigator *navigator,
                                             QObject *parent)
    : QObject(parent), m_deviceName(std::move(deviceName)), m_attempt(std::move(attempt)), m_navigator(navigator)
{
}

PinPairingDialogState::~PinPairingDialogState()
{
    close();
}

QString PinPairingDialogState::phaseName() const
{
    switch (m_phase) {
    case PinPairingPhase::connecting:
        return QStringLiteral("connecting");
    case PinPairingPhase::awaitingApproval:
        return QStringLiteral("awaitingApproval");
    case PinPairingPhase::success:
        return QStringLiteral("success");
    case PinPairingPhase::failed:
        return QStringLiteral("failed");
    }
    return QString();
}

QString PinPairingDialogState::title() const
{
    return m_phase == PinPairingPhase::connecting ? QStringLiteral("接続中…") : QStringLiteral("番号を確認してください");
}

void PinPairingDialogState::start()
{
    if (m_closed || !m_attempt.states)
        return;
    QPointer<PinPairingDialogState> self(this);
    // The listener holds a QPointer, so a state delivered after this object is destroyed is
    // ignored.
    m_attempt.states->attach([self](const PinPairingState &state) {
        if (self)
            self->onState(state);
    });
}

void PinPairingDialogState::onState(const PinPairingState &state)
{
    if (m_closed)
        return;
    m_phase = state.phase;
    // A state without a code clears the previous one, so the shown code disappears once the phase
    // moves on.
    m_code = state.code.value_or(QString());
    Q_EMIT changed();
    // The reactions run after the dialog has drawn the new phase (and after it exists at all,
    // when the attempt ended before the dialog opened).
    if (state.phase == PinPairingPhase::success) {
        QTimer::singleShot(0, this, [this] {
            if (m_closed || !m_navigator)
                return;
            m_navigator->showNotice(QStringLiteral("ペアリングが完了しました"));
            m_navigator->go(QStringLiteral("/"));
        });
    } else if (state.phase == PinPairingPhase::failed) {
        // Failure closes first, so the stream is detached and the attempt cancelled before the
        // dialog is asked to close and the notice appears.
        QTimer::singleShot(0, this, [this] {
            if (m_closed)
                return;
            close();
            Q_EMIT closeRequested();
            if (m_navigator)
                m_navigator->showNotice(QStringLiteral("ペアリングに失敗しました"));
        });
    }
}

void PinPairingDialogState::cancel()
{
    if (m_closed)
        return;
    close();
    Q_EMIT closeRequested();
}

void PinPairingDialogState::close()
{
    if (m_closed)
        return;
    m_closed = true;
    if (m_attempt.states)
        m_attempt.states->detach();
    if (m_attempt.cancel)
        m_attempt.cancel();
}

} // namespace orvanta
