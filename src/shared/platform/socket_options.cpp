#include "shared/platform/socket_options.h"

#include <QString>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#ifdef _MSC_VER
#pragma comment(lib, "ws2_32.lib")
#endif
using OptionValue = const char *;
using NativeSocket = SOCKET;
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
using OptionValue = const void *;
using NativeSocket = int;
#endif

namespace orvanta::socket_options {

namespace {

template<typename T>
bool set(qintptr fd, int level, int name, const T &value)
{
    return ::setsockopt(static_cast<NativeSocket>(fd), level, name,
                        reinterpret_cast<OptionValue>(&value), sizeof(value))
        == 0;
}

in_addr toInAddr(const QHostAddress &address)
{
    in_addr a{};
    a.s_addr = htonl(address.toIPv4Address());
    return a;
}

QString lastError()
{
#ifdef Q_OS_WIN
    return QStringLiteral("socket error %1").arg(WSAGetLastError());
#else
    return QString::fromLocal8Bit(std::strerror(errno));
#endif
}

} // namespace

bool setUnicastTtl(qintptr fd, int ttl)
{
    return set(fd, IPPROTO_IP, IP_TTL, ttl);
}

bool setBroadcast(qintptr fd, bool on)
{
    const int v = on ? 1 : 0;
    return set(fd, SOL_SOCKET, SO_BROADCAST, v);
}

qintptr openSharedUdpSocket(quint16 port, QString *error)
{
    auto fd = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
#ifdef Q_OS_WIN
    if (fd == INVALID_SOCKET) {
#else
    if (fd < 0) {
#endif
        if (error)
            *error = lastError();
        return -1;
    }
    const int one = 1;
    bool ok = set(qintptr(fd), SOL_SOCKET, SO_REUSEADDR, one);
#ifdef SO_REUSEPORT
    ok = ok && set(qintptr(fd), SOL_SOCKET, SO_REUSEPORT, one);
#endif
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (!ok || ::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof(local)) != 0) {
        if (error)
            *error = lastError();
        closeDescriptor(qintptr(fd));
        return -1;
    }
    return qintptr(fd);
}

void closeDescriptor(qintptr fd)
{
#ifdef Q_OS_WIN
    ::closesocket(SOCKET(fd));
#else
    ::close(int(fd));
#endif
}

bool joinGroup(qintptr fd, const QHostAddress &group, const QHostAddress &interfaceAddress)
{
    ip_mreq m{};
    m.imr_multiaddr = toInAddr(group);
    m.imr_interface = toInAddr(interfaceAddress);
    return set(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, m);
}

bool leaveGroup(qintptr fd, const QHostAddress &group, const QHostAddress &interfaceAddress)
{
    ip_mreq m{};
    m.imr_multiaddr = toInAddr(group);
    m.imr_interface = toInAddr(interfaceAddress);
    return set(fd, IPPROTO_IP, IP_DROP_MEMBERSHIP, m);
}

bool setMulticastInterface(qintptr fd, const QHostAddress &interfaceAddress)
{
    const in_addr a = toInAddr(interfaceAddress);
    return set(fd, IPPROTO_IP, IP_MULTICAST_IF, a);
}

bool setMulticastTtl(qintptr fd, int ttl)
{
#ifdef Q_OS_WIN
    const DWORD v = DWORD(ttl);
#else
    const unsigned char v = static_cast<unsigned char>(ttl);
#endif
    return set(fd, IPPROTO_IP, IP_MULTICAST_TTL, v);
}

bool setMulticastLoop(qintptr fd, bool on)
{
#ifdef Q_OS_WIN
    const DWORD v = on ? 1 : 0;
#else
    const unsigned char v = on ? 1 : 0;
#endif
    return set(fd, IPPROTO_IP, IP_MULTICAST_LOOP, v);
}

bool setPacketInfo(qintptr fd, bool on)
{
#ifdef IP_PKTINFO
    const int v = on ? 1 : 0;
    return set(fd, IPPROTO_IP, IP_PKTINFO, v);
#else
    return false;
#endif
}

bool setNotSentLowWater(qintptr fd, int bytes)
{
#ifdef TCP_NOTSENT_LOWAT
    return set(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, bytes);
#else
    Q_UNUSED(fd);
    Q_UNUSED(bytes);
    return false;
#endif
}

} // namespace orvanta::socket_options
