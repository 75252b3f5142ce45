// Load test: the process under test runs on a loopback address; this process probes it with
// every load of the hostile-peer table while a paired peer sends a HEARTBEAT every 0.5 s, and
// prints per row what was sent, the child's RSS before/peak/after, its CPU use during the load
// and after it, the heartbeat's longest and median round trip and whether the child and the
// paired link survived.
//
// The process under test is the real program (`--stack windowed`, the window on the offscreen
// platform at its home screen, or `--stack headless`), with real sockets and its own mDNS
// responder and browser on the namespace's loopback; or (`--stack fake`) the composition root
// with fake platform adapters, in a forked child. Against the real program the prober pairs
// through the control socket (`orvanta pair --qr`, the prober showing the code), floods the
// real mDNS port with announcements and random packets, and refuses to start outside a network
// namespace that has nothing but loopback.
//
// Run it through scripts/load-test, which starts it in a network namespace of its own. Options:
// --stack windowed|headless|fake (default fake), --program PATH (the orvanta binary), --scale F
// multiplies every count and duration (default 1: a few minutes in all), --rows a,b,... runs
// only the named rows, --settle S seconds after each row (default 3).

#include "app/app_root.h"
#include "features/pairing/data/qr_payload.h"
#include "shared/models/pending_pairing.h"
#include "shared/platform/dns_message.h"
#include "shared/platform/keychain_secret_store.h"
#include "shared/platform/socket_options.h"
#include "shared/services/crypto_service.h"
#include "shared/services/json.h"
#include "shared/services/local_db_service.h"
#include "shared/services/setting_keys.h"
#include "shared/services/wire_protocol.h"
#include "support/app_stack.h"
#include "support/event_loop.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>
#include <QUuid>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace orvanta;
using namespace orvanta::test;
using namespace std::chrono_literals;
namespace bj = boost::json;

namespace {

// The process under test is the test support's AppStack number kStackNumber (127.38.0.250).
constexpr int kStackNumber = 250;
// Every connection and datagram of the rows is aimed at this address and kPort.
const QString kServerAddress = QStringLiteral("127.38.0.250");
// The paired peer's own source address, apart from the crowd's 127.77.1.x sources and the datagram
// senders' 127.77.2.x.
const QString kPairedAddress = QStringLiteral("127.77.0.2");
// One port for everything: the real program is started with it as --port, --peer-port and
// --discovery-port.
constexpr quint16 kPort = kAppTestPort;
// Descriptor limit set on the process under test; the descriptors row opens 76 connections more
// than this.
constexpr rlim_t kChildDescriptors = 1024;
// The mDNS flood and random mDNS packets come from here, on the mDNS port.
const QString kFloodAddress = QStringLiteral("127.77.3.1");
const QHostAddress kMdnsGroup(QStringLiteral("224.0.0.251"));
constexpr quint16 kMdnsPort = 5353;

// Fake runs the composition root in a forked child; Headless and Windowed execute the real
// program.
enum class Stack { Fake, Headless, Windowed };

// The process under test.
struct Target {
    Stack stack = Stack::Fake;
    // -1 until the child is forked or started.
    pid_t pid = -1;
    QString program; // the orvanta binary (real stacks)
    QString dataDir; // its data folder (real stacks)

    // True for both real stacks, which are driven through control commands rather than the pipes.
    bool real() const { return stack != Stack::Fake; }
};

// --------------------------------------------------------------------------------------------
// The process under test

int serve(int commandFd, int replyFd)
{
    // The composition root on its loopback address; the fake mDNS takes the announcements
    // that "mdns" plays in.
    AppStack stack(kStackNumber, [](AppRootOptions &o) { o.scanner.mdnsEnabled = true; });
    stack.start();
    AppRoot &root = *stack.root;
    // Services are emitted only while dnsSd.browser exists; the ticker checks it each round.
    FakeDnsSd &dnsSd = stack.dnsSd;

    // Sends one newline-ended line to the prober; the write's result is ignored.
    const auto reply = [replyFd](const QByteArray &line) {
        const QByteArray out = line + '\n';
        [[maybe_unused]] const auto written = ::write(replyFd, out.constData(), size_t(out.size()));
    };
    // Every 10 ms plays mdnsPerTick found/resolved pairs until mdnsLeft runs out: "mdns 10000 500"
    // gives 5 per tick, 500 per second, 20 s in all.
    QTimer mdnsTicker;
    int mdnsLeft = 0;
    int mdnsPerTick = 0;
    QObject::connect(&mdnsTicker, &QTimer::timeout, [&] {
        for (int i = 0; i < mdnsPerTick && mdnsLeft > 0; ++i, --mdnsLeft) {
            // Without a browser the round ends early; mdnsLeft is kept, so the remaining services
            // wait for a later tick.
            if (!dnsSd.browser)
                break;
            const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            const auto service = FakeDnsSd::service(id, {{QStringLiteral("id"), id}, {QStringLiteral("nm"), QStringLiteral("svc")},
                                                         {QStringLiteral("pl"), QStringLiteral("linux")}},
                                                    {QStringLiteral("127.77.3.1")});
            // found and then resolved for the same service, in the order a browser reports a new
            // instance.
            Q_EMIT dnsSd.browser->found(service);
            Q_EMIT dnsSd.browser->resolved(service);
        }
        if (mdnsLeft <= 0)
            mdnsTicker.stop();
    });

    // Random and malformed mDNS packets through the packet parser, 10,000 per second.
    QTimer dnsTicker;
    int dnsLeft = 0;
    int dnsParsed = 0;
    QObject::connect(&dnsTicker, &QTimer::timeout, [&] {
        for (int i = 0; i < 100 && dnsLeft > 0; ++i, --dnsLeft) {
            // Lengths run from 12 bytes, the size of a DNS header, up to 1499.
            QByteArray packet(int(QRandomGenerator::global()->bounded(12, 1500)), Qt::Uninitialized);
            for (char &c : packet)
                c = char(QRandomGenerator::global()->generate());
            packet[2] = char(0x84); // a response header, so that the parser reads on
            // Counts the packets the parser accepts; the total goes back in the DNS reply.
            dnsParsed += dns::Message::parse(packet).has_value();
        }
        if (dnsLeft <= 0) {
            dnsTicker.stop();
            // Sent once, after the last packet; the prober's awaitReply("DNS") blocks on it.
            reply("DNS " + QByteArray::number(dnsParsed));
        }
    });

    // Holds command text up to its newline, since one read can end in the middle of a command.
    QByteArray pending;
    QSocketNotifier commands(commandFd, QSocketNotifier::Read);
    QObject::connect(&commands, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t got = ::read(commandFd, buffer, sizeof buffer);
        // End of file or an error on the command pipe means the prober is gone, so the child
        // quits.
        if (got <= 0) {
            QCoreApplication::exit(0);
            return;
        }
        pending.append(buffer, qsizetype(got));
        qsizetype feed;
        while ((feed = pending.indexOf('\n')) >= 0) {
            const QList<QByteArray> words = pending.left(feed).split(' ');
            pending.remove(0, feed + 1);
            // Registers a pending pairing under a fixed session id and a fresh key, and replies
            // "PAIR id key", which the prober splits into three words.
            if (words[0] == "pair") {
                const PendingPairing session{QStringLiteral("10ad7e57"), root.cryptoServiceProvider().generateSessionKey()};
                root.pairingHandshakesProvider().registerPending(session);
                reply("PAIR " + session.sessionId.toLatin1() + ' ' + session.sessionKey.toLatin1());
            } else if (words[0] == "mdns" && words.size() == 3) {
                mdnsLeft = words[1].toInt();
                // The per-second rate over 100 ticks a second, at least 1: 500 gives 5 per tick.
                mdnsPerTick = qMax(1, words[2].toInt() / 100);
                mdnsTicker.start(10);
            } else if (words[0] == "dnsjunk" && words.size() == 2) {
                // Resets the parsed count so the DNS reply covers this request only.
                dnsLeft = words[1].toInt();
                dnsParsed = 0;
                dnsTicker.start(10);
            } else if (words[0] == "quit") {
                QCoreApplication::exit(0);
            }
        }
    });
    // Written before the loop starts; the prober waits for it before sending any command.
    reply("READY");
    return QCoreApplication::exec();
}

