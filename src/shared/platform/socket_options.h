#pragma once

// Socket options that Qt does not expose, set on a socket's native descriptor. Each returns
// false (and sets nothing else) when the system refuses.

#include <QHostAddress>
#include <QtGlobal>

namespace orvanta::socket_options {

// The time-to-live of unicast (and broadcast) datagrams.
bool setUnicastTtl(qintptr fd, int ttl);
bool setBroadcast(qintptr fd, bool on);

// A UDP/IPv4 socket bound to 0.0.0.0:port with SO_REUSEADDR and (where the system has it)
// SO_REUSEPORT, so that another responder on the same port keeps working. Returns the
// descriptor, or -1 (with `error` set) when it cannot be made.
qintptr openSharedUdpSocket(quint16 port, QString *error);
void closeDescriptor(qintptr fd);

// Multicast membership and sending, per interface (named by one of its IPv4 addresses).
bool joinGroup(qintptr fd, const QHostAddress &group, const QHostAddress &interfaceAddress);
bool leaveGroup(qintptr fd, const QHostAddress &group, const QHostAddress &interfaceAddress);
bool setMulticastInterface(qintptr fd, const QHostAddress &interfaceAddress);
bool setMulticastTtl(qintptr fd, int ttl);
bool setMulticastLoop(qintptr fd, bool on);
// Receive the arrival interface with each datagram (IP_PKTINFO).
bool setPacketInfo(qintptr fd, bool on);

// A TCP socket reports room for writing (and takes more bytes) only while the kernel holds
// fewer than `bytes` unsent bytes for it (TCP_NOTSENT_LOWAT). False where the system lacks it.
bool setNotSentLowWater(qintptr fd, int bytes);

} // namespace orvanta::socket_options
