#include "shared/platform/mdns_socket.h"

#include "shared/platform/socket_options.h"
#include "shared/services/errors.h"
#include "shared/services/peer_limits.h"

#include <QNetworkDatagram>

namespace orvanta {

namespace {
using mdns::kMaxPacket;
using mdns::kMaxPacketsPerTurn;
} // namespace

MdnsSocket::MdnsSocket(NetworkInterfaces &interfaces, MdnsOptions options, QObject *parent)
    : QObject(parent), m_networkInterfaces(interfaces), m_options(std::move(options))
{
}

MdnsSocket::~MdnsSocket()
{
    close();
}

void MdnsSocket::open()
{
    if (m_socket)
        return;
    QList<NetworkInterfaceInfo> usable;
    for (const NetworkInterfaceInfo &iface : m_networkInterfaces.interfaces()) {
        if (iface.isUp && iface.canMulticast && !iface.ipv4Addresses.isEmpty())
            usable.append(iface);
    }
    if (usable.isEmpty())
        throw Error(QStringLiteral("no interface can multicast"));

    QString error;
    const qintptr fd = socket_options::openSharedUdpSocket(m_options.port, &error);
    if (fd < 0)
        throw Error(error);
    auto socket = std::make_unique<QUdpSocket>();
    if (!socket->setSocketDescriptor(fd, QAbstractSocket::BoundState)) {
        socket_options::closeDescriptor(fd);
        throw Error(socket->errorString());
    }
    socket_options::setMulticastTtl(fd, 255);
    socket_options::setMulticastLoop(fd, true); // other responders on this host must hear us
    socket_options::setPacketInfo(fd, true);     // tells on which interface a query came in
    QList<NetworkInterfaceInfo> joined;
    for (const NetworkInterfaceInfo &iface : usable) {
        if (socket_options::joinGroup(fd, m_options.group, iface.ipv4Addresses.first()))
            joined.append(iface);
    }
    if (joined.isEmpty())
        throw Error(QStringLiteral("could not join the multicast group on any interface"));
    connect(socket.get(), &QUdpSocket::readyRead, this, &MdnsSocket::readPending);
    m_interfaces = joined;
    m_socket = std::move(socket);
}

void MdnsSocket::close()
{
    if (!m_socket)
        return;
    for (const NetworkInterfaceInfo &iface : std::as_const(m_interfaces))
        socket_options::leaveGroup(m_socket->socketDescriptor(), m_options.group, iface.ipv4Addresses.first());
    m_socket->disconnect(this);
    m_socket->close();
    // close() may run inside a handler of this socket's own readyRead.
    m_socket.release()->deleteLater();
    m_interfaces.clear();
}

void MdnsSocket::multicast(const std::function<std::optional<dns::Message>(const NetworkInterfaceInfo &)> &build)
{
    if (!m_socket)
        return;
    for (const NetworkInterfaceInfo &iface : std::as_const(m_interfaces)) {
        const auto message = build(iface);
        if (!message)
            continue;
        // Without the outgoing interface set, the packet could leave on another one: skip it.
        if (!socket_options::setMulticastInterface(m_socket->socketDescriptor(), iface.ipv4Addresses.first()))
            continue;
        m_socket->writeDatagram(message->encode(), m_options.group, m_options.port);
    }
}

void MdnsSocket::unicast(const dns::Message &message, const QHostAddress &to, quint16 port)
{
    if (m_socket)
        m_socket->writeDatagram(message.encode(), to, port);
}

void MdnsSocket::readPending()
{
    // The rest is left to the next readyRead: the socket's read notification, switched on again
    // by every read, fires once more while datagrams wait. (A read queued some other way could
    // find the socket drained when the notification comes, and a readyRead that reads nothing
    // makes Qt switch the notification off for good.)
    for (int handled = 0; handled < kMaxPacketsPerTurn && m_socket && m_socket->hasPendingDatagrams(); ++handled) {
        const QNetworkDatagram datagram = m_socket->receiveDatagram(kMaxPacket);
        if (!datagram.isValid())
            break;
        const auto message = dns::Message::parse(datagram.data());
        if (!message)
            continue;
        Q_EMIT received(*message, datagram.senderAddress(), quint16(datagram.senderPort()), int(datagram.interfaceIndex()));
    }
}

} // namespace orvanta

// The meta-object code sits in this object, so that using the class links only what it needs.
#include "moc_mdns_socket.cpp"