// --------------------------------------------------------------------------------------------
// The prober

struct Figures {
    qint64 rssBefore = 0, rssPeak = 0, rssAfter = 0; // KiB
    qint64 cpuLoadPercent = 0;  // of one core, while the load was played
    qint64 cpuAfterPercent = 0; // of one core, in the settle time after it
    qint64 heartbeatMax = 0;    // ms
    qint64 heartbeatMedian = 0; // ms
    // How many units of the row's load were sent.
    qint64 sent = 0;
    // The unit printed beside sent, sometimes with a figure the row read back from the program.
    QString unit;
};

// Parses a line such as "VmRSS:  12345 kB": drops the label, trims, keeps the first word, 12345.
// -1 when the file cannot be opened, as once the process is gone.
qint64 rssKiB(pid_t pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Skips past the last ')' so a command name with spaces or brackets cannot shift the fields; index
// 0 is then the state field, so 11 and 12 are user and system time in clock ticks. 250 ticks at
// 100 per second give 2500 ms.
qint64 cpuMs(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const long tick = sysconf(_SC_CLK_TCK);
    return (fields.value(11).toLongLong() + fields.value(12).toLongLong()) * 1000 / tick;
}

// The paired peer: a QR pairing played by hand, then sealed lines on a raw socket. Against the
// fake stack it scans the stack's code (it connects); against the real program it shows one
// (it listens, and the program is told to pair through its control socket).
class PairedPeer {
public:
    // Fake-stack path: connects, sends a plain HELLO in pair mode, then waits for the stack's
    // sealed PAIR_ACCEPT, which read() turns into m_paired.
    bool open(const QString &sessionId, const QString &key)
    {
        m_key = key;
        m_owned = std::make_unique<QTcpSocket>();
        m_socket = m_owned.get();
        // Binding first fixes the source address to kPairedAddress.
        m_socket->bind(QHostAddress(kPairedAddress));
        m_socket->connectToHost(kServerAddress, kPort);
        if (!runUntil([&] { return m_socket->state() == QAbstractSocket::ConnectedState; }, 5s))
            return false;
        // Connected before HELLO is written, so the answer cannot arrive unread.
        QObject::connect(m_socket, &QTcpSocket::readyRead, [this] { read(); });
        bj::object hello{{"type", "HELLO"}, {"deviceId", "load-peer"}, {"deviceName", "Load peer"},
                         {"platform", "linux"}, {"mode", "pair"}, {"sessionId", json::str(sessionId)}};
        m_socket->write(json::serialize(hello) + '\n');
        if (!runUntil([&] { return m_paired; }, 5s))
            return false;
        // Heartbeats start only once paired, so each one is sealed with the session key.
        startBeating();
        return true;
    }

    // Shows a QR code to the real program (`orvanta pair --qr`) and answers its HELLO.
    bool showCode(const Target &target)
    {
        // read() accepts a HELLO only with this session id, and everything after it is sealed with
        // this key.
        m_key = m_crypto.generateSessionKey();
        m_sessionId = QStringLiteral("10ad7e57");
        QTcpServer server;
        // Port 0 lets the system choose; the QR payload carries the port chosen.
        if (!server.listen(QHostAddress(kPairedAddress), 0))
            return false;
        QrPayload payload;
        payload.deviceId = QStringLiteral("load-peer");
        payload.deviceName = QStringLiteral("Load peer");
        payload.platform = QStringLiteral("linux");
        payload.ip = kPairedAddress;
        payload.port = server.serverPort();
        payload.sessionId = m_sessionId;
        payload.sessionKey = m_key;
        payload.appVersion = QStringLiteral("1.0.0");
        QProcess pair;
        pair.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        pair.start(target.program, {QStringLiteral("pair"), QStringLiteral("--qr"), QString::fromUtf8(payload.encode()),
                                    QStringLiteral("--data-dir"), target.dataDir});
        // Stops waiting when the program connects or the pair command exits; an exit without a
        // connection fails.
        if (!runUntil([&] { return server.hasPendingConnections() || pair.state() == QProcess::NotRunning; }, 20s)
            || !server.hasPendingConnections()) {
            // Reaps the pair command before giving up.
            pair.waitForFinished(5000);
            return false;
        }
        // A QTcpServer parents the sockets it hands out, so this one is detached and owned here
        // before the local server is destroyed at return.
        m_owned.reset(server.nextPendingConnection());
        m_owned->setParent(nullptr);
        m_socket = m_owned.get();
        QObject::connect(m_socket, &QTcpSocket::readyRead, [this] { read(); });
        // Bytes that came before readyRead was connected raise no new signal, so they are read
        // now.
        read();
        // Fails if the socket drops before the HELLO exchange completes.
        if (!runUntil([&] { return m_paired || m_socket->state() != QAbstractSocket::ConnectedState; }, 10s) || !m_paired)
            return false;
        // Pairing also needs the pair command to finish with status 0.
        if (!runUntil([&] { return pair.state() == QProcess::NotRunning; }, 20s) || pair.exitCode() != 0)
            return false;
        startBeating();
        return true;
    }

    // Alive while connected and the oldest unanswered heartbeat is under 2 s old; before the first
    // beat only the socket state counts.
    bool alive() const
    {
        return m_socket->state() == QAbstractSocket::ConnectedState
            && (m_sentAt.empty() || m_clock.elapsed() - m_sentAt.front() < 2000);
    }
    // The longest and the median round trip since the last call, counting a heartbeat still
    // unanswered as answered now.
    std::pair<qint64, qint64> takeRoundTrips()
    {
        // m_trips is cleared after the move, so the next period starts empty.
        std::vector<qint64> trips = std::move(m_trips);
        m_trips.clear();
        for (const qint64 sent : m_sentAt)
            trips.push_back(m_clock.elapsed() - sent);
        if (trips.empty())
            return {0, 0};
        // Trips 30, 120 and 40 give 120 and, at index 1 of the sorted list, 40; with an even count
        // the upper middle one is taken.
        std::sort(trips.begin(), trips.end());
        return {trips.back(), trips[trips.size() / 2]};
    }
    void sendSealed(const bj::object &message) { m_socket->write(sealed(json::serialize(message))); }
    // Wraps the encrypted text as one {"enc":...} line, the only form read() accepts after
    // pairing.
    QByteArray sealed(const QByteArray &json) const
    {
        return "{\"enc\":\"" + m_crypto.encryptString(QString::fromUtf8(json), m_key).toLatin1() + "\"}\n";
    }
    // Raw bytes, not sealed, for lines built beforehand such as the max-lines row's.
    void write(const QByteArray &bytes) { m_socket->write(bytes); }
    // Bytes queued but not yet handed to the system; pace in probe reads it.
    qint64 bytesToWrite() const { return m_socket->bytesToWrite(); }

private:
    void startBeating()
    {
        QObject::connect(&m_ticker, &QTimer::timeout, [this] { beat(); });
        m_ticker.start(500);
    }
    void beat()
    {
        // Started at the first beat, so all send times and trips are on one clock.
        if (!m_clock.isValid())
            m_clock.start();
        // Recorded before the send, so the round trip includes queueing on this side.
        m_sentAt.push_back(m_clock.elapsed());
        sendSealed(bj::object{{"type", "HEARTBEAT"}, {"payload", bj::object{}}});
    }
    void read()
    {
        m_pending += m_socket->readAll();
        qsizetype feed;
        while ((feed = m_pending.indexOf('\n')) >= 0) {
            const QByteArray line = m_pending.left(feed);
            m_pending.remove(0, feed + 1);
            const auto outer = json::parseObject(line);
            // A plain HELLO before pairing is the program answering our QR code; the reply is
            // sealed with the code's key.
            if (outer && !m_paired && json::text(*outer, "type") == QStringLiteral("HELLO")) {
                // The program scanned our code: the code's key seals everything from here on.
                if (json::text(*outer, "sessionId") != m_sessionId)
                    continue;
                sendSealed(bj::object{{"type", "PAIR_ACCEPT"},
                                      {"payload", bj::object{{"deviceId", "load-peer"}, {"deviceName", "Load peer"},
                                                             {"platform", "linux"}}}});
                m_paired = true;
                continue;
            }
            // Every other line must be sealed; anything without an enc field is ignored.
            const auto enc = outer ? json::text(*outer, "enc") : std::nullopt;
            if (!enc)
                continue;
            QString type;
            try {
                const auto message = json::parseObject(m_crypto.decryptString(*enc, m_key).toUtf8());
                type = message ? json::text(*message, "type").value_or(QString()) : QString();
            } catch (const std::exception &) {
                continue;
            }
            if (type == QLatin1String("PAIR_ACCEPT")) {
                m_paired = true;
            } else if (type == QLatin1String("HEARTBEAT_ACK") && !m_sentAt.empty()) {
                m_trips.push_back(m_clock.elapsed() - m_sentAt.front());
                m_sentAt.pop_front();
            } else if (type == QLatin1String("HEARTBEAT")) {
                sendSealed(bj::object{{"type", "HEARTBEAT_ACK"}, {"payload", bj::object{}}});
            }
        }
    }

    CryptoService m_crypto;
    QString m_key;
    QString m_sessionId;
    // m_owned owns the socket; m_socket points at it for every call above.
    std::unique_ptr<QTcpSocket> m_owned;
    QTcpSocket *m_socket = nullptr;
    // Received text up to its next newline.
    QByteArray m_pending;
    bool m_paired = false;
    QTimer m_ticker;
    QElapsedTimer m_clock;
    // Send times, in ms on m_clock, of heartbeats not yet answered, oldest first.
    std::deque<qint64> m_sentAt;
    // Round trips completed since the last takeRoundTrips.
    std::vector<qint64> m_trips;
};

// Multicast DNS from another host's point of view: announcements of new service instances and
// random packets, sent from the mDNS port to the group on the namespace's loopback.
class MdnsFlood {
public:
    bool open()
    {
        // Shared and reused, so this socket can hold port 5353 beside any other mDNS socket in the
        // namespace.
        if (!m_socket.bind(QHostAddress(kFloodAddress), kMdnsPort,
                           QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint))
            return false;
        const qintptr fd = m_socket.socketDescriptor();
        // Multicast leaves through the flood address, with TTL 255 and loopback on, so listeners
        // on this host receive the packets.
        return socket_options::setMulticastInterface(fd, QHostAddress(kFloodAddress))
            && socket_options::setMulticastTtl(fd, 255) && socket_options::setMulticastLoop(fd, true);
    }
    // One instance of the service type as a responder announces it: PTR, SRV, TXT and A.
    void announceNew()
    {
        // A fresh id each call makes every announcement a new instance.
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const dns::Name service = dns::nameFromText(QStringLiteral("_orvanta._udp.local"));
        const dns::Name instance = dns::Name{id.toUtf8()} + service;
        // The counter gives each instance its own host name: flood-1, flood-2 and so on.
        const dns::Name host{"flood-" + QByteArray::number(++m_count), "local"};
        dns::Message m;
        // Sent as an authoritative response, as a responder's announcement is.
        m.flags = dns::kFlagResponse | dns::kFlagAuthoritative;
        m.answers = {dns::Record::ptr(service, instance, 4500),
                     dns::Record::srv(instance, host, wire::kLinkPort, 120, true),
                     dns::Record::txt(instance, {"id=" + id.toUtf8(), "nm=svc", "pl=linux", "v=1.0.0"}, 4500, true),
                     dns::Record::a(host, QHostAddress(quint32(0x7F4D0300 | (1 + m_count % 250))), 120, true)};
        send(m.encode());
    }
    void sendRandom()
    {
        // The same shape as the fake stack's junk: 12 to 1499 random bytes.
        QByteArray packet(int(QRandomGenerator::global()->bounded(12, 1500)), Qt::Uninitialized);
        for (char &c : packet)
            c = char(QRandomGenerator::global()->generate());
        packet[2] = char(0x84); // a response header, so that the parser reads on
        send(packet);
    }

private:
    void send(const QByteArray &packet) { m_socket.writeDatagram(packet, kMdnsGroup, kMdnsPort); }

    QUdpSocket m_socket;
    int m_count = 0;
};

// Runs the program's control command (`orvanta <args> --data-dir DIR`); its exit status and output.
std::pair<int, QByteArray> control(const Target &target, QStringList args, std::chrono::milliseconds limit = 20s)
{
    // Standard error goes through to this process; standard output is returned.
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(target.program, args << QStringLiteral("--data-dir") << target.dataDir);
    // On timeout the command is killed and reported as status -1 with no output; a crash also
    // gives -1.
    if (!runUntil([&] { return p.state() == QProcess::NotRunning; }, limit)) {
        p.kill();
        p.waitForFinished(2000);
        return {-1, {}};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput()};
}

// Unauthenticated connections from 127.77.1.x, spread over source addresses.
class Crowd {
public:
    // Aborts every socket still held.
    ~Crowd() { drop(); }
    QTcpSocket *connectOne()
    {
        auto socket = std::make_unique<QTcpSocket>();
        // Source addresses cycle through .1 to .250: the 251st socket, with 250 already held,
        // binds .1 again.
        socket->bind(QHostAddress(QStringLiteral("127.77.1.%1").arg(1 + m_sockets.size() % 250)));
        // Connects in the background; connectOne never waits, so callers either check connected()
        // or simply hold the sockets.
        socket->connectToHost(kServerAddress, kPort);
        m_sockets.push_back(std::move(socket));
        return m_sockets.back().get();
    }
    int connected() const
    {
        int n = 0;
        for (const auto &s : m_sockets)
            n += s->state() == QAbstractSocket::ConnectedState;
        return n;
    }
    void drop()
    {
        // abort closes at once, dropping anything unwritten.
        for (auto &s : m_sockets)
            s->abort();
        m_sockets.clear();
    }
    std::vector<std::unique_ptr<QTcpSocket>> &sockets() { return m_sockets; }

private:
    std::vector<std::unique_ptr<QTcpSocket>> m_sockets;
};

// Runs `tick` every 10 ms for `span`, so that loads with a rate spread evenly.
void everyTick(std::chrono::milliseconds span, const std::function<void()> &tick)
{
    // The timer is local, so it stops when runFor returns after span.
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, tick);
    timer.start(10);
    runFor(span);
}

