#pragma once

#include <QList>
#include <QString>

namespace orvanta {

// A device as a command may name it.
struct DeviceCandidate {
    QString deviceId;
    QString deviceName;
    QString address;
};

// The candidates (indexes into `devices`) that `query` names, trying in turn: the whole device
// id, the address, the name (any case), then the start of the id (any case). The first kind that
// names anything decides; more than one index means the query is ambiguous.
QList<int> matchDevices(const QList<DeviceCandidate> &devices, const QString &query);

} // namespace orvanta
