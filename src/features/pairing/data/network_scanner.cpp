/*
 * Finds other devices on the local network in two ways: through mDNS, which announces this device
 * and browses the service type, and through a UDP DISCOVER sweep over a /24 taken from the local
 * addresses. Every sighting goes through record() into one table keyed by device id, while m_order
 * keeps first-sighting order. publish() throttles the devices signal. start() brings up mDNS
 * before the socket and timers, and stop() tears everything down and empties the table. A usable
 * mDNS resolve suppresses later timed sweeps. Resolves run one at a time from a capped queue.
 */
#include "features/pairing/data/network_scanner.h"

#include "features/pairing/data/discovery_datagram.h"
#include "shared/platform/network_interfaces.h"
#include "shared/platform/platform_word.h"
#include "shared/platform/socket_options.h"
#include "shared/services/errors.h"
#include "shared/services/json.h"
#include "shared/services/wire_protocol.h"

#include <QNetworkDatagram>
#include <QSet>
#include <QTimer>

namespace orvanta {

namespace {

using mdns::kMaxResolveQueue;
using mdns::kMaxTxtAttributeBytes;

// A received name or word cut to `max` UTF-16 units, never between the halves of a pair.
QString bounded(QString text, qsizetype max)
{
    // Sizes count UTF-16 units, so a cut can land right after a high surrogate, and that lone half
    // is dropped. With max 3, "ab😀" (4 units) becomes "ab".
    if (text.size() > max) {
        text.truncate(max);
        if (text.back().isHighSurrogate())
            text.chop(1);
    }
    return text;
}

// key=value, the value cut from its end one character at a time until the whole fits.
std::pair<QString, QString> fitted(const QString &key, QString value)
{
    // The limit applies to the UTF-8 bytes of the whole pair. If even "key=" is too long, the
    // value ends up empty.
    while (!value.isEmpty() && (key + QLatin1Char('=') + value).toUtf8().size() > kMaxTxtAttributeBytes) {
        qsizetype cut = 1;
        // A trailing surrogate pair is removed whole, so the value never ends in half a character.
        if (value.size() >= 2 && value.at(value.size() - 1).isLowSurrogate()
            && value.at(value.size() - 2).isHighSurrogate())
            cut = 2;
        value.chop(cut);
    }
    return {key, value};
}

QString addressText(const QHostAddress &address)
{
    // IPv4-mapped IPv6 senders become plain dotted IPv4, so one device gives the same address text
    // either way.
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : address.toString();
}

} // namespace

NetworkScanner::NetworkScanner(ScannerIdentity identity, NetworkInterfaces &interfaces, DnsSd &dnsSd,
                               NetworkScannerOptions options, QObject *parent)
    : QObject(parent)
    , m_identity(std::move(identity))
    , m_interfaces(interfaces)
    , m_dnsSd(dnsSd)
    , m_options(std::move(options))
{
}

NetworkScanner::~NetworkScanner()
{
    // Cut before the members are destroyed, so a browser signal raised while it is torn down
    // cannot reach this half-destroyed scanner.
    for (const auto &c : m_browserEvents)
        disconnect(c);
}

DnsSdTxt NetworkScanner::txtAttributes(const QString &deviceId, const QString &deviceName)
{
    return {fitted(QStringLiteral("id"), deviceId), fitted(QStringLiteral("nm"), deviceName),
            fitted(QStringLiteral("pl"), platformWord()), fitted(QStringLiteral("v"), appVersion())};
}

QCoro::Task<void> NetworkScanner::start()
{
    // A second call while either part exists returns without opening another socket or announcer.
    if (m_announcer || m_socket)
        co_return;
    // The scanner may be destroyed while startMdns() is suspended. In that case no socket or
    // timers are made.
    QPointer<NetworkScanner> self(this);
    co_await startMdns();
    if (!self)
        co_return;
    openSocket();
    // The sweep timer is single-shot and fires once after sweepDelay unless an mDNS resolve stops
    // it first. Cleanup repeats.
    timer(m_sweepStartTimer, true, m_options.sweepDelay)->start();
    timer(m_cleanupTimer, false, m_options.cleanupInterval)->start();
}

QCoro::Task<void> NetworkScanner::startMdns()
{
    if (!m_options.mdnsEnabled)
        co_return;
    QPointer<NetworkScanner> self(this);

    DnsSdServiceDescription service;
    service.type = m_options.serviceType;
    service.instanceName = m_identity.deviceId();
    service.port = m_options.servicePort;
    service.txt = txtAttributes(m_identity.deviceId(), m_identity.deviceName());

    std::unique_ptr<DnsSdAnnouncer> announcer = m_dnsSd.makeAnnouncer(service);
    // The announcer is kept while it starts so that a concurrent start() sees it.
    DnsSdAnnouncer *pending = announcer.get();
    m_announcer = std::move(announcer);
    try {
        co_await pending->start();
    } catch (const std::exception &e) {
        // Discovery goes on without announcing this device.
        logFailure(lcDiscovery(), "mDNSアナウンスの開始に失敗しました: ", e);
        // Only the announcer made by this call is dropped. A stop() during the await may already
        // have taken it.
        if (self && m_announcer.get() == pending)
            m_announcer.reset();
    }
    if (!self)
        co_return;

    std::unique_ptr<DnsSdBrowser> browser = m_dnsSd.makeBrowser(m_options.serviceType);
    DnsSdBrowser *b = browser.get();
    m_browser = std::move(browser);
    // Connected before start(), so services reported while the browser starts are not missed.
    m_browserEvents = {
        connect(b, &DnsSdBrowser::found, this, &NetworkScanner::onFound),
        connect(b, &DnsSdBrowser::resolved, this, &NetworkScanner::onResolved),
        connect(b, &DnsSdBrowser::lost, this, &NetworkScanner::onLost),
    };
    try {
        co_await b->start();
    } catch (const std::exception &e) {
        // Discovery goes on with the UDP sweep alone.
        logFailure(lcDiscovery(), "mDNSブラウザの開始に失敗しました: ", e);
        // Cleaned up only if stop() has not already taken this browser during the await.
        if (self && m_browser.get() == b) {
            for (const auto &c : m_browserEvents)
                disconnect(c);
            m_browserEvents.clear();
            m_browser.reset();
        }
    }
}

void NetworkScanner::openSocket()
{
    auto socket = std::make_unique<QUdpSocket>();
    // ShareAddress with ReuseAddressHint lets other sockets bind the same port. On failure
    // m_socket stays null and no datagrams are read or sent.
    if (!socket->bind(m_options.bindAddress, m_options.port,
                      QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        logFailure(lcDiscovery(), "UDPレシーバーの起動に失敗しました: ", socket->errorString());
        return;
    }
    // Discovery datagrams stay on the local link.
    socket_options::setUnicastTtl(socket->socketDescriptor(), 1);
    socket_options::setBroadcast(socket->socketDescriptor(), true);
    connect(socket.get(), &QUdpSocket::readyRead, this, &NetworkScanner::readDatagrams);
    m_socket = std::move(socket);
}

void NetworkScanner::readDatagrams()
{
    // Several datagrams may be waiting behind one readyRead; the socket may go while handling.
    QPointer<QUdpSocket> socket(m_socket.get());
    while (socket && socket->hasPendingDatagrams()) {
        // The 65536-byte cap is above any UDP payload, so the size check in handleDatagram sees
        // the real length.
        const QNetworkDatagram datagram = socket->receiveDatagram(65536);
        // Stops the loop so that a failing read cannot repeat forever.
        if (!datagram.isValid())
            break;
        handleDatagram(datagram.data(), datagram.senderAddress());
    }
}

void NetworkScanner::handleDatagram(const QByteArray &data, const QHostAddress &sender)
{
    // Checked before parsing, so an oversized datagram costs no JSON work.
    if (data.size() > wire::kMaxDatagramBytes) {
        logRefusal(QStringLiteral("a datagram of %1 bytes").arg(data.size()));
        return;
    }
    const auto datagram = parseDiscoveryDatagram(data);
    if (!datagram || datagram->deviceId == m_identity.deviceId())
        return;
    if (datagram->deviceId.size() > wire::kMaxDeviceIdChars) {
        logRefusal(QStringLiteral("a device id of %1 characters").arg(datagram->deviceId.size()));
        return;
    }
    // Only a DISCOVER gets an answer, so two scanners never answer each other's responses in a
    // loop.
    if (datagram->isDiscover)
        sendReply(sender);
    record(datagram->deviceId, datagram->deviceName.value_or(QStringLiteral("Unknown")), addressText(sender),
           datagram->platform.value_or(QStringLiteral("unknown")));
}

void NetworkScanner::logRefusal(const QString &reason)
{
    // At most one refusal is logged per cleanup interval, because cleanup() re-arms the flag. A
    // flood of bad datagrams therefore cannot fill the log.
    if (m_refusalLogged)
        return;
    m_refusalLogged = true;
    logFailure(lcDiscovery(), "探索パケットを破棄しました: ", reason);
}

QByteArray NetworkScanner::discoverMessage(const char *type) const
{
    boost::json::object o;
    o["type"] = type;
    o["deviceId"] = json::str(m_identity.deviceId());
    o["deviceName"] = json::str(m_identity.deviceName());
    o["platform"] = json::str(platformWord());
    o["version"] = json::str(appVersion());
    return json::serialize(o);
}

void NetworkScanner::sendReply(const QHostAddress &to)
{
    if (!m_socket)
        return;
    const QByteArray bytes = discoverMessage(wire::type::kDiscoverResponse);
    // Replies go to the sender's address but on the configured remotePort, not the sender's source
    // port.
    if (m_socket->writeDatagram(bytes, to, m_options.remotePort) < 0)
        logFailure(lcDiscovery(), "UDP探索応答の送信に失敗しました: ", m_socket->errorString());
}

void NetworkScanner::triggerDiscover()
{
    sweep();
}

void NetworkScanner::startRound()
{
    if (!m_socket && !m_browser)
        return;
    if (m_browser)
        m_browser->queryNow();
    // Unlike sweep(), this sends even after mDNS has found devices.
    sendSweep();
}

void NetworkScanner::sweep()
{
    // Once mDNS has resolved a device, timed and triggered sweeps are skipped until stop() clears
    // the flag.
    if (m_mdnsFound)
        return;
    sendSweep();
}

void NetworkScanner::sendSweep()
{
    QString prefix;
    try {
        for (const NetworkInterfaceInfo &iface : m_interfaces.interfaces()) {
            if (iface.isLoopback)
                continue;
            for (const QHostAddress &address : iface.ipv4Addresses) {
                const QString text = address.toString();
                if (text.startsWith(QLatin1String("169.254.")))
                    continue;
                const QStringList parts = text.split(QLatin1Char('.'));
                if (parts.size() != 4)
                    continue;
                prefix = parts.mid(0, 3).join(QLatin1Char('.'));
                break;
            }
            if (!prefix.isEmpty())
                break;
        }
    } catch (const std::exception &e) {
        logFailure(lcDiscovery(), "ローカルサブネットの取得に失敗しました: ", e);
        return;
    }
    if (prefix.isEmpty())
        return;
    m_sweepPrefix = prefix;
    m_sweepBytes = discoverMessage(wire::type::kDiscover);
    // A sweep already running restarts from host 1 with the fresh prefix and message rather than
    // running twice.
    QTimer *ticker = timer(m_sweepTicker, false, m_options.sweepPace);
    ticker->stop();
    m_sweepHost = 1;
    ticker->start();
}

void NetworkScanner::sweepTick()
{
    // One host per tick gives 254 ticks per sweep. At a 10 ms pace that takes about 2.5 s.
    if (m_sweepHost > 254) {
        m_sweepTicker->stop();
        return;
    }
    // Without a socket the tick still advances, so the ticker stops on schedule.
    if (m_socket) {
        const QHostAddress to(m_sweepPrefix + QLatin1Char('.') + QString::number(m_sweepHost));
        if (m_socket->writeDatagram(m_sweepBytes, to, m_options.remotePort) < 0)
            logFailure(lcDiscovery(), "UDPユニキャストパケットの送信に失敗しました: ", m_socket->errorString());
    }
    ++m_sweepHost;
}

void NetworkScanner::record(const QString &id, const QString &name, const QString &address, const QString &platform)
{
    // Name and platform come from the network, so they are cut to the wire limits before they are
    // stored or published.
    DiscoveredDevice device{id, bounded(name, wire::kMaxDeviceNameChars), bounded(platform, wire::kMaxPlatformChars),
                            address, m_options.clock()};
    const auto known = m_table.find(id);
    if (known != m_table.end()) {
        // The whole entry, including lastSeen, is replaced, but its m_order key stays, so the list
        // stays in first-sighting order.
        known->device = device; // keeps its place
    } else {
        // qMax keeps a zero or negative maxDevices from blocking all inserts. With maxDevices 2
        // and A then B stored, a new C evicts A.
        if (m_table.size() >= qMax(1, m_options.maxDevices)) {
            // Full: the first recorded device makes room (a burst of new ids cannot grow it).
            const QString oldest = m_order.begin()->second;
            removeDevice(oldest);
        }
        // A strictly increasing counter gives each new id a unique key in m_order. A re-recorded
        // evicted id moves to the end.
        const quint64 place = ++m_recordings;
        m_order.emplace(place, id);
        m_table.insert(id, Entry{device, place});
    }
    publish();
    // Runs on every sighting, repeated ones included, after the list has been published.
    if (onDeviceSeen)
        onDeviceSeen(id, address);
}

void NetworkScanner::removeDevice(const QString &id)
{
    const auto it = m_table.find(id);
    if (it == m_table.end())
        return;
    m_order.erase(it->place);
    m_table.erase(it);
    // Its services no longer keep an entry: the id is gone from the table.
    for (const QString &instance : m_instancesOfDevice.values(id))
        m_liveServices.remove(instance);
    m_instancesOfDevice.remove(id);
}

void NetworkScanner::cleanup()
{
    const QDateTime now = m_options.clock();
    const qint64 limit = m_options.maxAge.count();
    m_refusalLogged = false;
    // The ids are collected first because removeDevice erases from m_order, which this loop walks.
    QStringList stale;
    for (const auto &[place, id] : m_order) {
        // Devices backed by a live mDNS instance are kept however old they are. Others go once
        // lastSeen is older than maxAge: with maxAge 60 s, one last seen 61 s ago is removed.
        if (!m_instancesOfDevice.contains(id) && m_table.value(id).device.lastSeen.msecsTo(now) > limit)
            stale.append(id);
    }
    for (const QString &id : std::as_const(stale))
        removeDevice(id);
    publish();
}

void NetworkScanner::publish()
{
    // After dispose() nothing is emitted, even if a timer or late event calls this.
    if (m_disposed)
        return;
    // A zero or negative interval turns throttling off, and every change emits at once.
    if (m_options.publishInterval.count() <= 0) {
        Q_EMIT devices(current());
        return;
    }
    // The first change goes out at once; later ones within the interval wait for its end, so
    // a flood of datagrams costs one list per interval, not one per datagram.
    QTimer *t = timer(m_publishTimer, true, m_options.publishInterval);
    // Inside the window the change is only marked. publishNow sends the latest state when the
    // timer fires.
    if (t->isActive()) {
        m_publishDue = true;
        return;
    }
    t->start();
    Q_EMIT devices(current());
}

void NetworkScanner::publishNow()
{
    // If nothing changed during the window, the timer just lapses and the next publish() emits at
    // once.
    if (!m_publishDue || m_disposed)
        return;
    m_publishDue = false;
    // Restarting the window means a steady flood yields one list per interval.
    m_publishTimer->start();
    Q_EMIT devices(current());
}

QList<DiscoveredDevice> NetworkScanner::current() const
{
    QList<DiscoveredDevice> list;
    list.reserve(qsizetype(m_order.size()));
    for (const auto &[place, id] : m_order)
        list.append(m_table.value(id).device);
    return list;
}

void NetworkScanner::onFound(const DnsSdService &service)
{
    // When the queue is full the oldest waiting service is dropped, so a burst of found services
    // cannot grow it past kMaxResolveQueue.
    if (m_resolveQueue.size() >= kMaxResolveQueue)
        m_resolveQueue.dequeue();
    m_resolveQueue.enqueue(service);
    drain();
}

void NetworkScanner::onResolved(const DnsSdService &service)
{
    // Any resolved event ends the running resolve and starts the next queued one, even if the
    // service is filtered out below.
    settle();
    const auto id = service.txtValue(QStringLiteral("id"));
    if (!id || *id == m_identity.deviceId())
        return;
    if (id->size() > wire::kMaxDeviceIdChars) {
        logRefusal(QStringLiteral("an mDNS id of %1 characters").arg(id->size()));
        return;
    }
    if (service.addresses.isEmpty())
        return;
    // A usable resolve marks mDNS as working and cancels the pending first sweep.
    m_mdnsFound = true;
    if (m_sweepStartTimer)
        m_sweepStartTimer->stop();
    // An instance that resolves again under another id is first unlinked from its old id, so both
    // maps agree on one device per instance.
    if (const auto previous = m_liveServices.constFind(service.instanceName); previous != m_liveServices.constEnd())
        m_instancesOfDevice.remove(*previous, service.instanceName);
    m_liveServices.insert(service.instanceName, *id);
    m_instancesOfDevice.insert(*id, service.instanceName);
    record(*id, service.txtValue(QStringLiteral("nm")).value_or(QStringLiteral("Unknown")),
           addressText(service.addresses.first()), service.txtValue(QStringLiteral("pl")).value_or(QStringLiteral("unknown")));
}

void NetworkScanner::onLost(const DnsSdService &service)
{
    // take() yields an empty string when the instance was never resolved.
    const QString resolvedId = m_liveServices.take(service.instanceName);
    if (!resolvedId.isEmpty())
        m_instancesOfDevice.remove(resolvedId, service.instanceName);
    auto id = service.txtValue(QStringLiteral("id"));
    // The TXT id of the lost event comes first. The id remembered at resolve time is used only
    // when the TXT has none.
    if (!id && !resolvedId.isEmpty())
        id = resolvedId;
    if (!id)
        return;
    // The device goes at once, and removeDevice drops its other instances too.
    removeDevice(*id);
    publish();
}

void NetworkScanner::drain()
{
    // At most one resolve runs at a time. settle() starts the next.
    if (m_resolving || m_resolveQueue.isEmpty())
        return;
    m_resolving = true;
    const DnsSdService next = m_resolveQueue.dequeue();
    // The time-out runs before the request goes out, so an answer given at once settles it.
    timer(m_resolveTimer, true, m_options.resolveTimeout)->start();
    // Without a browser no answer comes, so the time-out settles the resolve and moves on.
    if (m_browser)
        m_browser->resolve(next);
}

void NetworkScanner::settle()
{
    if (!m_resolving)
        return;
    m_resolveTimer->stop();
    m_resolving = false;
    drain();
}

// A timer is made on first use and wired by which member slot it fills. Later calls only change
// the interval, keeping single-shot mode and the connection. A slot not listed below gets no
// connection.
QTimer *NetworkScanner::timer(std::unique_ptr<QTimer> &slot, bool singleShot, std::chrono::milliseconds interval)
{
    if (!slot) {
        slot = std::make_unique<QTimer>();
        slot->setSingleShot(singleShot);
        slot->setTimerType(Qt::PreciseTimer);
        QTimer *t = slot.get();
        if (&slot == &m_sweepStartTimer)
            connect(t, &QTimer::timeout, this, &NetworkScanner::sweep);
        else if (&slot == &m_cleanupTimer)
            connect(t, &QTimer::timeout, this, &NetworkScanner::cleanup);
        else if (&slot == &m_sweepTicker)
            connect(t, &QTimer::timeout, this, &NetworkScanner::sweepTick);
        else if (&slot == &m_resolveTimer)
            connect(t, &QTimer::timeout, this, &NetworkScanner::settle);
        else if (&slot == &m_publishTimer)
            connect(t, &QTimer::timeout, this, &NetworkScanner::publishNow);
    }
    slot->setInterval(interval);
    return slot.get();
}

QCoro::Task<void> NetworkScanner::stop()
{
    QPointer<NetworkScanner> self(this);
    m_publishDue = false;
    // Timers stop first so that no sweep, cleanup, resolve or publish runs during the awaits
    // below.
    for (QTimer *t : {m_sweepStartTimer.get(), m_cleanupTimer.get(), m_sweepTicker.get(), m_resolveTimer.get(),
                      m_publishTimer.get()}) {
        if (t)
            t->stop();
    }
    m_resolveQueue.clear();
    m_resolving = false;
    for (const auto &c : m_browserEvents)
        disconnect(c);
    m_browserEvents.clear();

    // Moved out before awaiting, so a start() during the awaits finds the members empty and builds
    // new ones instead of reusing objects that are being stopped.
    std::unique_ptr<DnsSdBrowser> browser = std::move(m_browser);
    std::unique_ptr<DnsSdAnnouncer> announcer = std::move(m_announcer);
    std::unique_ptr<QUdpSocket> socket = std::move(m_socket);
    if (browser) {
        try {
            co_await browser->stop();
        } catch (const std::exception &e) {
            logFailure(lcDiscovery(), "mDNSブラウザの停止に失敗しました: ", e);
        }
    }
    if (announcer) {
        try {
            co_await announcer->stop();
        } catch (const std::exception &e) {
            logFailure(lcDiscovery(), "mDNSアナウンスの停止に失敗しました: ", e);
        }
    }
    if (socket)
        socket->close();
    // The table is cleared only if the scanner survived the awaits. No devices signal reports the
    // clearing.
    if (!self)
        co_return;
    m_mdnsFound = false;
    m_table.clear();
    m_order.clear();
    m_liveServices.clear();
    m_instancesOfDevice.clear();
}

QCoro::Task<void> NetworkScanner::dispose()
{
    QPointer<NetworkScanner> self(this);
    co_await stop();
    if (!self)
        co_return;
    // Set after stop() completes, so publish() and publishNow() emit nothing from now on.
    m_disposed = true;
    Q_EMIT devicesClosed();
}

} // namespace orvanta

// The meta-object code sits in this object, so that using the class links only what it needs.
#include "moc_network_scanner.cpp"
