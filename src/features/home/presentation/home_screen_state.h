#pragma once

#include "shared/feeds/app_feeds.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace orvanta {

class DeviceIdentity;
class Navigator;

// Behaviour of the home screen: the counts line, the paired devices with their link state,
// this device's name and its rename flow. Redrawn from the feeds; made per screen.
class HomeScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the window's screen factory")
    Q_PROPERTY(QString deviceName READ deviceName NOTIFY deviceNameChanged)
    Q_PROPERTY(QString countsText READ countsText NOTIFY devicesChanged)
    Q_PROPERTY(QVariantList devices READ devices NOTIFY devicesChanged)
public:
    HomeScreenState(AppFeeds feeds, DeviceIdentity &identity, Navigator &navigator, QObject *parent = nullptr);

    QString deviceName() const { return m_deviceName; }
    int pairedCount() const;
    int connectedCount() const;
    QString countsText() const;
    // One map per paired device: deviceId, deviceName, platform, connected.
    QVariantList devices() const;

    // Opens the rename dialog; a non-empty trimmed answer renames this device.
    Q_INVOKABLE void rename();

Q_SIGNALS:
    void deviceNameChanged();
    void devicesChanged();

private:
    void bind();

    AppFeeds m_feeds;
    DeviceIdentity *m_identity = nullptr;
    QPointer<Navigator> m_navigator;
    QString m_deviceName;
};

} // namespace orvanta
