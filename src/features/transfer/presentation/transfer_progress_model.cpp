/*
 * Keeps one card row per published transfer session, and each row owns a TransferFilesModel of
 * that session's files. A change to the session or peer feed runs onSessionsChanged(), which syncs
 * rows to the list at once. It then refreshes immediately, or leaves the single-shot m_owed timer
 * to refresh once kRefreshInterval has passed. refresh() drops stale cancel requests, samples or
 * forgets each transfer's rate, refreshes every files model and starts or stops the one-second
 * tick. It then announces the changing roles of all rows. data() builds each text from the live
 * session when it is asked, and cancel() records the request and calls the service in a coroutine.
 */
#include "features/transfer/presentation/transfer_progress_model.h"
#include "shared/services/log.h"

#include "features/transfer/data/file_transfer_service.h"
#include "shared/services/async.h"

#include <QSet>

#include <algorithm>
#include <cmath>

namespace orvanta {

namespace {
// While any transfer flows, the tick refreshes every 1000 ms even when no list is published, so a
// stalled transfer's rate figure disappears once the meter's idle time passes.
constexpr int kTickMs = 1000;

bool inFlight(const TransferSession &session)
{
    return session.status == TransferStatus::transferring || session.status == TransferStatus::reconnecting;
}

qint64 doneBytes(const TransferSession &session)
{
    // Done bytes come from overall progress times total size, e.g. 0.25 of 8000000 bytes gives
    // 2000000; the clamp keeps the count between 0 and the total.
    return std::llround(std::clamp(session.overallProgress(), 0.0, 1.0) * double(session.totalSize()));
}

// Null pointers are dropped here, so every row holds a session and the dereferences in data(),
// refresh() and cancel() can rely on it.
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

TransferProgressModel::TransferProgressModel(AppFeeds feeds, FileTransferService *transfers, QObject *parent,
                                             std::function<Clock::time_point()> now)
    : QAbstractListModel(parent), m_feeds(feeds), m_transfers(transfers), m_now(std::move(now))
{
    bind();
}

TransferProgressModel::~TransferProgressModel() = default;

void TransferProgressModel::bind()
{
    // Without an injected clock the steady clock is read, which is the clock the rate meter's time
    // points use.
    if (!m_now)
        m_now = [] { return Clock::now(); };
    m_tick.setInterval(kTickMs);
    connect(&m_tick, &QTimer::timeout, this, &TransferProgressModel::refresh);
    // Single-shot, so at most one deferred refresh is ever pending.
    m_owed.setSingleShot(true);
    connect(&m_owed, &QTimer::timeout, this, &TransferProgressModel::refresh);
    connect(m_feeds.transferSessions, &FeedBase::changed, this, &TransferProgressModel::onSessionsChanged);
    connect(m_feeds.connectedPeers, &FeedBase::changed, this, &TransferProgressModel::onSessionsChanged);
    // The first sync and refresh run here, so rows exist as soon as the constructor returns.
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
    // Throttling: with kRefreshInterval at 100 ms, a change 30 ms after the last refresh starts
    // m_owed for a full 100 ms. Changes arriving before it fires find it active and add nothing,
    // and the one refresh then covers them all.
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
    // Sessions are compared by pointer, so a session whose contents changed but whose pointer is
    // unchanged keeps its row and its files model with that model's caches.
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
    // Removal walks from the back, so the indices of rows not yet visited stay valid after each
    // erase.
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
        // Insertion pass, e.g. rows [A, C] and list [A, B, C]: at i=0 A matches; at i=1 B is not
        // among the rows from 1 onward, so it is inserted; at i=2 C matches.
        if (i < count() && m_rows[size_t(i)].session == list.at(i))
            continue;
        // A listed session found further along the rows means the order changed; insertion stops
        // and the reset below rebuilds everything.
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
    // Only a changed count is signalled: one transfer removed and another inserted in the same
    // sync emits no countChanged.
    if (count() != before)
        Q_EMIT countChanged();
}

void TransferProgressModel::refresh()
{
    const auto now = m_now();
    m_lastRefresh = now;
    // This refresh covers any owed one, so a pending deferred refresh is dropped.
    m_owed.stop();
    bool flowing = false;
    // A cancel asked of a transfer that has ended, or left the list, is done with.
    QSet<QString> stillAsked;
    for (const Row &row : m_rows)
        if (m_cancelAsked.contains(row.session->transferId) && !isFinished(row.session->status))
            stillAsked.insert(row.session->transferId);
    m_cancelAsked = stillAsked;
    for (const Row &row : m_rows) {
        const TransferSession &session = *row.session;
        // Only a transferring session whose peer is connected is sampled; any other loses its
        // meter, so flow that resumes is measured afresh.
        if (session.status == TransferStatus::transferring && peerConnected(session)) {
            m_meter.sample(session.transferId, doneBytes(session), now);
            flowing = true;
        } else {
            m_meter.forget(session.transferId);
        }
        // Each files model announces only its own rows that moved, which is what keeps a transfer
        // with many files cheap to refresh.
        row.files->refresh();
    }
    // The isActive check matters because QTimer::start restarts a running timer, which would push
    // its next timeout back on every refresh.
    if (flowing && !m_tick.isActive())
        m_tick.start();
    else if (!flowing)
        m_tick.stop();
    // IconNameRole, FilesRole and TransferIdRole are not in the announced roles, so views are not
    // told to reread them.
    if (!m_rows.empty())
        Q_EMIT dataChanged(index(0), index(count() - 1),
                           {SummaryRole, PercentTextRole, ProgressRole, RateTextRole, MoreTextRole, CanCancelRole,
                            EndReasonRole});
}

void TransferProgressModel::cancel(const QString &transferId)
{
    // A repeated cancel, for example a double click, does nothing while the first is outstanding.
    if (m_cancelAsked.contains(transferId))
        return;
    for (int i = 0; i < count(); ++i) {
        const TransferSession &session = *m_rows[size_t(i)].session;
        if (session.transferId != transferId)
            continue;
        // Without a cancellable status or a service the call returns unrecorded, and the card is
        // left as it was.
        if (!isCancellable(session) || !m_transfers)
            return;
        m_cancelAsked.insert(transferId);
        // Announced at once, so the card reads "キャンセルしています…" and hides its button without waiting
        // for the next refresh.
        Q_EMIT dataChanged(index(i), index(i), {SummaryRole, CanCancelRole, RateTextRole});
        // The coroutine holds the service through a QPointer, so a service destroyed before the
        // call is made is skipped. A failure is only logged, and the request stays recorded until
        // the transfer finishes or leaves the list.
        spawn([](QPointer<FileTransferService> transfers, QString transferId) -> QCoro::Task<void> {
            try {
                if (transfers)
                    co_await transfers->cancelTransfer(transferId);
            } catch (const std::exception &e) {
                logFailure(lcTransfer(), "転送のキャンセルに失敗しました: ", e);
            }
        }(m_transfers, transferId));
        return;
    }
}

bool TransferProgressModel::cancelAsked(const TransferSession &session) const
{
    // The finished check means a card shows its end reason as soon as the session ends, before
    // refresh() prunes the request.
    return m_cancelAsked.contains(session.transferId) && !isFinished(session.status);
}

bool TransferProgressModel::peerConnected(const TransferSession &session) const
{
    // Until the connected-peers value is known every peer counts as connected.
    const Feed<QStringList> &peers = *m_feeds.connectedPeers;
    // While the peer feed is loading, no transfer reads "再接続待ち…" and rates are still sampled.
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
    case SummaryRole: return summary(session, peerConnected(session), cancelAsked(session));
    case PercentTextRole: return percentText(session.overallProgress());
    // The bar gets the clamped fraction; percentText clamps on its own.
    case ProgressRole: return std::clamp(session.overallProgress(), 0.0, 1.0);
    case RateTextRole:
        // The figure is empty unless bytes flow, and the meter also returns empty before its first
        // span completes or after the idle time.
        return session.status == TransferStatus::transferring && peerConnected(session)
            ? m_meter.figure(session.transferId, session.totalSize(), m_now())
            : QString();
    // The pointer is owned by the row's unique_ptr and is destroyed when syncRows removes that row
    // or resets the model.
    case FilesRole: return QVariant::fromValue<QObject *>(row.files.get());
    case MoreTextRole: return moreText(session);
    case TransferIdRole: return session.transferId;
    case CanCancelRole: return isCancellable(session) && !cancelAsked(session);
    // A running transfer reports an empty end reason whatever its endReason field holds.
    case EndReasonRole: return isFinished(session.status) ? transferEndReasonName(session.endReason) : QString();
    default: return {};
    }
}

QHash<int, QByteArray> TransferProgressModel::roleNames() const
{
    return {{IconNameRole, "iconName"},       {SummaryRole, "summary"},   {PercentTextRole, "percentText"},
            {ProgressRole, "progress"},       {RateTextRole, "rateText"}, {FilesRole, "files"},
            {MoreTextRole, "moreText"},       {TransferIdRole, "transferId"}, {CanCancelRole, "canCancel"},
            {EndReasonRole, "endReason"}};
}

TransferFilesModel *TransferProgressModel::files(int row) const
{
    // Out-of-range rows, including negative ones, give null.
    return row >= 0 && row < count() ? m_rows[size_t(row)].files.get() : nullptr;
}

QString TransferProgressModel::summary(const TransferSession &session, bool peerConnected, bool cancelAsked)
{
    // E.g. three files transferring gives "3 件 ・ 転送中".
    return QStringLiteral("%1 件 ・ %2").arg(session.fileCount()).arg(shownStatus(session, peerConnected, cancelAsked));
}

QString TransferProgressModel::moreText(const TransferSession &session)
{
    const qsizetype omitted = session.omittedFiles();
    // With no omitted files the text is empty, so the card can hide the line.
    return omitted > 0 ? QStringLiteral("他 %1 件").arg(omitted) : QString();
}

QString TransferProgressModel::shownStatus(const TransferSession &session, bool peerConnected, bool cancelAsked)
{
    // Order matters. An ended transfer never shows a cancel in progress or a reconnect. A pending
    // cancel outranks the reconnect label. Only then does a session that is transferring but has
    // no connected peer read as reconnecting.
    if (isFinished(session.status)) {
        const QString reason = endReasonText(session.endReason, session.direction);
        // An empty reason, from none or failed, falls back to the status label, e.g. error gives
        // "エラー".
        return reason.isEmpty() ? statusLabel(session.status) : reason;
    }
    if (cancelAsked)
        return QStringLiteral("キャンセルしています…");
    if (inFlight(session) && !peerConnected)
        return statusLabel(TransferStatus::reconnecting);
    return statusLabel(session.status);
}

QString TransferProgressModel::endReasonText(TransferEndReason reason, TransferDirection direction)
{
    const bool sent = direction == TransferDirection::send;
    switch (reason) {
    case TransferEndReason::none: return QString();
    case TransferEndReason::refused: return sent ? QStringLiteral("拒否されました") : QStringLiteral("拒否しました");
    // The sender only knows that nobody answered; the receiver's prompt closed unanswered.
    case TransferEndReason::expired:
        return sent ? QStringLiteral("応答がありませんでした") : QStringLiteral("リクエストの有効期限が切れました");
    case TransferEndReason::cancelledHere: return QStringLiteral("キャンセルしました");
    case TransferEndReason::cancelledByPeer: return QStringLiteral("相手がキャンセルしました");
    case TransferEndReason::resumeRefused: return QStringLiteral("受信側がこの転送を再開できませんでした");
    // Empty, so the card shows the status label, e.g. "エラー", instead.
    case TransferEndReason::failed: return QString();
    }
    return QString();
}

bool TransferProgressModel::isCancellable(const TransferSession &session)
{
    switch (session.status) {
    // A pending or accepted request is cancellable only on the sending side.
    case TransferStatus::pending:
    case TransferStatus::accepted:
        return session.direction == TransferDirection::send;
    case TransferStatus::transferring:
    case TransferStatus::reconnecting:
        return true;
    // Ended statuses never offer a cancel.
    case TransferStatus::rejected:
    case TransferStatus::completed:
    case TransferStatus::error:
        return false;
    }
    return false;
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
    // Comparisons with NaN are false, so this one test catches both NaN and negative values.
    if (!(percent >= 0.0)) // also NaN
        percent = 0.0;
    percent = std::min(percent, 100.0);
    // std::round rounds halves away from zero, e.g. 0.125 gives 12.5, then 13, then "13%".
    return QString::number(static_cast<int>(std::round(percent))) + QLatin1Char('%');
}

} // namespace orvanta
