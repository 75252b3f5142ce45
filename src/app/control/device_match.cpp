/*
 * Finds which devices a query names by trying its rules in a fixed order; the first rule that
 * matches any device gives the result, and later rules are not tried.
 */
#include "app/control/device_match.h"

#include <functional>

namespace orvanta {

QList<int> matchDevices(const QList<DeviceCandidate> &devices, const QString &query)
{
    // Surrounding spaces are ignored, and a query that is empty after trimming names nothing.
    const QString wanted = query.trimmed();
    if (wanted.isEmpty())
        return {};
    const std::function<bool(const DeviceCandidate &)> rules[] = {
        [&](const DeviceCandidate &d) { return d.deviceId == wanted; },
        [&](const DeviceCandidate &d) { return !d.address.isEmpty() && d.address == wanted; },
        [&](const DeviceCandidate &d) { return d.deviceName.compare(wanted, Qt::CaseInsensitive) == 0; },
        [&](const DeviceCandidate &d) { return d.deviceId.startsWith(wanted, Qt::CaseInsensitive); },
    };
    for (const auto &rule : rules) {
        QList<int> hits;
        for (int i = 0; i < devices.size(); ++i) {
            if (rule(devices[i]))
                hits.append(i);
        }
        // Every index found by this rule is returned: with ids "abc" and "abd", the query "ab"
        // matches no whole id, address or name, so the prefix rule gives two indexes and the
        // caller sees an ambiguous query.
        if (!hits.isEmpty())
            return hits;
    }
    return {};
}

} // namespace orvanta
