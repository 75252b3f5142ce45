#include "shared/services/local_db_service.h"
#include "shared/services/log.h"

#include "shared/platform/secret_store.h"
#include "shared/platform/system_standard_folders.h"
#include "shared/services/box_cipher.h"
#include "shared/services/box_lock.h"
#include "shared/services/clipboard_item_adapter.h"
#include "shared/services/device_adapter.h"
#include "shared/services/store_key_file.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <openssl/rand.h>

namespace orvanta {

namespace {

const QString kDevices = QStringLiteral("devices");
const QString kClipboard = QStringLiteral("clipboard_history");
const QString kSettings = QStringLiteral("settings");

[[noreturn]] void notReady(const char *accessor)
{
    throw StateError(QString::fromLatin1(accessor) + QStringLiteral(" は LocalDbService.init() 完了前はアクセスできません"));
}

QByteArray randomKey()
{
    QByteArray key(32, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(key.data()), key.size()) != 1)
        throw Error(QStringLiteral("no secure random bytes for the store key"));
    return key;
}

[[noreturn]] void wrongType(const QString &key, const char *expected)
{
    throw Error(QStringLiteral("setting %1 does not hold a %2").arg(key, QLatin1String(expected)));
}

} // namespace

LocalDbService::LocalDbService(LocalDbServiceOptions options, QObject *parent)
    : QObject(parent), m_options(std::move(options))
{
}

LocalDbService::~LocalDbService()
{
    close();
}

void LocalDbService::close()
{
    m_settings.reset();
    m_clipboard.reset();
    m_devices.reset();
    m_cipher.reset();
    m_initialised = false;
}

