#pragma once

// The yardstick of the link benchmarks: seconds that a plain TCP copy of `total` bytes over
// loopback takes, in 1 MiB writes and reads, one thread on each end.

#include <QByteArray>
#include <QElapsedTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

// A listening TCP socket on a free loopback port; `addr` gets its address.
inline int listenOnLoopback(sockaddr_in &addr)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    addr = sockaddr_in{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len);
    listen(listener, 1);
    return listener;
}

inline double rawTcpCopySeconds(qint64 total)
{
    constexpr qsizetype block = 1048576;
    sockaddr_in addr;
    int listener = listenOnLoopback(addr);
    QElapsedTimer timer;
    timer.start();
    std::thread reader([&] {
        int s = accept(listener, nullptr, nullptr);
        QByteArray buf(block, Qt::Uninitialized);
        for (qint64 got = 0; got < total;) {
            const ssize_t n = read(s, buf.data(), size_t(buf.size()));
            if (n <= 0)
                break;
            got += n;
        }
        ::close(s);
    });
    int c = socket(AF_INET, SOCK_STREAM, 0);
    ::connect(c, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    QByteArray data(block, 'x');
    for (qint64 sent = 0; sent < total;) {
        const ssize_t n = write(c, data.constData(), size_t(qMin<qint64>(block, total - sent)));
        if (n <= 0)
            break;
        sent += n;
    }
    ::close(c);
    reader.join();
    ::close(listener);
    return double(timer.nsecsElapsed()) / 1e9;
}
