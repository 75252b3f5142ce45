#pragma once

#include "shared/feeds/app_feeds.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace orvanta {

class Navigator;
class PairingRepository;

// Behaviour of the device list screen: rows from the paired-device and connected-peer feeds,
// renaming a paired device, receiving from it without asking, and removing it (which ends the
// pairing).
class DeviceListScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the window's screen factory")
    Q_PROPERTY(QVariantList devices READ devices NOTIFY devicesChanged)
public:
    DeviceListScreenState(AppFeeds feeds, PairingRepository &repository, Navigator &navigator,
                          QObject *parent = nullptr);

    // One map per paired device: deviceId, deviceName, subtitle, connected, trusted.
    QVariantList devices() const;

    Q_INVOKABLE void rename(const QString &deviceId);
    Q_INVOKABLE void remove(const QString &deviceId);
    // The switch "確認なしで受信".
    Q_INVOKABLE void setTrusted(const QString &deviceId, bool trusted);

Q_SIGNALS:
    void devicesChanged();

private:
    void bind();

    AppFeeds m_feeds;
    PairingRepository *m_repository = nullptr;
    QPointer<Navigator> m_navigator;
};

} // namespace orvanta
