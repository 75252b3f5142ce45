/*
 * Backs the settings screen from a Services bundle whose service pointers are mostly checked for
 * null, so an action without its service returns quietly or skips its notice. Auto-sync and the
 * download path are read live from feeds, and the feeds' changed signals are re-emitted as this
 * object's own. Close-to-tray and start-at-login are held in fields that are loaded in bind and
 * updated by their setters. Slow work such as database writes, path changes, renaming and opening
 * the folder runs in spawned coroutines that log failures; coroutines that touch this object
 * afterwards hold it through a QPointer.
 */
#include "features/settings/presentation/settings_screen_state.h"
#include "shared/services/log.h"

#include "features/transfer/data/file_transfer_service.h"
#include "features/transfer/data/save_folder_opener.h"
#include "shared/platform/autostart.h"
#include "shared/platform/platform_word.h"
#include "shared/platform/url_opener.h"
#include "shared/feeds/app_feeds.h"
#include "shared/services/device_identity.h"
#include "shared/services/local_db_service.h"
#include "shared/services/setting_keys.h"
#include "core/routing/navigator.h"
#include "core/routing/screen_support.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace orvanta {

SettingsScreenState::SettingsScreenState(Services services, QObject *parent) : QObject(parent), m_s(services)
{
    bind();
}

void SettingsScreenState::bind()
{
    // The value is read once here and defaults to false when it was never stored; after this it
    // changes only through setCloseToTray.
    if (m_s.db)
        m_closeToTray = m_s.db->getSetting(settings::kCloseToTray, false);
    if (m_s.autostart)
        m_startAtLogin = m_s.autostart->isEnabled();
    // The folder check is refreshed before downloadPathChanged is emitted, so bindings that read
    // folderMissing on that signal see the new path's state.
    connect(m_s.feeds.autoSync, &AutoSyncNotifier::changed, this, &SettingsScreenState::autoSyncChanged);
    connect(m_s.feeds.downloadPath, &DownloadPathNotifier::changed, this, [this] {
        refreshFolderCheck();
        Q_EMIT downloadPathChanged();
    });
    // No signal fires for the path that is already set, so the first check is made here.
    refreshFolderCheck();
}

void SettingsScreenState::refreshFolderCheck()
{
    const QString path = downloadPath();
    // An empty path means the default folder and is never reported missing; a path that names a
    // file or nothing at all counts as missing.
    m_folderMissing = !path.isEmpty() && !QFileInfo(path).isDir();
}

bool SettingsScreenState::autoSync() const
{
    return m_s.feeds.autoSync->value();
}

void SettingsScreenState::setAutoSync(bool value)
{
    // No signal is emitted here; autoSyncChanged arrives from the feed's changed signal, connected
    // in bind.
    m_s.feeds.autoSync->set(value);
}

void SettingsScreenState::setCloseToTray(bool value)
{
    // Without a database the switch does nothing, and an equal value returns early so there is no
    // duplicate save or signal.
    if (!m_s.db || m_closeToTray == value)
        return;
    // The switch shows the new value at once; the save runs afterwards, and a failure is only
    // logged.
    m_closeToTray = value;
    Q_EMIT closeToTrayChanged();
    spawn([](LocalDbService *db, bool v) -> QCoro::Task<void> {
        try {
            co_await db->setSetting(settings::kCloseToTray, v);
        } catch (const std::exception &e) {
            logFailure(lcUi(), "トレイ設定の保存に失敗しました: ", e);
        }
    }(m_s.db, value));
}

void SettingsScreenState::setStartAtLogin(bool value)
{
    if (!m_s.autostart)
        return;
    // The state is read back from the system rather than taken from the write's result, so the
    // switch always mirrors the real login entry.
    const bool written = m_s.autostart->setEnabled(value);
    const bool now = m_s.autostart->isEnabled();
    if (!written && m_s.navigator)
        m_s.navigator->showNotice(QStringLiteral("ログイン時の起動を設定できませんでした"));
    // Told even when unchanged: the switch the user flipped goes back to the system's state.
    m_startAtLogin = now;
    Q_EMIT startAtLoginChanged();
}

QString SettingsScreenState::deviceName() const
{
    return m_s.identity ? m_s.identity->deviceName() : QString();
}

QString SettingsScreenState::downloadPath() const
{
    return m_s.feeds.downloadPath->value();
}

