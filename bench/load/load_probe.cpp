// Load test: the application's service stack (the composition root with fake platform
// adapters) runs in a child process on a loopback address; this process probes it with every
// load of the hostile-peer table while a paired peer sends a HEARTBEAT every 0.5 s, and prints
// per row what was sent, the child's RSS before/peak/after, its CPU time, the heartbeat's
// longest round trip and whether the child and the paired link survived.
//
// Loopback only: run it through scripts/load-test, which starts it in a network namespace of
// its own. Options: --scale F multiplies every count and duration (default 1: a few minutes in
// all), --rows a,b,... runs only the named rows, --settle S seconds after each row (default 3).

#include "app/app_root.h"
#include "shared/models/pending_pairing.h"
#include "shared/platform/dns_message.h"
#include "shared/services/crypto_service.h"
#include "shared/services/json.h"
#include "shared/services/wire_protocol.h"
#include "support/app_stack.h"
#include "support/event_loop.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>
#include <QUuid>

#include <csignal>
#include <cstdio>
#include <deque>
#include <memory>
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
const QString kServerAddress = QStringLiteral("127.38.0.250");
const QString kPairedAddress = QStringLiteral("127.77.0.2");
constexpr quint16 kPort = kAppTestPort;
constexpr rlim_t kChildDescriptors = 1024;

// --------------------------------------------------------------------------------------------
// The process under test

int serve(int commandFd, int replyFd)
{
    // The composition root on its loopback address; the fake mDNS takes the announcements
    // that "mdns" plays in.
    AppStack stack(kStackNumber, [](AppRootOptions &o) { o.scanner.mdnsEnabled = true; });
    stack.start();
    AppRoot &root = *stack.root;
    FakeDnsSd &dnsSd = stack.dnsSd;

    const auto reply = [replyFd](const QByteArray &line) {
        const QByteArray out = line + '\n';
        [[maybe_unused]] const auto written = ::write(replyFd, out.constData(), size_t(out.size()));
    };
    QTimer mdnsTicker;
    int mdnsLeft = 0;
    int mdnsPerTick = 0;
    QObject::connect(&mdnsTicker, &QTimer::timeout, [&] {
        for (int i = 0; i < mdnsPerTick && mdnsLeft > 0; ++i, --mdnsLeft) {
            if (!dnsSd.browser)
                break;
            const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            const auto service = FakeDnsSd::service(id, {{QStringLiteral("id"), id}, {QStringLiteral("nm"), QStringLiteral("svc")},
                                                         {QStringLiteral("pl"), QStringLiteral("linux")}},
                                                    {QStringLiteral("127.77.3.1")});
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
            QByteArray packet(int(QRandomGenerator::global()->bounded(12, 1500)), Qt::Uninitialized);
            for (char &c : packet)
                c = char(QRandomGenerator::global()->generate());
            packet[2] = char(0x84); // a response header, so that the parser reads on
            dnsParsed += dns::Message::parse(packet).has_value();
        }
        if (dnsLeft <= 0) {
            dnsTicker.stop();
            reply("DNS " + QByteArray::number(dnsParsed));
        }
    });

    QByteArray pending;
    QSocketNotifier commands(commandFd, QSocketNotifier::Read);
    QObject::connect(&commands, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t got = ::read(commandFd, buffer, sizeof buffer);
        if (got <= 0) {
            QCoreApplication::exit(0);
            return;
        }
        pending.append(buffer, qsizetype(got));
        qsizetype feed;
        while ((feed = pending.indexOf('\n')) >= 0) {
            const QList<QByteArray> words = pending.left(feed).split(' ');
            pending.remove(0, feed + 1);
            if (words[0] == "pair") {
                const PendingPairing session{QStringLiteral("10ad7e57"), root.cryptoServiceProvider().generateSessionKey()};
                root.connectionServiceProvider().registerPending(session);
                reply("PAIR " + session.sessionId.toLatin1() + ' ' + session.sessionKey.toLatin1());
            } else if (words[0] == "mdns" && words.size() == 3) {
                mdnsLeft = words[1].toInt();
                mdnsPerTick = qMax(1, words[2].toInt() / 100);
                mdnsTicker.start(10);
            } else if (words[0] == "dnsjunk" && words.size() == 2) {
                dnsLeft = words[1].toInt();
                dnsParsed = 0;
                dnsTicker.start(10);
            } else if (words[0] == "quit") {
                QCoreApplication::exit(0);
            }
        }
    });
    reply("READY");
    return QCoreApplication::exec();
}