QCoro::Task<void> LocalDbService::init()
{
    if (m_initialised)
        co_return;
    if (m_initRunning) {
        const OneShot<Unit> running = m_initDone;
        co_await running;
        co_return;
    }
    m_initRunning = true;
    OneShot<Unit> done;
    m_initDone = done;
    QPointer<LocalDbService> self(this);

    std::exception_ptr failure;
    try {
        QString folder = m_options.dataFolder.isEmpty() ? SystemStandardFolders().appData() : m_options.dataFolder;
        if (folder.isEmpty())
            throw Error(QStringLiteral("the application-support folder cannot be obtained"));
        folder = QDir::toNativeSeparators(QDir(folder).absolutePath());
        if (!QDir().mkpath(folder))
            throw Error(QStringLiteral("cannot create the store folder %1").arg(folder));
        if (!m_options.secretStore)
            throw StateError(QStringLiteral("LocalDbService needs a secret store"));

        // Every box is locked before the key is looked at: a second running copy must stop
        // here, before it could make a key file of its own.
        auto devicesLock = BoxLock::acquire(Box::lockPath(folder, kDevices));
        auto clipboardLock = BoxLock::acquire(Box::lockPath(folder, kClipboard));
        auto settingsLock = BoxLock::acquire(Box::lockPath(folder, kSettings));

        if (!m_codec.isRegistered(DeviceAdapter::kTypeId))
            m_codec.registerAdapter(std::make_unique<DeviceAdapter>());
        if (!m_codec.isRegistered(ClipboardItemAdapter::kTypeId))
            m_codec.registerAdapter(std::make_unique<ClipboardItemAdapter>());

        const QByteArray key = co_await loadOrMakeKey(QDir(folder).filePath(m_options.keyFileName));
        if (!self)
            co_return;
        m_cipher = std::make_unique<BoxCipher>(key);
        m_devices = Box::open(folder, kDevices, m_codec, m_cipher.get(), std::move(devicesLock));
        m_clipboard = Box::open(folder, kClipboard, m_codec, m_cipher.get(), std::move(clipboardLock));
        m_settings = Box::open(folder, kSettings, m_codec, nullptr, std::move(settingsLock));
        m_folder = folder;
        m_initialised = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    m_initRunning = false;
    if (failure) {
        close();
        done.fail(failure);
        std::rethrow_exception(failure);
    }
    done.complete();
}

QCoro::Task<QByteArray> LocalDbService::loadOrMakeKey(QString keyFile)
{
    // A key file holds the key the record boxes were written with whenever it exists (the
    // secure storage failed when it was made): it stays the key, even if the secure storage
    // works again now. An unreadable one stops here rather than making a new key.
    if (QFileInfo::exists(keyFile))
        co_return StoreKeyFile::read(keyFile);

    SecretStore &store = *m_options.secretStore;
    const QString entry = m_options.secretEntryName;
    const auto limit = m_options.secretStoreLimit;
    std::optional<QString> stored;
    std::exception_ptr failure;
    try {
        stored = co_await withTimeout(store.read(entry), limit,
                                      QStringLiteral("secure storage did not answer in time"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        if (stored)
            co_return StoreKeyFile::decode(*stored, QStringLiteral("secure storage"));
        const QByteArray key = randomKey();
        try {
            co_await withTimeout(store.write(entry, QString::fromLatin1(key.toBase64())), limit,
                                 QStringLiteral("secure storage did not answer in time"));
            co_return key;
        } catch (...) {
            failure = std::current_exception();
        }
    }

    // No key file exists, so record boxes that already hold frames were written with the key
    // the secure storage keeps: a new key would leave them unreadable. Stop instead, so that a
    // start with the storage reachable again (a keyring unlocked) finds everything as it was.
    const QString folder = QFileInfo(keyFile).path();
    for (const QString &name : {kDevices, kClipboard}) {
        if (QFileInfo(Box::logPath(folder, name)).size() > 0)
            throw Error(QStringLiteral("the secure storage holding the store key cannot be used (%1), and the box "
                                       "\"%2\" was written with that key; make the secure storage available "
                                       "(unlock the keyring) and start again")
                            .arg(errorText(failure), name));
    }
    // Said so that a user sees what is missing; the storage's own reason follows when it says more
    // than that it does not know.
    const QString reason = errorText(failure).trimmed();
    QString explanation = QStringLiteral("OS の鍵保管庫（Secret Service）に接続できないため、鍵はこのユーザーだけが読めるファイルに保存します");
    if (!reason.isEmpty() && reason.compare(QLatin1String("unknown error"), Qt::CaseInsensitive) != 0)
        explanation += QStringLiteral("（") + reason + QStringLiteral("）");
    logFailure(lcStore(), "セキュアストレージが利用できないためファイルにフォールバックします: ", explanation);
    const QByteArray key = randomKey();
    StoreKeyFile::create(keyFile, key);
    co_return key;
}

Box &LocalDbService::deviceBox() const
{
    if (!m_initialised)
        notReady("deviceBox");
    return *m_devices;
}

Box &LocalDbService::clipboardBox() const
{
    if (!m_initialised)
        notReady("clipboardBox");
    return *m_clipboard;
}

Box &LocalDbService::settingsBox() const
{
    if (!m_initialised)
        notReady("settingsBox");
    return *m_settings;
}

std::optional<bool> LocalDbService::boolSetting(const QString &key) const
{
    const auto value = settingsBox().get(key);
    if (!value)
        return std::nullopt;
    if (const bool *b = value->as<bool>())
        return *b;
    wrongType(key, "boolean");
}

std::optional<QString> LocalDbService::textSetting(const QString &key) const
{
    const auto value = settingsBox().get(key);
    if (!value)
        return std::nullopt;
    if (const QString *s = value->as<QString>())
        return *s;
    wrongType(key, "text");
}

bool LocalDbService::getSetting(const QString &key, bool defaultValue) const
{
    return boolSetting(key).value_or(defaultValue);
}

QString LocalDbService::getSetting(const QString &key, const QString &defaultValue) const
{
    return textSetting(key).value_or(defaultValue);
}

QString LocalDbService::getSetting(const QString &key, const char *defaultValue) const
{
    return getSetting(key, QString::fromUtf8(defaultValue));
}

QCoro::Task<void> LocalDbService::setSetting(QString key, bool value)
{
    return settingsBox().put(std::move(key), value);
}

QCoro::Task<void> LocalDbService::setSetting(QString key, QString value)
{
    return settingsBox().put(std::move(key), std::move(value));
}

QCoro::Task<void> LocalDbService::setSetting(QString key, const char *value)
{
    return setSetting(std::move(key), QString::fromUtf8(value));
}

} // namespace orvanta

// The meta-object code sits in this object, so that using the store links only what it needs.
#include "moc_local_db_service.cpp"
