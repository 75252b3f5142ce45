#include "features/transfer/presentation/transfer_progress_model.h"


#include <QSet>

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

QList<TransferSessionPtr> present(const QList<TransferSessionPtr> &sessions)
{
    QList<TransferSessionPtr> list;
    list.reserve(sessions.size());
    for (const TransferSessionPtr &session : sessions)
        if (session)
            list.append(session);
    return list;
}
} // namespace

TransferProgressModel::TransferProgressModel(AppFeeds feeds, QObject *parent,
                                             std::function<Clock::time_point()> now)
    : QAbstractListModel(parent), m_feeds(feeds), m_now(std::move(now))
{
    bind();
}

TransferProgressModel::~TransferProgressModel() = default;

void TransferProgressModel::bind()
{
    if (!m_now)
        m_now = [] { return Clock::now(); };
    m_tick.setInterval(kTickMs);
    connect(&m_tick, &QTimer::timeout, this, &TransferProgressModel::refresh);
    m_owed.setSingleShot(true);
    connect(&m_owed, &QTimer::timeout, this, &TransferProgressModel::refresh);
    connect(m_feeds.transferSessions, &FeedBase::changed, this, &TransferProgressModel::onSessionsChanged);
    connect(m_feeds.connectedPeers, &FeedBase::changed, this, &TransferProgressModel::onSessionsChanged);
    onSessionsChanged();
}

void TransferProgressModel::onSessionsChanged()
{
    syncRows();
    // A transfer that stopped, or whose link went, gets a fresh measure when bytes flow again.
    for (const Row &row : m_rows) {
        if (row.session->status != TransferStatus::transferring || !peerConnected(*row.session))
            m_meter.forget(row.session->transferId);
    }
    const auto now = m_now();
    if (!m_lastRefresh || now - *m_lastRefresh >= kRefreshInterval) {
        refresh();
    } else if (!m_owed.isActive()) {
        m_owed.start(kRefreshInterval);
    }
}

TransferProgressModel::Row TransferProgressModel::makeRow(const TransferSessionPtr &session)
{
    return Row{session, std::make_unique<TransferFilesModel>(*session)};
}

void TransferProgressModel::syncRows()
{
    const QList<TransferSessionPtr> list = present(m_feeds.transferSessions->value());
    const auto same = [&] {
        if (qsizetype(m_rows.size()) != list.size())
            return false;
        for (qsizetype i = 0; i < list.size(); ++i)
            if (m_rows[size_t(i)].session != list.at(i))
                return false;
        return true;
    };
    if (same())
        return;
    const int before = count();
    QSet<const TransferSession *> listed;
    for (const TransferSessionPtr &session : list)
        listed.insert(session.get());
    for (int i = count() - 1; i >= 0; --i) {
        if (listed.contains(m_rows[size_t(i)].session.get()))
            continue;
        beginRemoveRows(QModelIndex(), i, i);
        m_rows.erase(m_rows.begin() + i);
        endRemoveRows();
    }
    // The service keeps its transfers in order: what remains is in the list's order, and each
    // new transfer goes where the list has it.
    for (int i = 0; i < int(list.size()); ++i) {
        if (i < count() && m_rows[size_t(i)].session == list.at(i))
            continue;
        const bool elsewhere = std::any_of(m_rows.begin() + i, m_rows.end(),
                                           [&](const Row &row) { return row.session == list.at(i); });
        if (elsewhere)
            break;
        beginInsertRows(QModelIndex(), i, i);
        m_rows.insert(m_rows.begin() + i, makeRow(list.at(i)));
        endInsertRows();
    }
    if (!same()) {
        // Reordered: start over.
        beginResetModel();
        m_rows.clear();
        for (const TransferSessionPtr &session : list)
            m_rows.push_back(makeRow(session));
        endResetModel();
    }
    if (count() != before)
        Q_EMIT countChanged();
}

void TransferProgressModel::refresh()
{
    const auto now = m_now();
    m_lastRefresh = now;
    m_owed.stop();
    bool flowing = false;
    for (const Row &row : m_rows) {
        const TransferSession &session = *row.session;
        if (session.status == TransferStatus::transferring && peerConnected(session)) {
            m_meter.sample(session.transferId, doneBytes(session), now);
            flowing = true;
        } else {
            m_meter.forget(session.transferId);
        }
        row.files->refresh();
    }
    if (flowing && !m_tick.isActive())
        m_tick.start();
    else if (!flowing)
        m_tick.stop();
    if (!m_rows.empty())
        Q_EMIT dataChanged(index(0), index(count() - 1),
                           {SummaryRole, PercentTextRole, ProgressRole, RateTextRole, MoreTextRole});
}

bool TransferProgressModel::peerConnected(const TransferSession &session) const
{
    // Until the connected-peers value is known every peer counts as connected.
    const Feed<QStringList> &peers = *m_feeds.connectedPeers;
    return peers.isLoading() || peers.value().contains(session.peerDeviceId);
}

int TransferProgressModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant TransferProgressModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const Row &row = m_rows[size_t(index.row())];
    const TransferSession &session = *row.session;
    switch (role) {
    case IconNameRole:
        return session.direction == TransferDirection::send ? QStringLiteral("upload") : QStringLiteral("download");
    case SummaryRole: return summary(session, peerConnected(session));
    case PercentTextRole: return percentText(session.overallProgress());
    case ProgressRole: return std::clamp(session.overallProgress(), 0.0, 1.0);
    case RateTextRole:
        return session.status == TransferStatus::transferring && peerConnected(session)
            ? m_meter.figure(session.transferId, session.totalSize(), m_now())
            : QString();
    case FilesRole: return QVariant::fromValue<QObject *>(row.files.get());
    case MoreTextRole: return moreText(session);
    default: return {};
    }
}

QHash<int, QByteArray> TransferProgressModel::roleNames() const
{
    return {{IconNameRole, "iconName"},       {SummaryRole, "summary"},   {PercentTextRole, "percentText"},
            {ProgressRole, "progress"},       {RateTextRole, "rateText"}, {FilesRole, "files"},
            {MoreTextRole, "moreText"}};
}

TransferFilesModel *TransferProgressModel::files(int row) const
{
    return row >= 0 && row < count() ? m_rows[size_t(row)].files.get() : nullptr;
}

QString TransferProgressModel::summary(const TransferSession &session, bool peerConnected)
{
    return QStringLiteral("%1 件 ・ %2").arg(session.fileCount()).arg(shownStatus(session, peerConnected));
}

QString TransferProgressModel::moreText(const TransferSession &session)
{
    const qsizetype omitted = session.omittedFiles();
    return omitted > 0 ? QStringLiteral("他 %1 件").arg(omitted) : QString();
}

QString TransferProgressModel::shownStatus(const TransferSession &session, bool peerConnected)
{
    if (inFlight(session) && !peerConnected)
        return statusLabel(TransferStatus::reconnecting);
    return statusLabel(session.status);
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
