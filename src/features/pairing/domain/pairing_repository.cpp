/*
 * Stores paired-device records in the local database's device box. It also keeps two settings
 * lists of device ids, each saved as JSON array text: devices renamed here, and trusted devices.
 * Async edits hold a QPointer to the repository and stop after an await if it was destroyed
 * meanwhile. wireConnectionService connects the connection service's lookup and signals, so proven
 * peer names and newly paired devices are written here. dispose disconnects those signals again.
 */
#include "features/pairing/domain/pairing_repository.h"
#include "shared/services/log.h"

#include "shared/services/box.h"
#include "shared/services/connection_service.h"
#include "shared/services/json.h"
#include "shared/services/local_db_service.h"
#include "shared/services/setting_keys.h"
#include "shared/services/wire_protocol.h"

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
    // The key is read before the pointer is moved into put; reading device->deviceId afterwards
    // would go through a moved-from pointer.
    const QString key = device->deviceId;
    co_await m_db.deviceBox().put(key, std::move(device));
}

QCoro::Task<void> PairingRepository::rename(QString deviceId, QString name)
{
    DevicePtr device = get(deviceId);
    if (!device)
        co_return;
    QPointer<PairingRepository> self(this);
    device->deviceName = name;
    co_await save(device);
    if (!self)
        co_return;
    // Listing the id as renamed here is what makes takePeerName leave this device's name alone
    // from now on.
    QStringList renamed = renamedHere();
    if (!renamed.contains(deviceId)) {
        renamed.append(deviceId);
        co_await setIdList(settings::kRenamedDevices, renamed);
    }
}

QCoro::Task<void> PairingRepository::remove(QString deviceId)
{
    QPointer<PairingRepository> self(this);
    // Closing first: the close hook's retry then finds no record once the timer fires.
    co_await m_connection.disconnectPeer(deviceId);
    if (!self)
        co_return;
    co_await m_db.deviceBox().remove(deviceId);
    if (!self)
        co_return;
    // With the record gone, the id is dropped from both settings lists, so a later pairing starts
    // neither renamed nor trusted. Each list is rewritten only when it held the id.
    QStringList renamed = renamedHere();
    if (renamed.removeAll(deviceId) > 0)
        co_await setIdList(settings::kRenamedDevices, renamed);
    if (!self)
        co_return;
    QStringList trusted = trustedDevices();
    if (trusted.removeAll(deviceId) > 0) {
        co_await setIdList(settings::kTrustedDevices, trusted);
        if (self)
            Q_EMIT self->trustedDevicesChanged();
    }
}

QCoro::Task<void> PairingRepository::takePeerName(QString deviceId, QString name)
{
    DevicePtr device = get(deviceId);
    name = name.trimmed();
    // A name that trims to nothing, equals the stored one, or belongs to a device renamed here is
    // dropped without a log line. For example, "  Desk  " against a stored "Desk" changes nothing.
    if (!device || name.isEmpty() || name == device->deviceName || renamedHere().contains(deviceId))
        co_return;
    if (name.size() > wire::kMaxDeviceNameChars) {
        logFailure(lcPairing(), "ペアリング済みデバイスの新しい名前を受け付けませんでした: ",
                   QStringLiteral("%1 characters, at most %2").arg(name.size()).arg(wire::kMaxDeviceNameChars));
        co_return;
    }
    device->deviceName = name;
    co_await save(device);
}

QStringList PairingRepository::renamedHere() const
{
    return idList(settings::kRenamedDevices);
}

QStringList PairingRepository::trustedDevices() const
{
    return idList(settings::kTrustedDevices);
}

bool PairingRepository::isTrusted(const QString &deviceId) const
{
    return get(deviceId) && trustedDevices().contains(deviceId);
}

QCoro::Task<void> PairingRepository::setTrusted(QString deviceId, bool trusted)
{
    QStringList ids = trustedDevices();
    // Returns early when the list already matches the wish, e.g. trusting an id already listed or
    // untrusting one not listed. It also refuses to trust an id with no record. Untrusting a
    // listed id goes ahead even without a record.
    if (trusted == ids.contains(deviceId) || (trusted && !get(deviceId)))
        co_return;
    if (trusted)
        ids.append(deviceId);
    else
        ids.removeAll(deviceId);
    QPointer<PairingRepository> self(this);
    co_await setIdList(settings::kTrustedDevices, ids);
    if (self)
        Q_EMIT self->trustedDevicesChanged();
}

QStringList PairingRepository::idList(const QString &key) const
{
    QStringList ids;
    // A missing setting, unparsable text or a non-array value gives an empty list; entries of the
    // array that are not strings are skipped.
    const auto stored = json::parse(m_db.getSetting(key, QString()).toUtf8());
    if (!stored || !stored->is_array())
        return ids;
    for (const auto &id : stored->as_array())
        if (id.is_string())
            ids.append(json::qstr(id.as_string()));
    return ids;
}

QCoro::Task<void> PairingRepository::setIdList(QString key, QStringList ids)
{
    boost::json::array array;
    for (const QString &id : ids)
        array.push_back(json::str(id));
    co_await m_db.setSetting(key, QString::fromUtf8(json::serialize(array)));
}

void PairingRepository::wireConnectionService()
{
    if (m_wired)
        return;
    m_wired = true;
    QPointer<PairingRepository> self(this);
    // The lookup captures a QPointer, so once the repository is gone it answers nullptr.
    m_connection.pairedDeviceLookup = [self](const QString &deviceId) -> DevicePtr {
        return self ? self->get(deviceId) : nullptr;
    };
    m_peerNames = connect(&m_connection, &ConnectionService::peerNameProven, this,
                          [this](const QString &deviceId, const QString &name) {
        // Each signal spawns its own coroutine. It takes the repository as a QPointer and the
        // arguments by value, so the work outlives the handler call, and any std::exception it
        // throws is logged here.
        spawn([](QPointer<PairingRepository> repo, QString id, QString n) -> QCoro::Task<void> {
            try {
                if (repo)
                    co_await repo->takePeerName(id, n);
            } catch (const std::exception &e) {
                logFailure(lcPairing(), "ペアリング済みデバイスの名前の保存に失敗しました: ", QString::fromUtf8(e.what()));
            }
        }(QPointer<PairingRepository>(this), deviceId, name));
    });
    m_devicePaired = connect(&m_connection, &ConnectionService::devicePaired, this, [this](const DevicePtr &device) {
        spawn([](QPointer<PairingRepository> repo, DevicePtr d) -> QCoro::Task<void> {
            try {
                if (repo)
                    co_await repo->save(d);
            } catch (const std::exception &e) {
                logFailure(lcPairing(), "ペアリング済みデバイスの保存に失敗しました: ", QString::fromUtf8(e.what()));
            }
        }(QPointer<PairingRepository>(this), device));
    });
}

QCoro::Task<void> PairingRepository::dispose()
{
    // Clearing the handles and the flag lets a later wireConnectionService connect afresh; the
    // lookup installed there is left in place.
    QObject::disconnect(m_devicePaired);
    QObject::disconnect(m_peerNames);
    m_devicePaired = {};
    m_peerNames = {};
    m_wired = false;
    co_return;
}

} // namespace orvanta
