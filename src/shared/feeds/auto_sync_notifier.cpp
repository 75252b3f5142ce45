/*
 * Holds the auto-sync setting in memory, read once from the store with true as the default.
 * toggle() signals only on a real change but always writes; set() runs toggle() detached and logs
 * a failed write.
 */
#include "shared/feeds/auto_sync_notifier.h"
#include "shared/services/log.h"

#include "shared/services/async.h"
#include "shared/services/local_db_service.h"
#include "shared/services/setting_keys.h"

namespace orvanta {

AutoSyncNotifier::AutoSyncNotifier(LocalDbService &db, QObject *parent)
    : QObject(parent), m_db(db), m_value(db.getSetting(settings::kAutoSync, true))
{
}

QCoro::Task<void> AutoSyncNotifier::toggle(bool value)
{
    if (m_value != value) {
        m_value = value;
        Q_EMIT changed(value);
    }
    // A failed write leaves the new value in memory and already signalled.
    co_await m_db.setSetting(settings::kAutoSync, value);
}

void AutoSyncNotifier::set(bool value)
{
    spawn([](AutoSyncNotifier *notifier, bool v) -> QCoro::Task<void> {
        try {
            co_await notifier->toggle(v);
        } catch (const std::exception &e) {
            logFailure(lcStore(), "自動同期設定の保存に失敗しました: ", e);
        }
    }(this, value));
}

} // namespace orvanta
