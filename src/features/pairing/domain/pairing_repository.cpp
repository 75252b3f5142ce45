#include "features/pairing/domain/pairing_repository.h"

#include "shared/services/box.h"
#include "shared/services/connection_service.h"
#include "shared/services/local_db_service.h"

#include <QPointer>

namespace orvanta {

PairingRepository::PairingRepository(ConnectionService &connection, LocalDbService &db, QObject *parent)
    : QObject(parent), m_connection(connection), m_db(db)
{
}

QList<DevicePtr> PairingRepository::pairedDevices() const
{
    return m_db.deviceBox().values<Device>();
}

DevicePtr PairingRepository::get(const QString &deviceId) const
{
    return m_db.deviceBox().get<Device>(deviceId);
}

QCoro::Task<void> PairingRepository::save(DevicePtr device)
{
    const QString key = device->deviceId;
    co_await m_db.deviceBox().put(key, std::move(device));
}

QCoro::Task<void> PairingRepository::rename(QString deviceId, QString name)
{
    DevicePtr device = get(deviceId);
    if (!device)
        co_return;
    device->deviceName = name;
    co_await save(device);
}

QCoro::Task<void> PairingRepository::remove(QString deviceId)
{
    QPointer<PairingRepository> self(this);
    // Closing first: the close hook's retry then finds no record once the timer fires.
    co_await m_connection.disconnectPeer(deviceId);
    if (!self)
        co_return;
    co_await m_db.deviceBox().remove(deviceId);
}

void PairingRepository::wireConnectionService()
{
    if (m_wired)
        return;
    m_wired = true;
    QPointer<PairingRepository> self(this);
    m_connection.pairedDeviceLookup = [self](const QString &deviceId) -> DevicePtr {
        return self ? self->get(deviceId) : nullptr;
    };
    m_devicePaired = connect(&m_connection, &ConnectionService::devicePaired, this, [this](const DevicePtr &device) {
        spawn([](QPointer<PairingRepository> repo, DevicePtr d) -> QCoro::Task<void> {
            try {
                if (repo)
                    co_await repo->save(d);
            } catch (const std::exception &e) {
                logFailure("ペアリング済みデバイスの保存に失敗しました: ", QString::fromUtf8(e.what()));
            }
        }(QPointer<PairingRepository>(this), device));
    });
}

QCoro::Task<void> PairingRepository::dispose()
{
    QObject::disconnect(m_devicePaired);
    m_devicePaired = {};
    m_wired = false;
    co_return;
}

} // namespace orvanta
