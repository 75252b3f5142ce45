#pragma once

#include "shared/platform/dns_message.h"
#include "shared/platform/mdns_options.h"
#include "shared/platform/network_interfaces.h"

#include <QObject>
#include <QUdpSocket>

#include <functional>
#include <memory>

namespace orvanta {

// One multicast DNS socket: bound to the mDNS port with address and port reuse (so a system
// responder on the same port keeps working), member of the group on every IPv4 interface that is
// up and can multicast, sending on each of them in turn. Malformed packets are dropped here.
// Lives on the event-loop thread; the interface list must outlive it.
class MdnsSocket : public QObject {
    Q_OBJECT
public:
    MdnsSocket(NetworkInterfaces &interfaces, MdnsOptions options, QObject *parent = nullptr);
    ~MdnsSocket() override;

    // Throws Error when the socket cannot be made or no interface can join the group.
    void open();
    void close();
    bool isOpen() const { return m_socket != nullptr; }

    // The interfaces the socket multicasts on (each with at least one IPv4 address).
    const QList<NetworkInterfaceInfo> &interfaces() const { return m_interfaces; }

    // Multicasts the message built for each interface (null messages are skipped).
    void multicast(const std::function<std::optional<dns::Message>(const NetworkInterfaceInfo &)> &build);
    void unicast(const dns::Message &message, const QHostAddress &to, quint16 port);

Q_SIGNALS:
    // `interfaceIndex` is the system index of the receiving interface, or 0 when unknown.
    void received(const orvanta::dns::Message &message, const QHostAddress &sender, quint16 senderPort,
                  int interfaceIndex);

private:
    void readPending();

    NetworkInterfaces &m_networkInterfaces;
    MdnsOptions m_options;
    std::unique_ptr<QUdpSocket> m_socket;
    QList<NetworkInterfaceInfo> m_interfaces;
};

} // namespace orvanta
