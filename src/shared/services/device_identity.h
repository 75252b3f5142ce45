#pragma once

// Interface agreed between the store area (which implements it) and its users.

#include <QCoroTask>
#include <QString>

namespace orvanta {

class LocalDbService;
class ComputerName;

// This installation's identity: a device id made once and a display name the user may change,
// both kept in the settings box ("device_id", "device_name").
class DeviceIdentity {
public:
    DeviceIdentity(LocalDbService &db, ComputerName &computerName);

    QCoro::Task<void> init();
    QCoro::Task<void> setName(QString name);

    // Both fail (StateError) before init has finished.
    QString deviceId() const;
    QString deviceName() const;

private:
    LocalDbService &m_db;
    ComputerName &m_computerName;
    QString m_deviceId;
    QString m_deviceName;
    bool m_initialised = false;
};

} // namespace orvanta
