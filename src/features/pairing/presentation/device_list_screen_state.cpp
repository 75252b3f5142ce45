#include "features/pairing/presentation/device_list_screen_state.h"

#include "features/pairing/domain/pairing_repository.h"
#include "shared/providers/app_providers.h"
#include "shared/providers/service_providers.h"
#include "ui/app_scope.h"
#include "ui/navigator.h"
#include "ui/screen_support.h"

namespace orvanta {

DeviceListScreenState::DeviceListScreenState(QObject *parent) : QObject(parent)
{
    if (AppScope *scope = AppScope::instance()) {
        m_feeds = scope->feeds();
        m_repository = &scope->services()->pairingRepositoryProvider();
        m_navigator = scope->navigator();
        bind();
    }
}

DeviceListScreenState::DeviceListScreenState(AppProviders &feeds, PairingRepository &repository,
                                             Navigator &navigator, QObject *parent)
    : QObject(parent), m_feeds(&feeds), m_repository(&repository), m_navigator(&navigator)
{
    bind();
}

void DeviceListScreenState::bind()
{
    connect(&m_feeds->pairedDevicesProvider(), &FeedBase::changed, this, &DeviceListScreenState::devicesChanged);
    connect(&m_feeds->connectedPeersProvider(), &FeedBase::changed, this, &DeviceListScreenState::devicesChanged);
}

QVariantList DeviceListScreenState::devices() const
{
    QVariantList rows;
    if (!m_feeds)
        return rows;
    const QStringList connected = m_feeds->connectedPeersProvider().value();
    for (const DevicePtr &device : m_feeds->pairedDevicesProvider().value()) {
        rows.append(QVariantMap{
            {QStringLiteral("deviceId"), device->deviceId},
            {QStringLiteral("deviceName"), device->deviceName},
            {QStringLiteral("subtitle"), device->platform + QStringLiteral(" ・ ") + device->address},
            {QStringLiteral("connected"), connected.contains(device->deviceId)}});
    }
    return rows;
}

void DeviceListScreenState::rename(const QString &deviceId)
{
    if (!m_repository)
        return;
    const DevicePtr device = m_repository->get(deviceId);
    if (!device)
        return;
    spawn([](QPointer<Navigator> navigator, PairingRepository *repository, QString id,
             QString current) -> QCoro::Task<void> {
        const std::optional<QString> name =
            co_await askName(navigator, QStringLiteral("名前を変更"), QString(), current, false);
        if (!name)
            co_return;
        try {
            co_await repository->rename(id, *name);
        } catch (const std::exception &e) {
            logFailure("デバイス名の変更に失敗しました: ", e);
        }
    }(m_navigator, m_repository, deviceId, device->deviceName));
}

void DeviceListScreenState::remove(const QString &deviceId)
{
    if (!m_repository)
        return;
    spawn([](QPointer<Navigator> navigator, PairingRepository *repository, QString id) -> QCoro::Task<void> {
        const bool yes = co_await askYesNo(navigator, QStringLiteral("デバイスを削除"),
                                           QStringLiteral("このデバイスとのペアリングを解除します。よろしいですか？"),
                                           QStringLiteral("削除"), QStringLiteral("キャンセル"));
        if (!yes)
            co_return;
        try {
            co_await repository->remove(id);
        } catch (const std::exception &e) {
            logFailure("デバイスの削除に失敗しました: ", e);
        }
    }(m_navigator, m_repository, deviceId));
}

} // namespace orvanta