QByteArray discover(const QString &id, const QString &name)
{
    // A plain DISCOVER datagram body; the name goes in as given, however long.
    bj::object o{{"type", "DISCOVER"}, {"deviceId", json::str(id)}, {"deviceName", json::str(name)},
                 {"platform", "linux"}, {"version", "1.0.0"}};
    return json::serialize(o);
}

// A fresh transferId each call; file(i) builds each entry of files.
bj::object request(int files, const std::function<bj::object(int)> &file)
{
    bj::array list;
    for (int i = 0; i < files; ++i)
        list.push_back(file(i));
    return bj::object{{"type", "FILE_TRANSFER_REQUEST"},
                      {"payload", bj::object{{"transferId", json::str(QUuid::createUuid().toString(QUuid::WithoutBraces))},
                                             {"files", std::move(list)}}}};
}

// The fileId is the index in decimal; name and size default to a one-byte a.txt.
bj::object oneFile(int i, const std::string &name = "a.txt", qint64 size = 1)
{
    return bj::object{{"fileId", std::to_string(i)}, {"fileName", name}, {"fileSize", size}};
}

int probe(const Target &target, int commandFd, int replyFd, double scale, const QStringList &only, int settle)
{
    const pid_t child = target.pid;
    // Counts never fall below 1: scale 0.1 turns 500 connections into 50.
    const auto scaled = [scale](double n) { return qMax<qint64>(1, qint64(n * scale)); };
    // Durations never fall below 200 ms: scale 0.005 makes 20 s into 100 ms, raised to 200.
    const auto seconds = [scale](double s) { return std::chrono::milliseconds(qMax<qint64>(200, qint64(s * scale * 1000))); };
    // Only the fake-stack paths use it; real stacks pass -1 for both descriptors.
    const auto command = [commandFd](const QByteArray &line) {
        const QByteArray out = line + '\n';
        [[maybe_unused]] const auto written = ::write(commandFd, out.constData(), size_t(out.size()));
    };
    QByteArray replies;
    // Blocking: reads the reply pipe until a line starting with start, dropping others; the 60 s
    // limit is checked only between reads, end of file gives an empty result, and the event loop
    // does not run meanwhile.
    const auto awaitReply = [&](const QByteArray &start) -> QByteArray {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 60000) {
            const qsizetype feed = replies.indexOf('\n');
            if (feed >= 0) {
                const QByteArray line = replies.left(feed);
                replies.remove(0, feed + 1);
                if (line.startsWith(start))
                    return line;
                continue;
            }
            char buffer[512];
            const ssize_t got = ::read(replyFd, buffer, sizeof buffer);
            if (got <= 0)
                return {};
            replies.append(buffer, qsizetype(got));
        }
        return {};
    };
    PairedPeer paired;
    // The real program is polled with status for up to 60 s, stopping early if it exits.
    if (target.real()) {
        // The program is up once its control socket answers.
        const bool up = runUntil([&] { return control(target, {QStringLiteral("status")}).first == 0
                                              || ::waitpid(child, nullptr, WNOHANG) != 0; }, 60s);
        if (!up || ::waitpid(child, nullptr, WNOHANG) != 0) {
            std::fprintf(stderr, "the program under test did not start\n");
            return 1;
        }
        if (!paired.showCode(target)) {
            std::fprintf(stderr, "pairing with the program under test failed\n");
            return 1;
        }
    } else {
        if (awaitReply("READY").isEmpty()) {
            std::fprintf(stderr, "the process under test did not start\n");
            return 1;
        }
        // The child answers "PAIR id key"; anything but three words fails.
        command("pair");
        const QList<QByteArray> pairing = awaitReply("PAIR").split(' ');
        if (pairing.size() != 3 || !paired.open(QString::fromLatin1(pairing[1]), QString::fromLatin1(pairing[2]))) {
            std::fprintf(stderr, "pairing with the process under test failed\n");
            return 1;
        }
    }
    // Only the real stacks need the flood socket; the fake stack plays its mDNS loads inside
    // itself.
    MdnsFlood mdns;
    if (target.real() && !mdns.open()) {
        std::fprintf(stderr, "the mDNS flood socket cannot be opened (multicast on lo?)\n");
        return 1;
    }
    // Two quiet seconds before the idle baseline that every row's goals are measured against.
    runFor(2s);
    const qint64 idle = rssKiB(child);
    const char *stackName = target.stack == Stack::Windowed ? "the windowed program (offscreen)"
        : target.stack == Stack::Headless                    ? "the headless program"
                                                             : "the composition root with fake adapters";
    std::printf("process under test: %s\nidle RSS %lld KiB (scale %.2f)\n", stackName, qlonglong(idle), scale);
    std::printf("%-12s %10s %-14s %9s %9s %9s %6s %6s %7s %7s %s\n", "row", "sent", "unit", "rss0 KiB", "peak KiB",
                "after KiB", "cpu%", "after%", "hb max", "hb med", "survived");

    // Samples every 50 ms while the event loop runs, raising the current row's peak.
    QTimer sampler;
    Figures f;
    QObject::connect(&sampler, &QTimer::timeout, [&] { f.rssPeak = qMax(f.rssPeak, rssKiB(child)); });
    sampler.start(50);
    bool allGood = true;

    // With --rows given, rows not named are skipped entirely.
    const auto row = [&](const char *name, const std::function<void(Figures &)> &load) {
        if (!only.isEmpty() && !only.contains(QLatin1String(name)))
            return;
        // The peak starts at the row's starting RSS.
        f = Figures{};
        f.rssBefore = f.rssPeak = rssKiB(child);
        const qint64 cpu0 = cpuMs(child);
        QElapsedTimer wall;
        wall.start();
        // Round trips from before the row are discarded.
        paired.takeRoundTrips();
        load(f);
        const qint64 cpuLoad = cpuMs(child) - cpu0;
        // restart() returns the load time and restarts the clock for the settle period; at least 1
        // ms keeps the division defined.
        const qint64 loadMs = qMax<qint64>(1, wall.restart());
        runFor(std::chrono::seconds(settle));
        f.rssAfter = rssKiB(child);
        // 3000 ms of CPU over a 20000 ms load gives 15 percent of one core.
        f.cpuLoadPercent = cpuLoad * 100 / loadMs;
        // CPU after the load, over the settle time alone.
        f.cpuAfterPercent = (cpuMs(child) - cpu0 - cpuLoad) * 100 / qMax<qint64>(1, wall.elapsed());
        std::tie(f.heartbeatMax, f.heartbeatMedian) = paired.takeRoundTrips();
        // 0 while the child still runs; this also reaps it if it has exited.
        const bool childAlive = ::waitpid(child, nullptr, WNOHANG) == 0;
        const bool survived = childAlive && paired.alive();
        // Goals: peak at most 64 MiB and settled RSS at most 16 MiB over idle, and no heartbeat
        // round trip over 1 s.
        const bool withinGoals = survived && f.rssPeak <= idle + 64 * 1024 && f.rssAfter <= idle + 16 * 1024
            && f.heartbeatMax <= 1000;
        allGood = allGood && withinGoals;
        std::printf("%-12s %10lld %-14s %9lld %9lld %9lld %6lld %6lld %7lld %7lld %s%s\n", name, qlonglong(f.sent),
                    qPrintable(f.unit), qlonglong(f.rssBefore), qlonglong(f.rssPeak), qlonglong(f.rssAfter),
                    qlonglong(f.cpuLoadPercent), qlonglong(f.cpuAfterPercent), qlonglong(f.heartbeatMax),
                    qlonglong(f.heartbeatMedian), survived ? "yes" : "NO", withinGoals ? "" : " (over a goal)");
        // Flushed per row so progress shows even when output goes to a pipe.
        std::fflush(stdout);
    };

    // 500 connections that never send a byte, held for 20 s.
    row("idle", [&](Figures &f) {
        Crowd crowd;
        for (qint64 i = 0; i < scaled(500); ++i)
            crowd.connectOne();
        f.sent = qint64(crowd.sockets().size());
        f.unit = QStringLiteral("connections");
        runFor(seconds(20));
    });
    // Each 10 ms tick aborts every connected socket, clears the list once it holds over 200, and
    // opens one more.
    row("churn", [&](Figures &f) {
        Crowd crowd;
        f.unit = QStringLiteral("connect/close");
        everyTick(seconds(20), [&] {
            for (auto &s : crowd.sockets())
                if (s->state() == QAbstractSocket::ConnectedState)
                    s->abort();
            if (crowd.sockets().size() > 200)
                crowd.drop();
            crowd.connectOne(); // 100 per second
            ++f.sent;
        });
    });
    row("datagrams", [&](Figures &f) {
        QUdpSocket udp;
        udp.bind(QHostAddress(QStringLiteral("127.77.2.1")), 0);
        f.unit = QStringLiteral("datagrams");
        // As many random mDNS packets: through the real program's mDNS sockets, or the fake
        // stack's packet parser.
        if (!target.real())
            command("dnsjunk " + QByteArray::number(scaled(100000)));
        // Junk datagrams of 1 to 1399 bytes to the program's port; with real stacks each goes with
        // one random mDNS packet, hence the doubling below.
        everyTick(seconds(10), [&] {
            for (int i = 0; i < 100; ++i) { // 10,000 per second
                QByteArray junk(int(QRandomGenerator::global()->bounded(1, 1400)), 'j');
                junk[0] = char(QRandomGenerator::global()->generate());
                udp.writeDatagram(junk, QHostAddress(kServerAddress), kPort);
                ++f.sent;
                if (target.real())
                    mdns.sendRandom();
            }
        });
        if (target.real())
            f.sent *= 2;
        else {
            // Blocks until the fake stack has parsed all its packets.
            awaitReply("DNS");
            f.sent += scaled(100000);
        }
    });
    // 300 connections, each opening a PIN pairing with a key pair of its own, then left waiting
    // for 15 s.
    row("pin", [&](Figures &f) {
        Crowd crowd;
        CryptoService crypto;
        f.unit = QStringLiteral("PIN requests");
        for (qint64 i = 0; i < scaled(300); ++i) {
            QTcpSocket *s = crowd.connectOne();
            const KeyPair own = crypto.generateEphemeralKeyPair();
            bj::object hello{{"type", "HELLO"}, {"deviceId", std::to_string(i)}, {"deviceName", "pin"},
                             {"platform", "linux"}, {"mode", "pair-pin"},
                             {"publicKey", json::str(crypto.publicKeyBase64(own))}};
            s->write(json::serialize(hello) + '\n');
            ++f.sent;
        }
        runFor(seconds(15));
    });
    // 200 connections each send 4 MiB with no newline, in blocks of the unit repeated to fit 64
    // KiB: a 3-byte unit repeats 21845 times into 65535 bytes, and 64 such writes send 4194240
    // bytes.
    const auto flood = [&](const char *name, const QByteArray &unitBytes) {
        row(name, [&](Figures &f) {
            Crowd crowd;
            const QByteArray block = unitBytes.repeated(64 * 1024 / unitBytes.size());
            f.unit = QStringLiteral("conns x 4 MiB");
            for (qint64 i = 0; i < scaled(200); ++i) {
                QTcpSocket *s = crowd.connectOne();
                for (int b = 0; b < 4 * 1024 * 1024 / block.size(); ++b)
                    s->write(block);
                ++f.sent;
            }
            runFor(seconds(10));
        });
    };
    // ASCII, a three-byte unit, and 0xFF, a byte that never occurs in UTF-8.
    flood("no-feed", "a");
    flood("no-feed-wide", "\xE3\x81\x82");
    flood("no-feed-ff", "\xFF");
    row("json-keys", [&](Figures &f) {
        Crowd crowd;
        QByteArray line = "{";
        // Keys k0, k1 and on are added until the line reaches 3900 KiB; the last comma becomes the
        // closing brace.
        for (int k = 0; line.size() < 3900 * 1024; ++k)
            line += "\"k" + QByteArray::number(k) + "\":0,";
        line.back() = '}';
        line += '\n';
        f.unit = QStringLiteral("conns x 3.9 MiB");
        for (qint64 i = 0; i < scaled(200); ++i) {
            // The same complete line on each of 200 connections.
            crowd.connectOne()->write(line);
            ++f.sent;
        }
        runFor(seconds(10));
    });
    row("new-ids", [&](Figures &f) {
        QUdpSocket udp;
        udp.bind(QHostAddress(QStringLiteral("127.77.2.2")), 0);
        f.unit = QStringLiteral("DISCOVER");
        // Ten DISCOVERs a tick, each with a new device id.
        everyTick(seconds(20), [&] {
            for (int i = 0; i < 10; ++i) { // 1,000 per second
                udp.writeDatagram(discover(QUuid::createUuid().toString(QUuid::WithoutBraces), QStringLiteral("x")),
                                  QHostAddress(kServerAddress), kPort);
                ++f.sent;
            }
        });
    });
    row("long-names", [&](Figures &f) {
        QUdpSocket udp;
        udp.bind(QHostAddress(QStringLiteral("127.77.2.3")), 0);
        // At 60000 bytes the name still fits in one UDP datagram.
        const QString name(60000, QLatin1Char('n'));
        f.unit = QStringLiteral("DISCOVER 60KB");
        int tick = 0;
        everyTick(seconds(20), [&] {
            if (++tick % 2) // 200 per second
                return;
            for (int i = 0; i < 4; ++i) {
                udp.writeDatagram(discover(QUuid::createUuid().toString(QUuid::WithoutBraces), name),
                                  QHostAddress(kServerAddress), kPort);
                ++f.sent;
            }
        });
    });
    // The fake stack announces the services itself at 500 a second; the wait is their play time
    // plus 500 ms, 20.5 s for 10000.
    row("mdns", [&](Figures &f) {
        f.unit = QStringLiteral("services");
        if (!target.real()) {
            f.sent = scaled(10000);
            command("mdns " + QByteArray::number(f.sent) + " 500");
            runFor(std::chrono::milliseconds(f.sent * 1000 / 500 + 500));
            return;
        }
        const qint64 total = scaled(10000);
        // Real stacks: five announcements per 10 ms tick until total is sent.
        everyTick(std::chrono::milliseconds(total * 1000 / 500), [&] {
            for (int i = 0; i < 5 && f.sent < total; ++i) { // 500 per second
                mdns.announceNew();
                ++f.sent;
            }
        });
        // How many the program lists now, as its status tells: the flood did reach it.
        const QJsonObject status = QJsonDocument::fromJson(control(target, {QStringLiteral("status"), QStringLiteral("--json")}).second).object();
        // -1 when status has no nearby value.
        f.unit = QStringLiteral("svc, %1 listed").arg(status.value(QStringLiteral("nearby")).toInt(-1));
    });
    // Waits, up to 30 s, until under 1 MiB is queued on the paired socket that the heartbeats
    // share.
    const auto pace = [&] {
        runUntil([&] { return paired.bytesToWrite() < 1024 * 1024; }, 30s);
    };
    row("requests", [&](Figures &f) {
        f.unit = QStringLiteral("requests");
        // Paced every 50 requests, starting with the first.
        for (qint64 i = 0; i < scaled(1000); ++i) {
            paired.sendSealed(request(1, [](int n) { return oneFile(n); }));
            ++f.sent;
            if (i % 50 == 0)
                pace();
        }
        runFor(seconds(5));
    });
    row("many-files", [&](Figures &f) {
        f.unit = QStringLiteral("files, 1 req");
        // Not scaled: one request listing 40000 one-byte files.
        f.sent = 40000;
        paired.sendSealed(request(int(f.sent), [](int n) { return oneFile(n, "f"); }));
        runFor(seconds(5));
    });
    row("names", [&](Figures &f) {
        f.unit = QStringLiteral("requests");
        // Control bytes with a terminal escape, a name opening with a three-byte sequence, and CON
        // and NUL.txt, names reserved on Windows.
        const std::string names[] = {"ctl\x01\x07\x1b[31mred.txt", "\xE2\x80\xAEgnp.exe", "CON", "NUL.txt"};
        for (const std::string &name : names)
            paired.sendSealed(request(1, [&](int n) { return oneFile(n, name); }));
        // The fifth request gives a negative file size.
        paired.sendSealed(request(1, [](int n) { return oneFile(n, "minus.txt", -1); }));
        f.sent = 5;
        runFor(seconds(2));
    });
    row("descriptors", [&](Figures &f) {
        Crowd crowd;
        f.unit = QStringLiteral("idle conns");
        // 1024 + 76 = 1100 idle connections, more than the child's descriptor limit.
        for (qint64 i = 0; i < qint64(kChildDescriptors) + 76; ++i)
            crowd.connectOne();
        f.sent = qint64(crowd.sockets().size());
        runFor(seconds(10));
    });
    row("max-lines", [&](Figures &f) {
        // Sealed lines of exactly the line limit: 8 + Base64(28 + text) + 2 bytes.
        const qsizetype base64 = (wire::kMaxLineBytes - 10) / 4 * 4;
        const qsizetype text = base64 / 4 * 3 - wire::kSealOverhead;
        const QByteArray head = R"({"type":"PING","payload":{"pad":")";
        // The JSON is padded to exactly text bytes: head, the p's and the three closing bytes. A
        // limit of 110 would give base64 100 and text 75 minus the seal overhead.
        const QByteArray json = head + QByteArray(text - head.size() - 3, 'p') + "\"}}";
        const QByteArray line = paired.sealed(json);
        // The unit shows the line's length without its newline.
        f.unit = QStringLiteral("lines of ") + QString::number(line.size() - 1);
        for (int i = 0; i < 5; ++i) {
            paired.write(line);
            ++f.sent;
        }
        runFor(seconds(5));
    });

    row("clipboard", [&](Figures &f) {
        // A peer that fills the history: 30 texts of 2.9 MB (each line just under the link's
        // limit), then 5,000 short ones. The history keeps every entry; memory must not.
        f.unit = QStringLiteral("texts");
        const auto sync = [&](const QString &text) {
            paired.sendSealed(bj::object{{"type", "CLIPBOARD_SYNC"},
                                         {"payload", bj::object{{"contentType", "text"}, {"content", json::str(text)}}}});
            ++f.sent;
        };
        QString large(2'900'000, QLatin1Char('x'));
        for (int i = 0; i < scaled(30); ++i) {
            // Each large text starts with its own number, so no two are equal.
            const QString mark = QStringLiteral("large %1 ").arg(i);
            large.replace(0, mark.size(), mark);
            sync(large);
            pace();
            runUntil([&] { return paired.bytesToWrite() == 0; }, 30s);
            runFor(std::chrono::milliseconds(300)); // opened, written to the clipboard and stored
        }
        for (int i = 0; i < scaled(5000); ++i) {
            sync(QStringLiteral("short text %1 from the load peer").arg(i));
            // Paced every 100 short texts.
            if (i % 100 == 0)
                pace();
        }
        runUntil([&] { return paired.bytesToWrite() == 0; }, 30s);
        runFor(seconds(10));
        // Asks the program for its newest history entry.
        const QJsonObject newest = QJsonDocument::fromJson(
            control(target, {QStringLiteral("clipboard"), QStringLiteral("history"), QStringLiteral("--limit"),
                             QStringLiteral("1"), QStringLiteral("--json")}).second).object();
        const QString content = newest.value(QStringLiteral("items")).toArray().first().toObject()
                                    .value(QStringLiteral("content")).toString();
        // The third space-separated word of the newest text: "short text 4999 from the load peer"
        // gives 4999, the last short text at scale 1.
        f.unit = QStringLiteral("texts, last %1").arg(content.section(QLatin1Char(' '), 2, 2));
        // Memory still held after the row, over idle, in MiB.
        std::printf("RESULT clipboard_history_rss_over_idle_mib=%lld\n", qlonglong((rssKiB(child) - idle) / 1024));
    });

    // The real program is stopped with SIGTERM, the fake child with its quit command.
    if (target.real()) {
        // What the program made of the floods, as its own status tells.
        std::printf("status after the rows: %s\n", control(target, {QStringLiteral("status")}).second.trimmed().replace('\n', "; ").constData());
        ::kill(child, SIGTERM);
    } else {
        command("quit");
    }
    int status = 0;
    // Waits up to 20 s and reaps the child.
    runUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 20s);
    // 1 only when every row that ran met its goals; the exit status is then 0, otherwise 2.
    std::printf("RESULT load_goals=%d rows\n", allGood ? 1 : 0);
    return allGood ? 0 : 2;
}

} // namespace

