/*
 * Loads or creates this installation's id and display name from the settings store and caches
 * them. init must finish first: deviceId and deviceName throw StateError until m_initialised is
 * set as init's last step.
 */
#include "shared/services/device_identity.h"

#include "shared/platform/computer_name.h"
#include "shared/platform/platform_word.h"
#include "shared/services/errors.h"
#include "shared/services/local_db_service.h"
#include "shared/services/setting_keys.h"

#include <QUuid>

namespace orvanta {

DeviceIdentity::DeviceIdentity(LocalDbService &db, ComputerName &computerName) : m_db(db), m_computerName(computerName)
{
}

QCoro::Task<void> DeviceIdentity::init()
{
    std::optional<QString> id = m_db.textSetting(settings::kDeviceId);
    // A fresh brace-less UUID is made only when none is stored; the id is written back either way.
    if (!id)
        id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_deviceId = *id;
    co_await m_db.setSetting(settings::kDeviceId, m_deviceId);

    std::optional<QString> name = m_db.textSetting(settings::kDeviceName);
    if (!name) {
        try {
            name = m_computerName.name();
        } catch (const std::exception &e) {
            logFailure(lcStore(), "デフォルトデバイス名の取得に失敗しました: ", e);
            // When the computer name cannot be read, the name falls back to "Orvanta (" plus the
            // platform word plus ")", and is stored like any other.
            name = QStringLiteral("Orvanta (") + platformWord() + QStringLiteral(")");
        }
    }
    m_deviceName = *name;
    co_await m_db.setSetting(settings::kDeviceName, m_deviceName);
    m_initialised = true;
}

QCoro::Task<void> DeviceIdentity::setName(QString name)
{
    m_deviceName = name;
    co_await m_db.setSetting(settings::kDeviceName, std::move(name));
}

QString DeviceIdentity::deviceId() const
{
    if (!m_initialised)
        throw StateError(QStringLiteral("DeviceIdentity.deviceId is read before init"));
    return m_deviceId;
}

QString DeviceIdentity::deviceName() const
{
    if (!m_initialised)
        throw StateError(QStringLiteral("DeviceIdentity.deviceName is read before init"));
    return m_deviceName;
}

} // namespace orvanta
