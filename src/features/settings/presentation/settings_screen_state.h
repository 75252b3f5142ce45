#pragma once

#include "shared/feeds/app_feeds.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace orvanta {

class Autostart;
class DeviceIdentity;
class FileTransferService;
class LocalDbService;
class Navigator;
class SaveFolderOpener;
class UrlOpener;

// Behaviour of the settings screen: auto-sync, this device's name, the download folder rows,
// starting at login, opening the save folder and the product's web pages.
class SettingsScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the window's screen factory")
    Q_PROPERTY(bool autoSync READ autoSync WRITE setAutoSync NOTIFY autoSyncChanged)
    Q_PROPERTY(QString deviceName READ deviceName NOTIFY deviceNameChanged)
    Q_PROPERTY(QString downloadPath READ downloadPath NOTIFY downloadPathChanged)
    Q_PROPERTY(bool customFolder READ customFolder NOTIFY downloadPathChanged)
    Q_PROPERTY(bool folderMissing READ folderMissing NOTIFY downloadPathChanged)
    Q_PROPERTY(QString folderTitle READ folderTitle NOTIFY downloadPathChanged)
    Q_PROPERTY(QString folderSubtitle READ folderSubtitle NOTIFY downloadPathChanged)
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(bool trayAvailable READ trayAvailable CONSTANT)
    Q_PROPERTY(bool closeToTray READ closeToTray WRITE setCloseToTray NOTIFY closeToTrayChanged)
    Q_PROPERTY(QString clipboardNotice READ clipboardNotice CONSTANT)
    Q_PROPERTY(bool startAtLoginAvailable READ startAtLoginAvailable CONSTANT)
    Q_PROPERTY(bool startAtLogin READ startAtLogin WRITE setStartAtLogin NOTIFY startAtLoginChanged)
public:
    struct Services {
        AppFeeds feeds;
        DeviceIdentity *identity = nullptr;
        FileTransferService *transfers = nullptr;
        LocalDbService *db = nullptr;
        Navigator *navigator = nullptr;
        SaveFolderOpener *folderOpener = nullptr;
        UrlOpener *urlOpener = nullptr;
        // The desktop has a system tray: only then is "close to tray" offered.
        bool trayAvailable = false;
        // Said under the auto-sync switch (empty: nothing to say).
        QString clipboardNotice;
        // Writes and removes the login entry; without it the row is not offered.
        Autostart *autostart = nullptr;
    };

    SettingsScreenState(Services services, QObject *parent = nullptr);

    // The product's web site when the setting "website_url" holds none.
    static constexpr char kDefaultWebsite[] = "https://orvanta.app/";

    bool autoSync() const;
    void setAutoSync(bool value);
    QString deviceName() const;
    QString downloadPath() const;
    bool customFolder() const { return !downloadPath().isEmpty(); }
    bool folderMissing() const { return m_folderMissing; }
    QString folderTitle() const;
    QString folderSubtitle() const;
    QString version() const;
    bool trayAvailable() const { return m_s.trayAvailable; }
    QString clipboardNotice() const { return m_s.clipboardNotice; }
    // The setting "close_to_tray" (false when never stored): closing the window hides it.
    bool closeToTray() const { return m_closeToTray; }
    void setCloseToTray(bool value);
    bool startAtLoginAvailable() const { return m_s.autostart != nullptr; }
    // "ログイン時に起動": whether the system's login entry is there; writing it (re)writes or
    // removes the entry. A failed write leaves the switch as the system has it, with a notice.
    bool startAtLogin() const { return m_startAtLogin; }
    void setStartAtLogin(bool value);

    Q_INVOKABLE void rename();
    // A folder picked in the system's folder picker (a local file URL or a path).
    Q_INVOKABLE void chooseFolder(const QVariant &folder);
    Q_INVOKABLE void resetFolder();
    Q_INVOKABLE void openSaveFolder();
    // "site", "privacy" or "terms".
    Q_INVOKABLE void openWebPage(const QString &page);
    // The address a web row opens.
    QUrl webPageUrl(const QString &page) const;

Q_SIGNALS:
    void autoSyncChanged();
    void deviceNameChanged();
    void downloadPathChanged();
    void closeToTrayChanged();
    void startAtLoginChanged();

private:
    void bind();
    void refreshFolderCheck();

    Services m_s;
    bool m_folderMissing = false;
    bool m_closeToTray = false;
    bool m_startAtLogin = false;
};

} // namespace orvanta
