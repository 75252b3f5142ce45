#pragma once

#include "shared/models/device.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

namespace orvanta {

class ConnectionService;
class LocalDbService;

// The paired devices, kept in the store's "devices" box under their device ids. Records are
// the box's own shared instances: a field changed through one reader is seen by every other
// reader and reaches the disk with the next save of that record. The connection service and
// the store must outlive the registry; everything runs on the event loop's thread.
class PairingRepository : public QObject {
    Q_OBJECT
public:
    PairingRepository(ConnectionService &connection, LocalDbService &db, QObject *parent = nullptr);

    // A fresh list of every stored record, by device id (ascending, UTF-16 code units).
    QList<DevicePtr> pairedDevices() const;
    DevicePtr get(const QString &deviceId) const;
    QCoro::Task<void> save(DevicePtr device);
    // Does nothing when the id has no record; the name is stored as given, and the device's own
    // later names no longer replace it.
    QCoro::Task<void> rename(QString deviceId, QString name);
    // Closes the peer's link first, then deletes the record.
    QCoro::Task<void> remove(QString deviceId);
    // The name a paired peer proved on reconnection replaces the stored one, unless this user
    // renamed the device here, or the name is empty or too long (refused with a log line).
    QCoro::Task<void> takePeerName(QString deviceId, QString name);
    // The devices this user renamed here.
    QStringList renamedHere() const;
    // The paired devices whose transfers are received without asking ("確認なしで受信").
    QStringList trustedDevices() const;
    // True only for a trusted device that is still paired.
    bool isTrusted(const QString &deviceId) const;
    // Does nothing for an id without a record; removing the device forgets it too.
    QCoro::Task<void> setTrusted(QString deviceId, bool trusted);

    // Installs the connection service's paired-device lookup and saves every newly paired
    // device. A second call has no effect.
    void wireConnectionService();
    // Stops saving newly paired devices (the lookup stays installed).
    QCoro::Task<void> dispose();

Q_SIGNALS:
    void trustedDevicesChanged();

private:
    ConnectionService &m_connection;
    LocalDbService &m_db;
    bool m_wired = false;
    // Settings values holding a JSON array of device ids.
    QStringList idList(const QString &key) const;
    QCoro::Task<void> setIdList(QString key, QStringList ids);

    QMetaObject::Connection m_devicePaired;
    QMetaObject::Connection m_peerNames;
};

} // namespace orvanta