QString SettingsScreenState::folderTitle() const
{
    // A non-empty path is shown with the platform's separators, for example backslashes on
    // Windows.
    return customFolder() ? QDir::toNativeSeparators(downloadPath()) : QStringLiteral("デフォルト");
}

QString SettingsScreenState::folderSubtitle() const
{
    return customFolder() ? QStringLiteral("カスタム")
                          : QStringLiteral("受信ファイルはこの端末のダウンロードフォルダに保存されます");
}

QString SettingsScreenState::version() const
{
    return appVersion();
}

void SettingsScreenState::rename()
{
    if (!m_s.identity)
        return;
    // The current name is passed in, and deviceNameChanged is emitted only when a new name comes
    // back and the screen still exists.
    spawn([](QPointer<SettingsScreenState> self, QPointer<Navigator> navigator, DeviceIdentity *identity,
             QString current) -> QCoro::Task<void> {
        const std::optional<QString> name = co_await renameThisDevice(navigator, identity, current, QString());
        if (name && self)
            Q_EMIT self->deviceNameChanged();
    }(this, m_s.navigator, m_s.identity, deviceName()));
}

void SettingsScreenState::chooseFolder(const QVariant &folder)
{
    // The picker may hand over a local file URL, which becomes a plain path, or the path itself as
    // text.
    QString path;
    const QUrl url = folder.toUrl();
    if (url.isValid() && url.isLocalFile())
        path = url.toLocalFile();
    else
        path = folder.toString();
    if (path.isEmpty())
        return; // picker cancelled
    // Nothing is emitted here; the new path reaches the screen through the feed's changed signal,
    // connected in bind.
    spawn([](DownloadPathNotifier *notifier, QString p) -> QCoro::Task<void> {
        try {
            co_await notifier->setPath(p);
        } catch (const std::exception &e) {
            logFailure(lcUi(), "保存先の保存に失敗しました: ", e);
        }
    }(m_s.feeds.downloadPath, path));
}

void SettingsScreenState::resetFolder()
{
    spawn([](DownloadPathNotifier *notifier) -> QCoro::Task<void> {
        try {
            co_await notifier->reset();
        } catch (const std::exception &e) {
            logFailure(lcUi(), "保存先の保存に失敗しました: ", e);
        }
    }(m_s.feeds.downloadPath));
}

void SettingsScreenState::openSaveFolder()
{
    if (!m_s.transfers || !m_s.folderOpener)
        return;
    // Said at once: the file manager may take seconds to appear, or to fail.
    if (m_s.navigator)
        m_s.navigator->showNotice(QStringLiteral("保存先を開いています…"));
    // The save folder is looked up first, then opened; the failure notice appears only if this
    // screen and the navigator still exist by then.
    spawn([](QPointer<SettingsScreenState> self, QPointer<Navigator> navigator, FileTransferService *transfers,
             SaveFolderOpener *opener) -> QCoro::Task<void> {
        const QString dir = co_await transfers->saveDir();
        const bool opened = co_await opener->open(dir);
        if (!opened && self && navigator)
            navigator->showNotice(QStringLiteral("フォルダを開けませんでした\n保存先: ") + QDir::toNativeSeparators(dir));
    }(this, m_s.navigator, m_s.transfers, m_s.folderOpener));
}

QUrl SettingsScreenState::webPageUrl(const QString &page) const
{
    QString site = m_s.db ? m_s.db->getSetting(settings::kWebsiteUrl, QString::fromLatin1(kDefaultWebsite))
                          : QString::fromLatin1(kDefaultWebsite);
    if (!site.endsWith(QLatin1Char('/')))
        site += QLatin1Char('/');
    const QUrl base(site);
    if (page == QLatin1String("privacy"))
        return base.resolved(QUrl(QStringLiteral("privacy.html")));
    if (page == QLatin1String("terms"))
        return base.resolved(QUrl(QStringLiteral("terms.html")));
    // "site" and any unknown page name give the base address.
    return base;
}

void SettingsScreenState::openWebPage(const QString &page)
{
    const QUrl url = webPageUrl(page);
    // Only web addresses are handed to the system.
    if (!m_s.urlOpener || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
        return;
    // When opening fails, the notice shows the address in its readable form.
    if (!m_s.urlOpener->open(url) && m_s.navigator)
        m_s.navigator->showNotice(QStringLiteral("ブラウザを開けませんでした: ") + url.toDisplayString());
}

} // namespace orvanta