// True inside a network namespace that has no interface but loopback (the real program's
// discovery and the floods must not reach any network).
bool onlyLoopback()
{
    QFile dev(QStringLiteral("/proc/self/net/dev"));
    // An unreadable file counts as not loopback-only.
    if (!dev.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = dev.readAll().split('\n');
    // The first two lines are headers; each other line starts with an interface name before its
    // colon.
    for (qsizetype i = 2; i < lines.size(); ++i) {
        const QByteArray name = lines[i].split(':').first().trimmed();
        if (!name.isEmpty() && name != "lo")
            return false;
    }
    return true;
}

// Starts the real program on the loopback address of the fake stack, with mDNS on, in a data
// folder of its own; its standard output goes to this process's standard error (the log).
pid_t startProgram(Target &target, const QString &work)
{
    const QString home = work + QStringLiteral("/home");
    const QString runtime = work + QStringLiteral("/run");
    target.dataDir = work + QStringLiteral("/data");
    for (const QString &dir : {home, runtime, target.dataDir})
        QDir().mkpath(dir);
    // The runtime folder is readable, writable and searchable by its owner only.
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Set in this process so the program, which inherits the environment through execv, uses the
    // temporary home and runtime folders.
    qputenv("HOME", home.toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    qputenv("XDG_DOWNLOAD_DIR", (home + QStringLiteral("/Downloads")).toLocal8Bit());
    if (target.stack == Stack::Windowed) {
        // The window opens at the home screen: the onboarding has been seen.
        KeychainSecretStore secrets(QStringLiteral("Orvanta"));
        LocalDbServiceOptions options;
        options.dataFolder = target.dataDir;
        options.secretStore = &secrets;
        // init runs before setSetting, and both finish before the program starts, so it finds the
        // setting.
        LocalDbService db(options);
        runTask(db.init());
        runTask(db.setSetting(settings::kOnboardingSeen, true));
    }
    const QString address = kServerAddress;
    const QString port = QString::number(kPort);
    // The program path is argv[0]; kServerAddress also serves as the listen address and, as a /24,
    // the interface list.
    QStringList args{target.program, QStringLiteral("--data-dir"), target.dataDir,
                     QStringLiteral("--listen-address"), address, QStringLiteral("--interfaces"),
                     address + QStringLiteral("/24"), QStringLiteral("--port"), port, QStringLiteral("--peer-port"), port,
                     QStringLiteral("--discovery-port"), port};
    // Inserted right after the program path.
    if (target.stack == Stack::Headless)
        args.insert(1, QStringLiteral("--headless"));
    // storage owns the strings and argv points into it; both are built before fork, so the child
    // only passes them to execv.
    std::vector<std::string> storage;
    for (const QString &a : args)
        storage.push_back(a.toStdString());
    std::vector<char *> argv;
    for (std::string &a : storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // Flushes every stdio stream so buffered output is not written twice, once by each process.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only calls that are safe between fork and exec.
        const rlimit limit{kChildDescriptors, kChildDescriptors};
        ::setrlimit(RLIMIT_NOFILE, &limit);
        // Standard input reads from /dev/null and standard output is a copy of standard error; if
        // execv fails the child exits with 127.
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::dup2(2, 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // -1 when fork failed.
    return pid;
}

int main(int argc, char **argv)
{
    double scale = 1.0;
    int settle = 3;
    QStringList only;
    Target target;
#ifdef ORVANTA_APP_PATH
    target.program = QStringLiteral(ORVANTA_APP_PATH);
#endif
    // Options come in key and value pairs; a trailing lone argument is ignored, and any other key,
    // or a --stack value other than the three, exits with status 2.
    for (int i = 1; i + 1 < argc; i += 2) {
        const QByteArray key = argv[i];
        const QByteArray value = argv[i + 1];
        if (key == "--scale")
            scale = value.toDouble();
        else if (key == "--settle")
            settle = value.toInt();
        else if (key == "--rows")
            only = QString::fromLocal8Bit(value).split(QLatin1Char(','));
        else if (key == "--program")
            target.program = QString::fromLocal8Bit(value);
        else if (key == "--stack" && (value == "fake" || value == "headless" || value == "windowed"))
            target.stack = value == "fake" ? Stack::Fake : value == "headless" ? Stack::Headless : Stack::Windowed;
        else {
            std::fprintf(stderr, "unknown option %s %s\n", key.constData(), value.constData());
            return 2;
        }
    }
    ::signal(SIGPIPE, SIG_IGN);
    if (target.real()) {
        if (!onlyLoopback()) {
            std::fprintf(stderr, "refusing to run the program outside a network namespace with loopback only\n");
            return 2;
        }
        if (target.program.isEmpty() || !QFile::exists(target.program)) {
            std::fprintf(stderr, "no program to run: give --program PATH\n");
            return 2;
        }
        // The prober's own soft descriptor limit is raised to the hard one, since rows such as
        // descriptors hold over a thousand sockets here.
        rlimit limit;
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        QCoreApplication app(argc, argv);
        // The data, home and runtime folders live here and are removed when work goes out of
        // scope.
        QTemporaryDir work;
        if (!work.isValid())
            return 1;
        target.pid = startProgram(target, work.path());
        if (target.pid < 0)
            return 1;
        // No pipes: the real program is driven through its control command.
        const int status = probe(target, -1, -1, scale, only, settle);
        // Still running after the rows: killed and reaped.
        if (::waitpid(target.pid, nullptr, WNOHANG) == 0) {
            ::kill(target.pid, SIGKILL);
            ::waitpid(target.pid, nullptr, 0);
        }
        return status;
    }
    // commands carries lines from prober to child, replies from child to prober.
    int commands[2];
    int replies[2];
    if (::pipe(commands) != 0 || ::pipe(replies) != 0)
        return 1;
    // Forked before any QCoreApplication exists, so each process creates its own.
    const pid_t child = ::fork();
    if (child == 0) {
        // The child's limit is set for both soft and hard; it keeps only the reading end of
        // commands and the writing end of replies.
        const rlimit limit{kChildDescriptors, kChildDescriptors};
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::close(commands[1]);
        ::close(replies[0]);
        QCoreApplication app(argc, argv);
        return serve(commands[0], replies[1]);
    }
    ::close(commands[0]);
    ::close(replies[1]);
    // Raised after the fork, so the child keeps its 1024.
    rlimit limit;
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    QCoreApplication app(argc, argv);
    target.pid = child;
    return probe(target, commands[1], replies[0], scale, only, settle);
}
