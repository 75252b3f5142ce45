/*
 * Holds a copy of the device box's records, taken at construction and taken again on each change
 * signal of the box, which is then announced through devicesChanged.
 */
#include "features/pairing/domain/paired_device_feed.h"

#include "shared/services/box.h"
#include "shared/services/local_db_service.h"

namespace orvanta {

PairedDeviceFeed::PairedDeviceFeed(LocalDbService &db, QObject *parent)
    : QObject(parent), m_db(db), m_devices(db.deviceBox().values<Device>())
{
    connect(&m_db.deviceBox(), &Box::changed, this, [this] {
        m_devices = m_db.deviceBox().values<Device>();
        Q_EMIT devicesChanged(m_devices);
    });
}

} // namespace orvanta
