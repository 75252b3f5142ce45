/*
 * Presents the paired devices as rows for the device list screen and carries out its rename, trust
 * and remove actions through the repository. Any change of the paired-device feed, the
 * connected-peer feed or the trusted list re-emits devicesChanged, and QML then reads the rows
 * again. Rename and remove first ask the user through the navigator in a spawned coroutine.
 * Failures of the repository calls are logged.
 */
#include "features/pairing/presentation/device_list_screen_state.h"
#include "shared/services/log.h"

#include "features/pairing/domain/pairing_repository.h"
#include "shared/feeds/app_feeds.h"
#include "core/routing/navigator.h"
#include "core/routing/screen_support.h"

namespace orvanta {

DeviceListScreenState::DeviceListScreenState(AppFeeds feeds, PairingRepository &repository,
                                             Navigator &navigator, QObject *parent)
    : QObject(parent), m_feeds(feeds), m_repository(&repository), m_navigator(&navigator)
{
    bind();
}

void DeviceListScreenState::bind()
{
    connect(m_feeds.pairedDevices, &FeedBase::changed, this, &DeviceListScreenState::devicesChanged);
    connect(m_feeds.connectedPeers, &FeedBase::changed, this, &DeviceListScreenState::devicesChanged);
    connect(m_repository, &PairingRepository::trustedDevicesChanged, this, &DeviceListScreenState::devicesChanged);
}

QVariantList DeviceListScreenState::devices() const
{
    QVariantList rows;
    const QStringList connected = m_feeds.connectedPeers->value();
    const QList<DevicePtr> devices = m_feeds.pairedDevices->value();
    // Each list is read once per call, so every row is checked against the same snapshot.
    // Connected and trusted are membership tests on the device id.
    const QStringList trusted = m_repository ? m_repository->trustedDevices() : QStringList();
    for (const DevicePtr &device : devices) {
        // deviceLabel is given the whole list along with the device. The subtitle joins platform
        // and address with " ・ ".
        rows.append(QVariantMap{
            {QStringLiteral("deviceId"), device->deviceId},
            {QStringLiteral("deviceName"), deviceLabel(*device, devices)},
            {QStringLiteral("subtitle"), device->platform + QStringLiteral(" ・ ") + device->address},
            {QStringLiteral("connected"), connected.contains(device->deviceId)},
            {QStringLiteral("trusted"), trusted.contains(device->deviceId)}});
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
    // The current name is captured now and passed to the dialog as its starting text. When the
    // dialog gives no name, nothing is renamed.
    spawn([](QPointer<Navigator> navigator, PairingRepository *repository, QString id,
             QString current) -> QCoro::Task<void> {
        const std::optional<QString> name =
            co_await askName(navigator, QStringLiteral("名前を変更"), QString(), current, false);
        if (!name)
            co_return;
        try {
            co_await repository->rename(id, *name);
        } catch (const std::exception &e) {
            logFailure(lcPairing(), "デバイス名の変更に失敗しました: ", e);
        }
    }(m_navigator, m_repository, deviceId, device->deviceName));
}

void DeviceListScreenState::setTrusted(const QString &deviceId, bool trusted)
{
    if (!m_repository)
        return;
    // The toggle is saved in its own coroutine; setTrusted itself skips a value that already
    // holds, and a failure is only logged.
    spawn([](PairingRepository *repository, QString id, bool on) -> QCoro::Task<void> {
        try {
            co_await repository->setTrusted(id, on);
        } catch (const std::exception &e) {
            logFailure(lcPairing(), "デバイスの設定の保存に失敗しました: ", e);
        }
    }(m_repository, deviceId, trusted));
}

void DeviceListScreenState::remove(const QString &deviceId)
{
    if (!m_repository)
        return;
    spawn([](QPointer<Navigator> navigator, PairingRepository *repository, QString id) -> QCoro::Task<void> {
        // Removal happens only after the user confirms; any answer other than yes ends the flow
        // without touching the record.
        const bool yes = co_await askYesNo(navigator, QStringLiteral("デバイスを削除"),
                                           QStringLiteral("このデバイスとのペアリングを解除します。よろしいですか？"),
                                           QStringLiteral("削除"), QStringLiteral("キャンセル"));
        if (!yes)
            co_return;
        try {
            co_await repository->remove(id);
        } catch (const std::exception &e) {
            logFailure(lcPairing(), "デバイスの削除に失敗しました: ", e);
        }
    }(m_navigator, m_repository, deviceId));
}

} // namespace orvanta
