#pragma once

#include "shared/feeds/app_feeds.h"
#include "shared/models/discovered_device.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace orvanta {

class Navigator;
class NetworkScanner;
class PairingService;

// Behaviour of the nearby-devices screen: the discovered devices that are not paired, in the
// order discovery found them, redrawn from the two feeds; a tap starts PIN pairing and opens
// the PIN pairing dialog. Opening the screen, and its refresh action, start a discovery round.
class NearbyDevicesScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the window's screen factory")
    Q_PROPERTY(QVariantList devices READ devices NOTIFY devicesChanged)
public:
    NearbyDevicesScreenState(PairingService &pairing, AppFeeds feeds, Navigator &navigator,
                             NetworkScanner *scanner = nullptr, QObject *parent = nullptr);

    // Discovered minus paired, in discovered order.
    QList<DiscoveredDevice> unpairedDevices() const;
    // One map per row: deviceId, deviceName, platform, subtitle ("<platform> · <address>").
    QVariantList devices() const;

    // Starts PIN pairing with that listed device and opens its dialog.
    Q_INVOKABLE void pair(const QString &deviceId);
    // Asks discovery for a new round (mDNS query and sweep).
    Q_INVOKABLE void refresh();

Q_SIGNALS:
    void devicesChanged();

private:
    void bind();

    PairingService *m_pairing = nullptr;
    AppFeeds m_feeds;
    QPointer<Navigator> m_navigator;
    QPointer<NetworkScanner> m_scanner;
};

} // namespace orvanta
