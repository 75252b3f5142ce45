#pragma once

// Complete instances (store, identity, crypto, connection service, pairing handshakes,
// paired-device registry) on their own loopback address, and a hand-driven peer that speaks
// raw lines, for the integration tests of the connection area.

#include "shared/services/json.h"
#include "support/event_loop.h"
#include "support/fake_computer_name.h"
#include "support/fake_secret_store.h"
#include "support/service_stack.h"

#include <QHash>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <memory>
#include <ostream>

// Readable test failures for Qt texts.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace orvanta::test {

// Loopback addresses and a port no other area uses, so suites of several areas may run at once.
inline constexpr quint16 kTestPort = 45237;
inline QString testAddress(int n)
{
    return QStringLiteral("127.35.0.%1").arg(n);
}

// Times shrunk so that no test waits real seconds; the retry base stays long enough that a
// retry never fires inside a test that does not look at the schedule.
inline ConnectionServiceOptions testOptions(int n)
{
    ConnectionServiceOptions o;
    o.listenAddress = QHostAddress(testAddress(n));
    o.port = kTestPort;
    o.peerPort = kTestPort;
    o.outgoingAddress = QHostAddress(testAddress(n));
    o.helloLimit = std::chrono::milliseconds(1500);
    o.confirmLimit = std::chrono::milliseconds(1500);
    o.pinConnectLimit = std::chrono::milliseconds(1500);
    o.plainReplyLimit = std::chrono::milliseconds(1500);
    o.approvalLimit = std::chrono::milliseconds(3000);
    o.reconnectConnectLimit = std::chrono::milliseconds(1500);
    o.challengeLimit = std::chrono::milliseconds(1500);
    o.answerLimit = std::chrono::milliseconds(1500);
    o.retryBase = std::chrono::milliseconds(60000);
    return o;
}

// One installation: its data folder and secret store survive a rebuild of the services.
struct Installation {
    QTemporaryDir folder;
    FakeSecretStore secrets;
};

struct Stack {
    Stack(Installation &inst, int n, ConnectionServiceOptions options)
        : number(n), computerName(QStringLiteral("Desk-%1").arg(n)),
          services({inst.folder.path(), &inst.secrets, &computerName, options, {}})
    {
        QObject::connect(connection.get(), &ConnectionService::devicePaired,
                         [this](const DevicePtr &d) { paired.append(d); });
        QObject::connect(connection.get(), &ConnectionService::connectedPeersChanged,
                         [this](const QStringList &ids) { peerLists.append(ids); });
        // The types these tests send over registered links.
        connection->subscribe({"CLIPBOARD_SYNC", "PING"}, connection.get(),
                              [this](const QString &id, boost::json::object &m) { messages.append(PeerMessage{id, m}); });
        services.start();
    }
    Stack(Installation &inst, int n) : Stack(inst, n, testOptions(n)) {}

    QString id() const { return identity->deviceId(); }
    QString address() const { return testAddress(number); }
    DiscoveredDevice asDiscovered() const
    {
        return DiscoveredDevice{id(), identity->deviceName(), QStringLiteral("linux"), address(), QDateTime()};
    }

    int number;
    FakeComputerName computerName;
    // What the handlers record; declared before the services, which still report while closing.
    QList<DevicePtr> paired;
    QList<QStringList> peerLists;
    QList<PeerMessage> messages;
    ServiceStack services;
    CryptoService &crypto = services.crypto;
    std::unique_ptr<LocalDbService> &db = services.db;
    std::unique_ptr<DeviceIdentity> &identity = services.identity;
    std::unique_ptr<ConnectionService> &connection = services.connection;
    std::unique_ptr<PairingHandshakes> &handshakes = services.handshakes;
    std::unique_ptr<PairingRepository> &repository = services.repository;
};

// A peer driven line by line by the test (a phone, or a misbehaving client), on a link it
// opens itself or on one accepted by a listener of the test's.
class RawPeer {
public:
    RawPeer(const QString &from, const QString &host, quint16 port = kTestPort)
        : m_socket(std::make_unique<QTcpSocket>())
    {
        m_socket->bind(QHostAddress(from));
        watch();
        m_socket->connectToHost(host, port);
        runUntil([this] { return m_socket->state() == QAbstractSocket::ConnectedState; });
    }
    explicit RawPeer(std::unique_ptr<QTcpSocket> accepted) : m_socket(std::move(accepted))
    {
        m_socket->setParent(nullptr);
        watch();
        m_pending = m_socket->readAll();
        splitLines();
    }

    bool isConnected() const { return m_socket->state() == QAbstractSocket::ConnectedState; }
    void close() { m_socket->disconnectFromHost(); }
    void sendLine(const QByteArray &line) { m_socket->write(line + '\n'); }
    void send(const boost::json::object &message) { sendLine(json::serialize(message)); }
    void sendSealed(const boost::json::object &message, const QString &key)
    {
        boost::json::object line;
        line["enc"] = json::str(m_crypto.encryptString(QString::fromUtf8(json::serialize(message)), key));
        send(line);
    }

    // The next received line, or none when the link closed or nothing came in time.
    std::optional<QByteArray> nextLine(std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        runUntil([this] { return !m_lines.isEmpty() || m_closed; }, limit);
        if (m_lines.isEmpty())
            return std::nullopt;
        return m_lines.takeFirst();
    }
    std::optional<boost::json::object> nextPlain(std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        auto line = nextLine(limit);
        return line ? json::parseObject(*line) : std::nullopt;
    }
    std::optional<boost::json::object> nextSealed(const QString &key,
                                                  std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        auto outer = nextPlain(limit);
        if (!outer)
            return std::nullopt;
        auto enc = json::text(*outer, "enc");
        if (!enc)
            return std::nullopt;
        return json::parseObject(m_crypto.decryptString(*enc, key).toUtf8());
    }
    // True once the other side has closed; `linesSeen` tells whether anything came before.
    bool waitClosed(std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        return runUntil([this] { return m_closed; }, limit);
    }
    qsizetype unreadLines() const { return m_lines.size(); }

private:
    void watch()
    {
        QObject::connect(m_socket.get(), &QTcpSocket::readyRead, [this] {
            m_pending += m_socket->readAll();
            splitLines();
        });
        QObject::connect(m_socket.get(), &QTcpSocket::disconnected, [this] { m_closed = true; });
    }
    void splitLines()
    {
        qsizetype at;
        while ((at = m_pending.indexOf('\n')) >= 0) {
            m_lines.append(m_pending.left(at).trimmed());
            m_pending.remove(0, at + 1);
        }
    }

    CryptoService m_crypto;
    std::unique_ptr<QTcpSocket> m_socket;
    QByteArray m_pending;
    QList<QByteArray> m_lines;
    bool m_closed = false;
};

inline boost::json::object helloObject(const QString &deviceId, const char *mode)
{
    boost::json::object hello;
    hello["type"] = "HELLO";
    hello["deviceId"] = json::str(deviceId);
    hello["deviceName"] = "Phone";
    hello["platform"] = "android";
    if (mode)
        hello["mode"] = mode;
    return hello;
}

inline QString typeOf(const boost::json::object &message)
{
    return json::text(message, "type").value_or(QString());
}

} // namespace orvanta::test
