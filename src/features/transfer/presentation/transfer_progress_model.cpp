#include "features/transfer/presentation/transfer_progress_model.h"

#include "shared/feeds/app_feeds.h"
#include "shared/services/errors.h"

#include <algorithm>
#include <cmath>

namespace orvanta {

namespace {
constexpr int kTickMs = 1000;

bool inFlight(const TransferSession &session)
{
    return session.status == TransferStatus::transferring || session.status == TransferStatus::reconnecting;
}

qint64 doneBytes(const TransferSession &session)
{
    return std::llround(std::clamp(session.overallProgress(), 0.0, 1.0) * double(session.totalSize()));
}
} // namespace

TransferProgressModel::TransferProgressModel(AppFeeds feeds, QObject *parent,
                                             std::function<TransferRateMeter::Clock::time_point()> now)
    : QObject(parent), m_feeds(feeds), m_now(std::move(now))
{
    bind();
}

void TransferProgressModel::bind()
{
    if (!m_now)
        m_now = [] { return TransferRateMeter::Clock::now(); };
    m_tick.setInterval(kTickMs);
    connect(&m_tick, &QTimer::timeout, this, &TransferProgressModel::cardsChanged);
    connect(m_feeds.transferSessions, &FeedBase::changed, this, &TransferProgressModel::onSessionsChanged);
    connect(m_feeds.connectedPeers, &FeedBase::changed, this, &TransferProgressModel::onSessionsChanged);
    onSessionsChanged();
}

void TransferProgressModel::onSessionsChanged()
{
    const auto now = m_now();
    bool flowing = false;
    for (const TransferSessionPtr &session : m_feeds.transferSessions->value()) {
        if (!session)
            continue;
        if (session->status == TransferStatus::transferring && peerConnected(*session)) {
            m_meter.sample(session->transferId, doneBytes(*session), now);
            flowing = true;
        } else {
            m_meter.forget(session->transferId);
        }
    }
    if (flowing && !m_tick.isActive())
        m_tick.start();
    else if (!flowing)
        m_tick.stop();
    Q_EMIT cardsChanged();
}

bool TransferProgressModel::peerConnected(const TransferSession &session) const
{
    // Until the connected-peers value is known every peer counts as connected.
    const Feed<QStringList> &peers = (*m_feeds.connectedPeers);
    return peers.isLoading() || peers.value().contains(session.peerDeviceId);
}

QVariantList TransferProgressModel::cards() const
{
    QVariantList rows;
    const auto now = m_now();
    // While loading the value is an empty list.
    for (const TransferSessionPtr &session : m_feeds.transferSessions->value()) {
        if (!session)
            continue;
        const bool connected = peerConnected(*session);
        const QString rate = session->status == TransferStatus::transferring && connected
            ? m_meter.figure(session->transferId, session->totalSize(), now)
            : QString();
        rows.append(card(*session, connected, rate));
    }
    return rows;
}

QString TransferProgressModel::shownStatus(const TransferSession &session, bool peerConnected)
{
    if (inFlight(session) && !peerConnected)
        return statusLabel(TransferStatus::reconnecting);
    return statusLabel(session.status);
}

QVariantMap TransferProgressModel::card(const TransferSession &session, bool peerConnected, const QString &rateText)
{
    QVariantList files;
    for (const TransferFilePtr &file : session.files) {
        files.append(QVariantMap{{QStringLiteral("name"), file->fileName},
                                 {QStringLiteral("progress"), std::clamp(file->progress, 0.0, 1.0)}});
    }
    const double overall = session.overallProgress();
    return QVariantMap{
        {QStringLiteral("icon"), session.direction == TransferDirection::send ? QStringLiteral("upload")
                                                                               : QStringLiteral("download")},
        {QStringLiteral("summary"),
         QStringLiteral("%1 件 ・ %2").arg(session.files.size()).arg(shownStatus(session, peerConnected))},
        {QStringLiteral("percentText"), percentText(overall)},
        {QStringLiteral("progress"), std::clamp(overall, 0.0, 1.0)},
        {QStringLiteral("rateText"), rateText},
        {QStringLiteral("files"), files},
    };
}

QString TransferProgressModel::statusLabel(TransferStatus status)
{
    switch (status) {
    case TransferStatus::pending: return QStringLiteral("待機中");
    case TransferStatus::accepted: return QStringLiteral("承認済み");
    case TransferStatus::rejected: return QStringLiteral("拒否");
    case TransferStatus::transferring: return QStringLiteral("転送中");
    case TransferStatus::reconnecting: return QStringLiteral("再接続待ち…");
    case TransferStatus::completed: return QStringLiteral("完了");
    case TransferStatus::error: return QStringLiteral("エラー");
    }
    return QString();
}

QString TransferProgressModel::percentText(double progress)
{
    double percent = progress * 100.0;
    if (!(percent >= 0.0)) // also NaN
        percent = 0.0;
    percent = std::min(percent, 100.0);
    return QString::number(static_cast<int>(std::round(percent))) + QLatin1Char('%');
}

} // namespace orvanta
