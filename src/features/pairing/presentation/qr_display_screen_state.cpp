#include "features/pairing/presentation/qr_display_screen_state.h"

#include "features/pairing/data/pairing_service.h"
#include "shared/feeds/app_feeds.h"
#include "shared/services/async.h"
#include "shared/services/errors.h"
#include "core/routing/navigator.h"

namespace orvanta {

QrDisplayScreenState::QrDisplayScreenState(PairingService &pairing, AppFeeds feeds, Navigator &navigator,
                                           QObject *parent)
    : QObject(parent), m_pairing(&pairing), m_feeds(feeds), m_navigator(&navigator)
{
    open();
}

QrDisplayScreenState::~QrDisplayScreenState()
{
    disconnect(m_peers);
    // The code must not pair anyone once its screen is gone.
    if (m_payload && m_pairing)
        m_pairing->cancel(m_payload->sessionId);
}

void QrDisplayScreenState::open()
{
    spawn([](QPointer<QrDisplayScreenState> self, PairingService *pairing) -> QCoro::Task<void> {
        std::optional<QrPayload> payload;
        try {
            payload = co_await pairing->createPairingSession();
        } catch (const std::exception &e) {
            logFailure(lcPairing(), "ペアリングセッションの作成に失敗しました: ", e);
        }
        if (self) {
            self->onReady(std::move(payload));
        } else if (payload) {
            // The screen closed while the session was being made.
            pairing->cancel(payload->sessionId);
        }
    }(this, m_pairing));
}

void QrDisplayScreenState::onReady(std::optional<QrPayload> payload)
{
    m_loading = false;
    if (!payload) {
        m_errorText = QStringLiteral("Wi-Fi に接続されているか確認してください。");
        Q_EMIT changed();
        return;
    }
    if (m_payload && m_pairing) // two renewals crossed: only the newest code stays open
        m_pairing->cancel(m_payload->sessionId);
    m_payload = std::move(payload);
    Q_EMIT changed();
    if (m_peers)
        return;
    Feed<QStringList> &peers = *m_feeds.connectedPeers;
    // Only lists that arrive after the code is shown count; the current one is not news.
    m_peers = connect(&peers, &FeedBase::changed, this, [this, &peers] {
        if (peers.value().isEmpty())
            return;
        if (m_navigator)
            m_navigator->showNotice(QStringLiteral("ペアリングが完了しました"));
        renew();
    });
}

void QrDisplayScreenState::renew()
{
    // A code pairs once: the next device gets a new session, and the shown one stops working.
    if (m_payload && m_pairing)
        m_pairing->cancel(m_payload->sessionId);
    m_payload.reset();
    m_loading = true;
    Q_EMIT changed();
    open();
}

QString QrDisplayScreenState::qrText() const
{
    return m_payload ? QString::fromUtf8(m_payload->encode()) : QString();
}

QString QrDisplayScreenState::caption() const
{
    return m_payload ? m_payload->ip + QStringLiteral(" : ") + QString::number(m_payload->port) : QString();
}

} // namespace orvanta
