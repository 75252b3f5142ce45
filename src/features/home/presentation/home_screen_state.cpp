/*
 * Serves the home screen's properties from the shared feeds. The counts line and the device rows
 * are rebuilt from the paired-device and connected-peer feeds on each read, and a change in either
 * feed raises devicesChanged so QML reads them again. The device name is cached, and only a
 * finished rename updates it.
 */
#include "features/home/presentation/home_screen_state.h"

#include "shared/feeds/app_feeds.h"
#include "shared/services/device_identity.h"
#include "core/routing/navigator.h"
#include "core/routing/screen_support.h"

namespace orvanta {

HomeScreenState::HomeScreenState(AppFeeds feeds, DeviceIdentity &identity, Navigator &navigator, QObject *parent)
    : QObject(parent), m_feeds(feeds), m_identity(&identity), m_navigator(&navigator)
{
    bind();
}

void HomeScreenState::bind()
{
    // Read once here. Afterwards only a rename that completes while this state still exists
    // replaces it.
    m_deviceName = m_identity->deviceName();
    connect(m_feeds.pairedDevices, &FeedBase::changed, this, &HomeScreenState::devicesChanged);
    connect(m_feeds.connectedPeers, &FeedBase::changed, this, &HomeScreenState::devicesChanged);
}

int HomeScreenState::pairedCount() const
{
    return int(m_feeds.pairedDevices->value().size());
}

int HomeScreenState::connectedCount() const
{
    return int(m_feeds.connectedPeers->value().size());
}

QString HomeScreenState::countsText() const
{
    return QStringLiteral("登録 %1 台 / 接続中 %2 台").arg(pairedCount()).arg(connectedCount());
}

QVariantList HomeScreenState::devices() const
{
    QVariantList rows;
    // Copied once so each paired device's link state is a lookup in this list. A connected peer
    // that is not paired gets no row.
    const QStringList connected = m_feeds.connectedPeers->value();
    for (const DevicePtr &device : m_feeds.pairedDevices->value()) {
        rows.append(QVariantMap{{QStringLiteral("deviceId"), device->deviceId},
                                {QStringLiteral("deviceName"), device->deviceName},
                                {QStringLiteral("platform"), device->platform},
                                {QStringLiteral("connected"), connected.contains(device->deviceId)}});
    }
    return rows;
}

void HomeScreenState::rename()
{
    // The navigator is held by QPointer and is null once the Navigator is destroyed; in that case
    // no dialog opens.
    if (!m_navigator || !m_identity)
        return;
    // The coroutine gets guarded pointers and a copy of the name, not this. The screen may go away
    // while the dialog waits, and then self is null and the answer is dropped.
    spawn([](QPointer<HomeScreenState> self, QPointer<Navigator> navigator, DeviceIdentity *identity,
             QString current) -> QCoro::Task<void> {
        const std::optional<QString> name =
            co_await renameThisDevice(navigator, identity, current, QStringLiteral("デバイス名"));
        if (name && self) {
            self->m_deviceName = *name;
            Q_EMIT self->deviceNameChanged();
        }
    }(this, m_navigator, m_identity, m_deviceName));
}

} // namespace orvanta
