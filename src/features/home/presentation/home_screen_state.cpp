#include "features/home/presentation/home_screen_state.h"

#include "shared/providers/app_providers.h"
#include "shared/providers/service_providers.h"
#include "shared/services/device_identity.h"
#include "ui/app_scope.h"
#include "ui/navigator.h"
#include "ui/screen_support.h"

namespace orvanta {

HomeScreenState::HomeScreenState(QObject *parent) : QObject(parent)
{
    if (AppScope *scope = AppScope::instance()) {
        m_feeds = scope->feeds();
        m_identity = &scope->services()->deviceIdentityProvider();
        m_navigator = scope->navigator();
        bind();
    }
}

HomeScreenState::HomeScreenState(AppProviders &feeds, DeviceIdentity &identity, Navigator &navigator, QObject *parent)
    : QObject(parent), m_feeds(&feeds), m_identity(&identity), m_navigator(&navigator)
{
    bind();
}

void HomeScreenState::bind()
{
    m_deviceName = m_identity->deviceName();
    connect(&m_feeds->pairedDevicesProvider(), &FeedBase::changed, this, &HomeScreenState::devicesChanged);
    connect(&m_feeds->connectedPeersProvider(), &FeedBase::changed, this, &HomeScreenState::devicesChanged);
}

int HomeScreenState::pairedCount() const
{
    return m_feeds ? int(m_feeds->pairedDevicesProvider().value().size()) : 0;
}

int HomeScreenState::connectedCount() const
{
    return m_feeds ? int(m_feeds->connectedPeersProvider().value().size()) : 0;
}

QString HomeScreenState::countsText() const
{
    return QStringLiteral("登録 %1 台 / 接続中 %2 台").arg(pairedCount()).arg(connectedCount());
}

QVariantList HomeScreenState::devices() const
{
    QVariantList rows;
    if (!m_feeds)
        return rows;
    const QStringList connected = m_feeds->connectedPeersProvider().value();
    for (const DevicePtr &device : m_feeds->pairedDevicesProvider().value()) {
        rows.append(QVariantMap{{QStringLiteral("deviceId"), device->deviceId},
                                {QStringLiteral("deviceName"), device->deviceName},
                                {QStringLiteral("platform"), device->platform},
                                {QStringLiteral("connected"), connected.contains(device->deviceId)}});
    }
    return rows;
}

void HomeScreenState::rename()
{
    if (!m_navigator || !m_identity)
        return;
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