// --------------------------------------------------------------------------------------------
// The prober

struct Figures {
    qint64 rssBefore = 0, rssPeak = 0, rssAfter = 0; // KiB
    qint64 cpuMs = 0;
    qint64 heartbeatMax = 0; // ms
    qint64 sent = 0;
    QString unit;
};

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

// The paired peer: a QR pairing played by hand, then sealed lines on a raw socket.
class PairedPeer {
public:
    bool open(const QString &sessionId, const QString &key)
    {
        m_key = key;
        m_socket.bind(QHostAddress(kPairedAddress));
        m_socket.connectToHost(kServerAddress, kPort);
        if (!runUntil([&] { return m_socket.state() == QAbstractSocket::ConnectedState; }, 5s))
            return false;
        QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] { read(); });
        bj::object hello{{"type", "HELLO"}, {"deviceId", "load-peer"}, {"deviceName", "Load peer"},
                         {"platform", "linux"}, {"mode", "pair"}, {"sessionId", json::str(sessionId)}};
        m_socket.write(json::serialize(hello) + '\n');
        if (!runUntil([&] { return m_paired; }, 5s))
            return false;
        QObject::connect(&m_ticker, &QTimer::timeout, [this] { beat(); });
        m_ticker.start(500);
        return true;
    }

    bool alive() const
    {
        return m_socket.state() == QAbstractSocket::ConnectedState
            && (m_sentAt.empty() || m_clock.elapsed() - m_sentAt.front() < 2000);
    }
    // The longest round trip since the last call, counting a heartbeat still unanswered.
    qint64 takeMax()
    {
        qint64 m = m_max;
        if (!m_sentAt.empty())
            m = qMax(m, m_clock.elapsed() - m_sentAt.front());
        m_max = 0;
        return m;
    }
    void sendSealed(const bj::object &message) { m_socket.write(sealed(json::serialize(message))); }
    QByteArray sealed(const QByteArray &json) const
    {
        return "{\"enc\":\"" + m_crypto.encryptString(QString::fromUtf8(json), m_key).toLatin1() + "\"}\n";
    }
    void write(const QByteArray &bytes) { m_socket.write(bytes); }
    qint64 bytesToWrite() const { return m_socket.bytesToWrite(); }

private:
    void beat()
    {
        if (!m_clock.isValid())
            m_clock.start();
        m_sentAt.push_back(m_clock.elapsed());
        sendSealed(bj::object{{"type", "HEARTBEAT"}, {"payload", bj::object{}}});
    }
    void read()
    {
        m_pending += m_socket.readAll();
        qsizetype feed;
        while ((feed = m_pending.indexOf('\n')) >= 0) {
            const QByteArray line = m_pending.left(feed);
            m_pending.remove(0, feed + 1);
            const auto outer = json::parseObject(line);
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
                m_max = qMax(m_max, m_clock.elapsed() - m_sentAt.front());
                m_sentAt.pop_front();
            } else if (type == QLatin1String("HEARTBEAT")) {
                sendSealed(bj::object{{"type", "HEARTBEAT_ACK"}, {"payload", bj::object{}}});
            }
        }
    }

    CryptoService m_crypto;
    QString m_key;
    QTcpSocket m_socket;
    QByteArray m_pending;
    bool m_paired = false;
    QTimer m_ticker;
    QElapsedTimer m_clock;
    std::deque<qint64> m_sentAt;
    qint64 m_max = 0;
};

// Unauthenticated connections from 127.77.1.x, spread over source addresses.
class Crowd {
public:
    ~Crowd() { drop(); }
    QTcpSocket *connectOne()
    {
        auto socket = std::make_unique<QTcpSocket>();
        socket->bind(QHostAddress(QStringLiteral("127.77.1.%1").arg(1 + m_sockets.size() % 250)));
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
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, tick);
    timer.start(10);
    runFor(span);
}

QByteArray discover(const QString &id, const QString &name)
{
    bj::object o{{"type", "DISCOVER"}, {"deviceId", json::str(id)}, {"deviceName", json::str(name)},
                 {"platform", "linux"}, {"version", "1.0.0"}};
    return json::serialize(o);
}

