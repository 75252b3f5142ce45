#include "features/transfer/presentation/transfer_progress_model.h"

#include "shared/providers/app_providers.h"
#include "shared/services/errors.h"
#include "ui/app_scope.h"

#include <algorithm>
#include <cmath>

namespace orvanta {

TransferProgressModel::TransferProgressModel(QObject *parent) : QObject(parent)
{
    AppScope *scope = AppScope::instance();
    if (!scope)
        return;
    try {
        scope->feeds()->transferSessionsProvider();
    } catch (...) {
        logFailure("転送状況を取得できませんでした: ", std::current_exception());
        return;
    }
    m_feeds = scope->feeds();
    connect(&m_feeds->transferSessionsProvider(), &FeedBase::changed, this, &TransferProgressModel::cardsChanged);
}

TransferProgressModel::TransferProgressModel(AppProviders &feeds, QObject *parent) : QObject(parent), m_feeds(&feeds)
{
    connect(&m_feeds->transferSessionsProvider(), &FeedBase::changed, this, &TransferProgressModel::cardsChanged);
}

QVariantList TransferProgressModel::cards() const
{
    QVariantList rows;
    if (!m_feeds)
        return rows;
    // While loading the value is an empty list.
    for (const TransferSessionPtr &session : m_feeds->transferSessionsProvider().value()) {
        if (session)
            rows.append(card(*session));
    }
    return rows;
}

QVariantMap TransferProgressModel::card(const TransferSession &session)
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
         QStringLiteral("%1 件 ・ %2").arg(session.files.size()).arg(statusLabel(session.status))},
        {QStringLiteral("percentText"), percentText(overall)},
        {QStringLiteral("progress"), std::clamp(overall, 0.0, 1.0)},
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
