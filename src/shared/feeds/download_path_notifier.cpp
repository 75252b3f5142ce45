/*
 * Holds the download-path setting in memory, read from the store with empty text as the default.
 * setPath() signals only on a change but always writes; reset() stores the empty text through it.
 */
#include "shared/feeds/download_path_notifier.h"

#include "shared/services/local_db_service.h"
#include "shared/services/setting_keys.h"

namespace orvanta {

DownloadPathNotifier::DownloadPathNotifier(LocalDbService &db, QObject *parent)
    : QObject(parent), m_db(db), m_value(db.getSetting(settings::kDownloadPath, QString()))
{
}

QCoro::Task<void> DownloadPathNotifier::setPath(QString path)
{
    if (m_value != path) {
        m_value = path;
        Q_EMIT changed(path);
    }
    co_await m_db.setSetting(settings::kDownloadPath, path);
}

QCoro::Task<void> DownloadPathNotifier::reset()
{
    co_await setPath(QString());
}

} // namespace orvanta
