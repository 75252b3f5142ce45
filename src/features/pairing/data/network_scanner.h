#pragma once

#include "shared/models/discovered_device.h"
#include "shared/platform/dns_sd.h"
#include "shared/services/device_identity.h"
#include "shared/services/wire_protocol.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QUdpSocket>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QTimer;

namespace orvanta {

class NetworkInterfaces;

struct NetworkScannerOptions {
    // The UDP socket: where it listens, and the port DISCOVER and DISCOVER_RESPONSE go to.
    QHostAddress bindAddress = QHostAddress::AnyIPv4;
    quint16 port = wire::kDiscoveryPort;
    quint16 remotePort = wire::kDiscoveryPort;
    // The announced mDNS service.
    QString serviceType = QString::fromLatin1(wire::kServiceType);
    quint16 servicePort = wire::kLinkPort;
    bool mdnsEnabled = true;

    std::chrono::milliseconds sweepDelay{10000};
    std::chrono::milliseconds cleanupInterval{10000};
    // Age beyond which the cleanup drops an entry, unless its mDNS service is still there.
    std::chrono::milliseconds maxAge{15000};
    std::chrono::milliseconds sweepPace{5};
    std::chrono::milliseconds resolveTimeout{5000};
    // The table keeps this many devices; a new one beyond it replaces the first recorded.
    int maxDevices = wire::kMaxDiscoveredDevices;
    // The device-list stream publishes at most once per interval (the last state always goes
    // out); zero publishes every change at once.
    std::chrono::milliseconds publishInterval{250};
    // Local time; tests move it by hand.
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };
};

// Where the scanner reads this device's id and name, each time it builds an announcement (the
// application passes its DeviceIdentity; tests and tools may pass plain functions).
struct ScannerIdentity {
    std::function<QString()> deviceId;
    std::function<QString()> deviceName;
};

// Makes this device findable on the LAN and finds the others: UDP DISCOVER datagrams (replies and
// a paced unicast sweep of the local /24) and an mDNS service, all recorded in one table of
// DiscoveredDevice keyed by device id. An entry stays while its mDNS service does (until the
// browser reports it lost) or while the device was heard from within maxAge. Lives on the
// event-loop thread; owns its socket, timers, announcer and browser. The identity, the interface
// list and the DnsSd adapter must outlive it.
class NetworkScanner : public QObject {
    Q_OBJECT
public:
    NetworkScanner(ScannerIdentity identity, NetworkInterfaces &interfaces, DnsSd &dnsSd,
                   NetworkScannerOptions options = {}, QObject *parent = nullptr);
    NetworkScanner(DeviceIdentity &identity, NetworkInterfaces &interfaces, DnsSd &dnsSd,
                   NetworkScannerOptions options = {}, QObject *parent = nullptr)
        : NetworkScanner(ScannerIdentity{[&identity] { return identity.deviceId(); },
                                         [&identity] { return identity.deviceName(); }},
                         interfaces, dnsSd, std::move(options), parent)
    {
    }
    ~NetworkScanner() override;

    QCoro::Task<void> start();
    // A unicast sweep now, unless mDNS has found a peer since start.
    void triggerDiscover();
    // A discovery round, asked for by the user: an mDNS query now and a unicast sweep, whether or
    // not mDNS has found a peer before. Does nothing before start.
    void startRound();
    QCoro::Task<void> stop();
    QCoro::Task<void> dispose();

    // A new list of the table's entries, in the order their ids were first recorded.
    QList<DiscoveredDevice> current() const;

    // Called after every recording with the device id and address.
    std::function<void(const QString &deviceId, const QString &address)> onDeviceSeen;

    // The TXT attributes announced for a device (key=value cut to 511 UTF-8 bytes).
    static DnsSdTxt txtAttributes(const QString &deviceId, const QString &deviceName);

Q_SIGNALS:
    // The device-list stream: the whole table after a change (changes close together are
    // published once, see publishInterval).
    void devices(const QList<orvanta::DiscoveredDevice> &list);
    // The stream has ended (dispose).
    void devicesClosed();

private:
    QCoro::Task<void> startMdns();
    void openSocket();
    void readDatagrams();
    void handleDatagram(const QByteArray &data, const QHostAddress &sender);
    void sendReply(const QHostAddress &to);
    void sweep();
    void sendSweep();
    void sweepTick();
    void record(const QString &id, const QString &name, const QString &address, const QString &platform);
    void removeDevice(const QString &id);
    void cleanup();
    void publish();
    void publishNow();
    // Logs a refused datagram or record, once per cleanup interval.
    void logRefusal(const QString &reason);
    void onFound(const DnsSdService &service);
    void onResolved(const DnsSdService &service);
    void onLost(const DnsSdService &service);
    void drain();
    void settle();
    QTimer *timer(std::unique_ptr<QTimer> &slot, bool singleShot, std::chrono::milliseconds interval);
    QByteArray discoverMessage(const char *type) const;

    ScannerIdentity m_identity;
    NetworkInterfaces &m_interfaces;
    DnsSd &m_dnsSd;
    NetworkScannerOptions m_options;

    std::unique_ptr<QUdpSocket> m_socket;
    std::unique_ptr<DnsSdAnnouncer> m_announcer;
    std::unique_ptr<DnsSdBrowser> m_browser;
    std::vector<QMetaObject::Connection> m_browserEvents;

    std::unique_ptr<QTimer> m_sweepStartTimer;
    std::unique_ptr<QTimer> m_cleanupTimer;
    std::unique_ptr<QTimer> m_sweepTicker;
    std::unique_ptr<QTimer> m_resolveTimer;
    std::unique_ptr<QTimer> m_publishTimer;
    bool m_publishDue = false;
    bool m_refusalLogged = false;

    bool m_mdnsFound = false;
    bool m_resolving = false;
    bool m_disposed = false;
    QQueue<DnsSdService> m_resolveQueue;

    // Sweep in progress.
    QString m_sweepPrefix;
    QByteArray m_sweepBytes;
    int m_sweepHost = 1;

    // The table, and its ids in order of first insertion (a place number each), so that a
    // recording or a removal costs the same however full the table is.
    struct Entry {
        DiscoveredDevice device;
        quint64 place = 0;
    };
    QHash<QString, Entry> m_table;
    std::map<quint64, QString> m_order;
    quint64 m_recordings = 0;
    // Device ids by instance name of the mDNS services resolved and not lost since: their
    // entries stay in the table while the services do, however long ago they were recorded.
    QHash<QString, QString> m_liveServices;
    QMultiHash<QString, QString> m_instancesOfDevice; // the same, by device id
};

} // namespace orvanta