bj::object request(int files, const std::function<bj::object(int)> &file)
{
    bj::array list;
    for (int i = 0; i < files; ++i)
        list.push_back(file(i));
    return bj::object{{"type", "FILE_TRANSFER_REQUEST"},
                      {"payload", bj::object{{"transferId", json::str(QUuid::createUuid().toString(QUuid::WithoutBraces))},
                                             {"files", std::move(list)}}}};
}

bj::object oneFile(int i, const std::string &name = "a.txt", qint64 size = 1)
{
    return bj::object{{"fileId", std::to_string(i)}, {"fileName", name}, {"fileSize", size}};
}

int probe(pid_t child, int commandFd, int replyFd, double scale, const QStringList &only, int settle)
{
    const auto scaled = [scale](double n) { return qMax<qint64>(1, qint64(n * scale)); };
    const auto seconds = [scale](double s) { return std::chrono::milliseconds(qMax<qint64>(200, qint64(s * scale * 1000))); };
    const auto command = [commandFd](const QByteArray &line) {
        const QByteArray out = line + '\n';
        [[maybe_unused]] const auto written = ::write(commandFd, out.constData(), size_t(out.size()));
    };
    QByteArray replies;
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
    if (awaitReply("READY").isEmpty()) {
        std::fprintf(stderr, "the process under test did not start\n");
        return 1;
    }
    command("pair");
    const QList<QByteArray> pairing = awaitReply("PAIR").split(' ');
    PairedPeer paired;
    if (pairing.size() != 3 || !paired.open(QString::fromLatin1(pairing[1]), QString::fromLatin1(pairing[2]))) {
        std::fprintf(stderr, "pairing with the process under test failed\n");
        return 1;
    }
    runFor(2s);
    const qint64 idle = rssKiB(child);
    std::printf("idle RSS %lld KiB (scale %.2f)\n", qlonglong(idle), scale);
    std::printf("%-12s %10s %-14s %9s %9s %9s %7s %7s %s\n", "row", "sent", "unit", "rss0 KiB", "peak KiB",
                "after KiB", "cpu ms", "hb ms", "survived");

    QTimer sampler;
    Figures f;
    QObject::connect(&sampler, &QTimer::timeout, [&] { f.rssPeak = qMax(f.rssPeak, rssKiB(child)); });
    sampler.start(50);
    bool allGood = true;

    const auto row = [&](const char *name, const std::function<void(Figures &)> &load) {
        if (!only.isEmpty() && !only.contains(QLatin1String(name)))
            return;
        f = Figures{};
        f.rssBefore = f.rssPeak = rssKiB(child);
        const qint64 cpu0 = cpuMs(child);
        paired.takeMax();
        load(f);
        runFor(std::chrono::seconds(settle));
        f.rssAfter = rssKiB(child);
        f.cpuMs = cpuMs(child) - cpu0;
        f.heartbeatMax = paired.takeMax();
        const bool childAlive = ::waitpid(child, nullptr, WNOHANG) == 0;
        const bool survived = childAlive && paired.alive();
        const bool withinGoals = survived && f.rssPeak <= idle + 64 * 1024 && f.rssAfter <= idle + 16 * 1024
            && f.heartbeatMax <= 1000;
        allGood = allGood && withinGoals;
        std::printf("%-12s %10lld %-14s %9lld %9lld %9lld %7lld %7lld %s%s\n", name, qlonglong(f.sent),
                    qPrintable(f.unit), qlonglong(f.rssBefore), qlonglong(f.rssPeak), qlonglong(f.rssAfter),
                    qlonglong(f.cpuMs), qlonglong(f.heartbeatMax), survived ? "yes" : "NO",
                    withinGoals ? "" : " (over a goal)");
        std::fflush(stdout);
    };

    row("idle", [&](Figures &f) {
        Crowd crowd;
        for (qint64 i = 0; i < scaled(500); ++i)
            crowd.connectOne();
        f.sent = qint64(crowd.sockets().size());
        f.unit = QStringLiteral("connections");
        runFor(seconds(20));
    });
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
        command("dnsjunk " + QByteArray::number(scaled(100000)));
        everyTick(seconds(10), [&] {
            for (int i = 0; i < 100; ++i) { // 10,000 per second
                QByteArray junk(int(QRandomGenerator::global()->bounded(1, 1400)), 'j');
                junk[0] = char(QRandomGenerator::global()->generate());
                udp.writeDatagram(junk, QHostAddress(kServerAddress), kPort);
                ++f.sent;
            }
        });
        awaitReply("DNS");
        f.sent += scaled(100000); // and as many mDNS packets
    });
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
    flood("no-feed", "a");
    flood("no-feed-wide", "\xE3\x81\x82");
    flood("no-feed-ff", "\xFF");
    row("json-keys", [&](Figures &f) {
        Crowd crowd;
        QByteArray line = "{";
        for (int k = 0; line.size() < 3900 * 1024; ++k)
            line += "\"k" + QByteArray::number(k) + "\":0,";
        line.back() = '}';
        line += '\n';
        f.unit = QStringLiteral("conns x 3.9 MiB");
        for (qint64 i = 0; i < scaled(200); ++i) {
            crowd.connectOne()->write(line);
            ++f.sent;
        }
        runFor(seconds(10));
    });
    row("new-ids", [&](Figures &f) {
        QUdpSocket udp;
        udp.bind(QHostAddress(QStringLiteral("127.77.2.2")), 0);
        f.unit = QStringLiteral("DISCOVER");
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
    row("mdns", [&](Figures &f) {
        f.sent = scaled(10000);
        f.unit = QStringLiteral("services");
        command("mdns " + QByteArray::number(f.sent) + " 500");
        runFor(std::chrono::milliseconds(f.sent * 1000 / 500 + 500));
    });
    const auto pace = [&] {
        runUntil([&] { return paired.bytesToWrite() < 1024 * 1024; }, 30s);
    };
    row("requests", [&](Figures &f) {
        f.unit = QStringLiteral("requests");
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
        f.sent = 40000;
        paired.sendSealed(request(int(f.sent), [](int n) { return oneFile(n, "f"); }));
        runFor(seconds(5));
    });
    row("names", [&](Figures &f) {
        f.unit = QStringLiteral("requests");
        const std::string names[] = {"ctl\x01\x07\x1b[31mred.txt", "\xE2\x80\xAEgnp.exe", "CON", "NUL.txt"};
        for (const std::string &name : names)
            paired.sendSealed(request(1, [&](int n) { return oneFile(n, name); }));
        paired.sendSealed(request(1, [](int n) { return oneFile(n, "minus.txt", -1); }));
        f.sent = 5;
        runFor(seconds(2));
    });
    row("descriptors", [&](Figures &f) {
        Crowd crowd;
        f.unit = QStringLiteral("idle conns");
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
        const QByteArray json = head + QByteArray(text - head.size() - 3, 'p') + "\"}}";
        const QByteArray line = paired.sealed(json);
        f.unit = QStringLiteral("lines of ") + QString::number(line.size() - 1);
        for (int i = 0; i < 5; ++i) {
            paired.write(line);
            ++f.sent;
        }
        runFor(seconds(5));
    });

    command("quit");
    int status = 0;
    runUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 20s);
    std::printf("RESULT load_goals=%d rows\n", allGood ? 1 : 0);
    return allGood ? 0 : 2;
}

} // namespace

int main(int argc, char **argv)
{
    double scale = 1.0;
    int settle = 3;
    QStringList only;
    for (int i = 1; i + 1 < argc; i += 2) {
        const QByteArray key = argv[i];
        if (key == "--scale")
            scale = QByteArray(argv[i + 1]).toDouble();
        else if (key == "--settle")
            settle = QByteArray(argv[i + 1]).toInt();
        else if (key == "--rows")
            only = QString::fromLocal8Bit(argv[i + 1]).split(QLatin1Char(','));
    }
    int commands[2];
    int replies[2];
    if (::pipe(commands) != 0 || ::pipe(replies) != 0)
        return 1;
    ::signal(SIGPIPE, SIG_IGN);
    const pid_t child = ::fork();
    if (child == 0) {
        const rlimit limit{kChildDescriptors, kChildDescriptors};
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::close(commands[1]);
        ::close(replies[0]);
        QCoreApplication app(argc, argv);
        return serve(commands[0], replies[1]);
    }
    ::close(commands[0]);
    ::close(replies[1]);
    rlimit limit;
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    QCoreApplication app(argc, argv);
    return probe(child, commands[1], replies[0], scale, only, settle);
}
