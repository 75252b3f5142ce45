#pragma once

#include "shared/services/async.h"
#include "shared/services/box.h"
#include "shared/services/box_codec.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace orvanta {

class BoxCipher;
class SecretStore;

struct LocalDbServiceOptions {
    // The store's folder; empty: the per-user application-support folder.
    QString dataFolder;
    // Where the store key is kept; required, not owned, must outlive init().
    SecretStore *secretStore = nullptr;
    // Time limit of each secure-storage call; a time-out counts as the storage failing.
    std::chrono::milliseconds secretStoreLimit = std::chrono::seconds(3);
    // Entry name of the store key in the secure storage, and the key file's name (hidden).
    QString secretEntryName = QStringLiteral("orvanta_store_key");
    QString keyFileName = QStringLiteral(".orvanta_store_key");
};

// The application's persistent state: the boxes "devices" and "clipboard_history" (records,
// encrypted with the store key) and "settings" (plain), in one data folder. Made first at
// start-up and kept until the process ends; destroying it closes the boxes and releases their
// locks. Event-loop thread only.
class LocalDbService : public QObject {
    Q_OBJECT

public:
    explicit LocalDbService(LocalDbServiceOptions options, QObject *parent = nullptr);
    ~LocalDbService() override;

    // Opens the store: locks the boxes (StoreInUseError when another running copy holds
    // them, before anything is written), loads or makes the store key, opens the boxes.
    // Fails (Error) on anything it cannot read; a second call after success does nothing.
    QCoro::Task<void> init();
    bool isInitialised() const { return m_initialised; }
    // The folder in use (after init).
    const QString &dataFolder() const { return m_folder; }

    // Fail (StateError "<accessor> は LocalDbService.init() 完了前はアクセスできません")
    // before init has finished.
    Box &deviceBox() const;
    Box &clipboardBox() const;
    Box &settingsBox() const;

    // Settings: the stored value, or `defaultValue` when absent. A stored value of another
    // type fails (Error).
    bool getSetting(const QString &key, bool defaultValue) const;
    QString getSetting(const QString &key, const QString &defaultValue) const;
    QString getSetting(const QString &key, const char *defaultValue) const;
    // Settings without default: none when absent.
    std::optional<bool> boolSetting(const QString &key) const;
    std::optional<QString> textSetting(const QString &key) const;
    // Complete when written.
    QCoro::Task<void> setSetting(QString key, bool value);
    QCoro::Task<void> setSetting(QString key, QString value);
    QCoro::Task<void> setSetting(QString key, const char *value);

    // Closes the boxes (for tests that reopen the same folder); the service is then uninitialised.
    void close();

private:
    QCoro::Task<QByteArray> loadOrMakeKey(QString keyFile);

    LocalDbServiceOptions m_options;
    QString m_folder;
    BoxCodec m_codec;
    std::unique_ptr<BoxCipher> m_cipher;
    std::unique_ptr<Box> m_devices;
    std::unique_ptr<Box> m_clipboard;
    std::unique_ptr<Box> m_settings;
    bool m_initialised = false;
    bool m_initRunning = false;
    OneShot<Unit> m_initDone;
};

} // namespace orvanta
