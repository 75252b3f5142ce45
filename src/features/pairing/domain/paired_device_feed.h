#pragma once

#include "shared/models/device.h"

#include <QList>
#include <QObject>

namespace orvanta {

class LocalDbService;

// The paired-device feed: the whole "devices" box in key order, published again after every
// change of the box (each insert, replace or delete). Reads the box directly. The store must
// outlive the feed; event loop thread only.
class PairedDeviceFeed : public QObject {
    Q_OBJECT
public:
    explicit PairedDeviceFeed(LocalDbService &db, QObject *parent = nullptr);

    // The latest list: the box's contents when the feed was made, then after each change.
    QList<DevicePtr> devices() const { return m_devices; }

Q_SIGNALS:
    void devicesChanged(const QList<orvanta::DevicePtr> &devices);

private:
    LocalDbService &m_db;
    QList<DevicePtr> m_devices;
};

} // namespace orvanta
