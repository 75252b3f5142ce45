/*
 * Lists discovered devices that are not yet paired for the nearby-devices screen, and starts PIN
 * pairing when one is tapped. A change in either the discovered or the paired feed re-emits
 * devicesChanged. Construction starts a discovery round when a scanner was given. pair() hands the
 * started attempt to a PinPairingDialogState, shows the dialog through the navigator, and cleans
 * up the state when the dialog returns.
 */
#include "features/pairing/presentation/nearby_devices_screen_state.h"

#include "features/pairing/data/network_scanner.h"
#include "features/pairing/data/pairing_service.h"
#include "features/pairing/presentation/pin_pairing_dialog_state.h"
#include "shared/feeds/app_feeds.h"
#include "shared/services/async.h"
#include "core/routing/navigator.h"

#include <QQmlEngine>
#include <QSet>

#include <algorithm>

namespace orvanta {

NearbyDevicesScreenState::NearbyDevicesScreenState(PairingService &pairing, AppFeeds feeds,
                                                   Navigator &navigator, NetworkScanner *scanner, QObject *parent)
    : QObject(parent), m_pairing(&pairing), m_feeds(feeds), m_navigator(&navigator), m_scanner(scanner)
{
    bind();
}

void NearbyDevicesScreenState::bind()
{
    connect(m_feeds.discoveredDevices, &FeedBase::changed, this,
            &NearbyDevicesScreenState::devicesChanged);
    connect(m_feeds.pairedDevices, &FeedBase::changed, this, &NearbyDevicesScreenState::devicesChanged);
    // The screen has opened: look for devices now rather than at discovery's own pace.
    refresh();
}

void NearbyDevicesScreenState::refresh()
{
    if (m_scanner)
        m_scanner->startRound();
}

QList<DiscoveredDevice> NearbyDevicesScreenState::unpairedDevices() const
{
    QList<DiscoveredDevice> result;
    // Paired ids go into a set first, so each discovered device is a quick lookup while discovery
    // order is kept.
    QSet<QString> paired;
    for (const DevicePtr &device : m_feeds.pairedDevices->value())
        paired.insert(device->deviceId);
    for (const DiscoveredDevice &device : m_feeds.discoveredDevices->value()) {
        if (!paired.contains(device.deviceId))
            result.append(device);
    }
    return result;
}

QVariantList NearbyDevicesScreenState::devices() const
{
    QVariantList rows;
    for (const DiscoveredDevice &device : unpairedDevices()) {
        rows.append(QVariantMap{{QStringLiteral("deviceId"), device.deviceId},
                                {QStringLiteral("deviceName"), device.deviceName},
                                {QStringLiteral("platform"), device.platform},
                                {QStringLiteral("subtitle"), device.platform + QStringLiteral(" · ") + device.address}});
    }
    return rows;
}

void NearbyDevicesScreenState::pair(const QString &deviceId)
{
    if (!m_pairing || !m_navigator)
        return;
    // Only a device still listed can be paired; an id that became paired or vanished between
    // drawing and tapping does nothing.
    const QList<DiscoveredDevice> listed = unpairedDevices();
    const auto it = std::find_if(listed.begin(), listed.end(),
                                 [&](const DiscoveredDevice &d) { return d.deviceId == deviceId; });
    if (it == listed.end())
        return;
    // The attempt starts before the dialog exists; its stream buffers states put before attach, so
    // none are lost.
    auto *dialogState = new PinPairingDialogState(it->deviceName, m_pairing->startPinPairing(*it), m_navigator);
    // The dialog only reads it; this flow deletes it once the dialog has gone.
    QQmlEngine::setObjectOwnership(dialogState, QQmlEngine::CppOwnership);
    spawn([](QPointer<Navigator> navigator, QPointer<PinPairingDialogState> state) -> QCoro::Task<void> {
        if (!navigator || !state)
            co_return;
        QVariantMap arguments;
        arguments.insert(QStringLiteral("deviceName"), state->deviceName());
        arguments.insert(QStringLiteral("state"), QVariant::fromValue<QObject *>(state.data()));
        const QString kind = QStringLiteral("PinPairingDialog");
        // showDialog is called before start() attaches to the attempt's stream, and the task is
        // awaited only after that.
        QCoro::Task<QVariant> shown = navigator->showDialog(kind, arguments);
        state->start();
        co_await shown;
        // Once the dialog has gone, close() detaches the stream and cancels the attempt, and the
        // state is deleted later. A state already destroyed is skipped through the QPointer.
        if (state) {
            state->close();
            state->deleteLater();
        }
    }(m_navigator, dialogState));
}

} // namespace orvanta
