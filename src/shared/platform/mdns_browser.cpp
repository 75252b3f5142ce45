#include "shared/platform/mdns_browser.h"

#include <algorithm>
#include <iterator>
#include <limits>

namespace orvanta {

namespace {

using dns::Record;

constexpr qint64 kCacheFlushGrace = 1000; // RFC 6762 section 10.2: one second
// Known answers per query, so that a query stays within one packet.
constexpr qsizetype kMaxKnownAnswers = 40;
// Unanswered queries after which a record is dropped (RFC 6762 section 10.5), and the browse
// queries that queryNow sends without known answers so that everyone there answers them.
constexpr int kUnansweredQueries = 2;
// Refresh queries at these percentages of a record's life (RFC 6762 section 5.2).
constexpr int kRefreshStages[] = {80, 85, 90, 95};

DnsSdTxt parseTxt(const QList<QByteArray> &texts)
{
    DnsSdTxt txt;
    for (const QByteArray &t : texts) {
        if (t.isEmpty())
            continue;
        const qsizetype eq = t.indexOf('=');
        if (eq == 0)
            continue; // no key: not an attribute (RFC 6763 section 6.4)
        if (eq < 0)
            txt.append({QString::fromUtf8(t), QString()});
        else
            txt.append({QString::fromUtf8(t.left(eq)), QString::fromUtf8(t.mid(eq + 1))});
    }
    return txt;
}

} // namespace

MdnsBrowser::MdnsBrowser(NetworkInterfaces &interfaces, MdnsOptions options, QString type, QObject *parent)
    : DnsSdBrowser(parent)
    , m_options(std::move(options))
    , m_type(std::move(type))
    , m_serviceName(dns::nameFromText(m_type + QStringLiteral(".local")))
    , m_socket(interfaces, m_options)
{
    m_queryTimer.setSingleShot(true);
    m_maintenanceTimer.setSingleShot(true);
    connect(&m_queryTimer, &QTimer::timeout, this, &MdnsBrowser::browseQuery);
    connect(&m_maintenanceTimer, &QTimer::timeout, this, &MdnsBrowser::maintain);
    connect(&m_socket, &MdnsSocket::received, this, &MdnsBrowser::onReceived);
    m_clock.start();
}

MdnsBrowser::~MdnsBrowser() = default;

QCoro::Task<void> MdnsBrowser::start()
{
    if (m_running)
        co_return;
    m_socket.open();
    m_running = true;
    m_queryInterval = std::chrono::milliseconds(0);
    m_queriesWithoutKnownAnswers = 0;
    browseQuery();
}

void MdnsBrowser::queryNow()
{
    if (!m_running)
        return;
    // Known answers would keep the services we hold from answering, and their silence is what
    // tells that one has gone; then the usual intervals start over from the first.
    m_queriesWithoutKnownAnswers = kUnansweredQueries;
    m_queryInterval = std::chrono::milliseconds(0);
    browseQuery();
}

QCoro::Task<void> MdnsBrowser::stop()
{
    m_running = false;
    m_queryTimer.stop();
    m_maintenanceTimer.stop();
    m_socket.close();
    m_cache.clear();
    m_instances.clear();
    m_pending.clear();
    co_return;
}

void MdnsBrowser::sendQuestions(const QList<dns::Question> &questions, bool withKnownAnswers)
{
    const qint64 now = m_clock.elapsed();
    dns::Message m;
    m.questions = questions;
    // Known answers: what we hold with more than half of its life left (RFC 6762 section 7.1).
    for (const CacheEntry &e : m_cache) {
        if (!withKnownAnswers)
            break;
        const bool asked = std::any_of(questions.begin(), questions.end(), [&](const dns::Question &q) {
            return dns::sameName(q.name, e.record.name) && (q.type == e.record.type || q.type == dns::kTypeAny);
        });
        const qint64 left = e.expires - now;
        if (asked && left > lifetime(e.record) / 2 && m.answers.size() < kMaxKnownAnswers) {
            Record r = e.record;
            r.ttl = quint32(left / m_options.ttlUnit.count());
            r.cacheFlush = false;
            m.answers.append(r);
        }
    }
    m_socket.multicast([&](const NetworkInterfaceInfo &) -> std::optional<dns::Message> { return m; });
    // Our own queries come back to us over the loop-back of multicast; they are counted here,
    // once, and not when they arrive.
    noteQuery(m.questions, m.answers, now);
}

bool MdnsBrowser::isFromThisHost(const QHostAddress &sender) const
{
    return std::any_of(m_socket.interfaces().cbegin(), m_socket.interfaces().cend(),
                       [&](const NetworkInterfaceInfo &iface) { return iface.ipv4Addresses.contains(sender); });
}

void MdnsBrowser::noteQuery(const QList<dns::Question> &questions, const QList<Record> &knownAnswers, qint64 now)
{
    // A query that asks for a record we hold, without listing it as a known answer, should draw
    // a multicast answer from its owner (RFC 6762 section 10.5). Questions that ask for a unicast
    // answer are passed over: their answer may never reach us.
    const qint64 window = m_options.unansweredWindow.count();
    for (CacheEntry &e : m_cache) {
        const bool asked = std::any_of(questions.begin(), questions.end(), [&](const dns::Question &q) {
            return !q.unicastResponse && (q.cls == dns::kClassIn || q.cls == dns::kClassAny)
                && (q.type == e.record.type || q.type == dns::kTypeAny) && dns::sameName(q.name, e.record.name);
        });
        const bool known = std::any_of(knownAnswers.begin(), knownAnswers.end(), [&](const Record &k) {
            return dns::sameName(k.name, e.record.name) && k.sameData(e.record) && qint64(k.ttl) * 2 >= e.record.ttl;
        });
        if (!asked || known)
            continue;
        if (e.unanswered == 0 || now - e.unansweredSince > window) {
            e.unanswered = 0;
            e.unansweredSince = now;
        }
        ++e.unanswered;
    }
}

void MdnsBrowser::browseQuery()
{
    if (!m_running)
        return;
    const bool withKnownAnswers = m_queriesWithoutKnownAnswers == 0;
    if (!withKnownAnswers)
        --m_queriesWithoutKnownAnswers;
    sendQuestions({dns::Question{m_serviceName, dns::kTypePtr, dns::kClassIn, false}}, withKnownAnswers);
    // 1 s, 2 s, 4 s, ... up to the cap (RFC 6762 section 5.2).
    m_queryInterval = m_queryInterval.count() == 0 ? m_options.firstQueryInterval
                                                   : std::min(m_queryInterval * 2, m_options.maxQueryInterval);
    m_queryTimer.start(m_queryInterval);
    scheduleMaintenance();
}

void MdnsBrowser::resolve(const DnsSdService &service)
{
    if (!m_running)
        return;
    PendingResolve p;
    p.service = service;
    p.name = dns::Name{service.instanceName.toUtf8()} + m_serviceName;
    const qint64 now = m_clock.elapsed();
    p.giveUpAt = now + m_options.resolveGiveUp.count();
    p.interval = m_options.firstQueryInterval.count();
    p.nextQueryAt = now; // the first query goes out with the next maintenance pass
    m_pending.insert(dns::nameKey(p.name), p);
    // Answer from the cache, or query, on the next turn of the event loop: the caller may be
    // in the middle of its own bookkeeping.
    QTimer::singleShot(0, this, [this] { maintain(); });
}

qint64 MdnsBrowser::lifetime(const dns::Record &record) const
{
    return qint64(record.ttl) * m_options.ttlUnit.count();
}

bool MdnsBrowser::isInstanceOfType(const dns::Name &name) const
{
    return name.size() == m_serviceName.size() + 1 && dns::sameName(name.mid(1), m_serviceName);
}

void MdnsBrowser::onReceived(const dns::Message &message, const QHostAddress &sender, quint16 port, int)
{
    // Only messages from the mDNS port count (RFC 6762 section 11 and 6).
    if (!m_running || port != m_options.port)
        return;
    const qint64 now = m_clock.elapsed();
    if (!message.isResponse()) {
        // A truncated query's known answers go on in further packets: it proves nothing.
        if (!isFromThisHost(sender) && !(message.flags & dns::kFlagTruncated)) {
            noteQuery(message.questions, message.answers, now);
            scheduleMaintenance();
        }
        return;
    }
    // Cache-flush: other records of the same name and type received more than a second ago go
    // in a second, once the whole packet has been seen.
    for (const QList<Record> *section : {&message.answers, &message.additionals}) {
        for (const Record &r : *section) {
            if (!r.cacheFlush || r.cls != dns::kClassIn)
                continue;
            for (CacheEntry &e : m_cache) {
                if (e.record.type == r.type && dns::sameName(e.record.name, r.name) && now - e.received > kCacheFlushGrace
                    && !e.record.sameData(r))
                    e.expires = std::min(e.expires, now + kCacheFlushGrace);
            }
        }
    }
    // Only what browsing this type needs is kept: its PTRs, the SRV and TXT of its instances, and
    // the addresses of their hosts (after the SRVs, which may come in the same packet).
    for (const QList<Record> *section : {&message.answers, &message.additionals}) {
        for (const Record &r : *section) {
            const bool wanted = (r.type == dns::kTypePtr && dns::sameName(r.name, m_serviceName))
                || ((r.type == dns::kTypeSrv || r.type == dns::kTypeTxt) && isInstanceOfType(r.name));
            if (wanted)
                store(r, now);
        }
    }
    for (const QList<Record> *section : {&message.answers, &message.additionals}) {
        for (const Record &r : *section) {
            if (r.type != dns::kTypeA)
                continue;
            const bool target = std::any_of(m_cache.cbegin(), m_cache.cend(), [&](const CacheEntry &e) {
                return e.record.type == dns::kTypeSrv && dns::sameName(e.record.target, r.name);
            });
            if (target)
                store(r, now);
        }
    }
    maintain();
}

void MdnsBrowser::store(const Record &record, qint64 now)
{
    if (record.cls != dns::kClassIn)
        return;
    for (CacheEntry &e : m_cache) {
        if (dns::sameName(e.record.name, record.name) && e.record.sameData(record)) {
            if (record.ttl == 0) {
                e.expires = std::min(e.expires, now + m_options.goodbyeGrace.count());
            } else {
                e.record.ttl = record.ttl;
                e.received = now;
                e.expires = now + lifetime(record);
                e.refreshStage = 0;
                e.unanswered = 0;
            }
            return;
        }
    }
    if (record.ttl == 0 || m_cache.size() >= m_options.maxCacheRecords)
        return;
    m_cache.append(CacheEntry{record, now, now + lifetime(record), 0, 0, 0});
}

DnsSdTxt MdnsBrowser::txtOf(const dns::Name &instance) const
{
    for (const CacheEntry &e : m_cache) {
        if (e.record.type == dns::kTypeTxt && dns::sameName(e.record.name, instance))
            return parseTxt(e.record.texts);
    }
    return {};
}

void MdnsBrowser::maintain()
{
    if (!m_running)
        return;
    const qint64 now = m_clock.elapsed();

    // Remember the TXT of every instance before its records go, for the lost event.
    QHash<QByteArray, DnsSdTxt> lastTxt;
    for (auto it = m_instances.cbegin(); it != m_instances.cend(); ++it)
        lastTxt.insert(it.key(), txtOf(it.value()));
    QList<dns::Question> refresh;
    QList<dns::Name> goneSrvNames;
    for (auto it = m_cache.begin(); it != m_cache.end();) {
        // Unanswered queries count as the end of the record's life.
        if (it->unanswered >= kUnansweredQueries && now - it->unansweredSince >= m_options.unansweredWindow.count())
            it->expires = std::min(it->expires, now);
        if (it->expires <= now) {
            if (it->record.type == dns::kTypeSrv)
                goneSrvNames.append(it->record.name);
            it = m_cache.erase(it);
            continue;
        }
        // Every record kept is one that browsing needs: ask for it again as it ages.
        int due = 0;
        while (due < int(std::size(kRefreshStages))
               && (now - it->received) * 100 >= lifetime(it->record) * kRefreshStages[due])
            ++due;
        if (it->record.ttl > 0 && due > it->refreshStage) {
            it->refreshStage = due;
            const dns::Question q{it->record.name, it->record.type, dns::kClassIn, false};
            if (!refresh.contains(q))
                refresh.append(q);
        }
        ++it;
    }
    // An instance whose SRV is gone, with none left in its place, has gone too: its host no
    // longer answers for it, whatever its PTR's longer TTL says.
    for (const dns::Name &name : std::as_const(goneSrvNames)) {
        const bool srvLeft = std::any_of(m_cache.cbegin(), m_cache.cend(), [&](const CacheEntry &e) {
            return e.record.type == dns::kTypeSrv && dns::sameName(e.record.name, name);
        });
        if (srvLeft)
            continue;
        m_cache.removeIf([&](const CacheEntry &e) {
            return e.record.type == dns::kTypePtr && dns::sameName(e.record.name, m_serviceName)
                && dns::sameName(e.record.target, name);
        });
    }
    if (!refresh.isEmpty())
        sendQuestions(refresh);
    updateInstances(lastTxt);
    tryResolvePending();
    scheduleMaintenance();
}

void MdnsBrowser::updateInstances(const QHash<QByteArray, DnsSdTxt> &lastTxt)
{
    QHash<QByteArray, dns::Name> live;
    QList<dns::Name> order;
    for (const CacheEntry &e : m_cache) {
        if (e.record.type == dns::kTypePtr && dns::sameName(e.record.name, m_serviceName)
            && isInstanceOfType(e.record.target)) {
            const QByteArray key = dns::nameKey(e.record.target);
            if (!live.contains(key)) {
                live.insert(key, e.record.target);
                order.append(e.record.target);
            }
        }
    }
    QList<DnsSdService> lostServices;
    for (auto it = m_instances.cbegin(); it != m_instances.cend(); ++it) {
        if (!live.contains(it.key())) {
            DnsSdService s;
            s.type = m_type;
            s.instanceName = QString::fromUtf8(it.value().first());
            s.txt = lastTxt.value(it.key());
            lostServices.append(s);
        }
    }
    QList<DnsSdService> foundServices;
    for (const dns::Name &name : std::as_const(order)) {
        if (!m_instances.contains(dns::nameKey(name))) {
            DnsSdService s;
            s.type = m_type;
            s.instanceName = QString::fromUtf8(name.first());
            s.txt = txtOf(name);
            foundServices.append(s);
        }
    }
    m_instances = live;
    // Handlers may stop the browser: check after each event.
    for (const DnsSdService &s : std::as_const(lostServices)) {
        if (!m_running)
            return;
        Q_EMIT lost(s);
    }
    for (const DnsSdService &s : std::as_const(foundServices)) {
        if (!m_running)
            return;
        Q_EMIT found(s);
    }
}

std::optional<DnsSdService> MdnsBrowser::resolvedService(const PendingResolve &p) const
{
    const Record *srv = nullptr;
    const Record *txt = nullptr;
    for (const CacheEntry &e : m_cache) {
        if (!dns::sameName(e.record.name, p.name))
            continue;
        if (e.record.type == dns::kTypeSrv && !srv)
            srv = &e.record;
        if (e.record.type == dns::kTypeTxt && !txt)
            txt = &e.record;
    }
    if (!srv || !txt)
        return std::nullopt;
    DnsSdService s;
    s.type = m_type;
    s.instanceName = p.service.instanceName;
    s.hostName = dns::nameText(srv->target);
    s.port = srv->port;
    s.txt = parseTxt(txt->texts);
    for (const CacheEntry &e : m_cache) {
        if (e.record.type == dns::kTypeA && dns::sameName(e.record.name, srv->target))
            s.addresses.append(QHostAddress(e.record.ipv4));
    }
    if (s.addresses.isEmpty())
        return std::nullopt;
    return s;
}

void MdnsBrowser::tryResolvePending()
{
    const qint64 now = m_clock.elapsed();
    QList<DnsSdService> done;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (auto s = resolvedService(*it)) {
            done.append(*s);
            it = m_pending.erase(it);
            continue;
        }
        if (now >= it->giveUpAt) {
            it = m_pending.erase(it);
            continue;
        }
        if (now >= it->nextQueryAt) {
            QList<dns::Question> questions{dns::Question{it->name, dns::kTypeSrv, dns::kClassIn, false},
                                           dns::Question{it->name, dns::kTypeTxt, dns::kClassIn, false}};
            for (const CacheEntry &e : m_cache) {
                if (e.record.type == dns::kTypeSrv && dns::sameName(e.record.name, it->name))
                    questions.append(dns::Question{e.record.target, dns::kTypeA, dns::kClassIn, false});
            }
            sendQuestions(questions);
            it->nextQueryAt = now + it->interval;
            it->interval *= 2;
        }
        ++it;
    }
    for (const DnsSdService &s : std::as_const(done)) {
        if (!m_running)
            return;
        Q_EMIT resolved(s);
    }
}

void MdnsBrowser::scheduleMaintenance()
{
    if (!m_running)
        return;
    const qint64 now = m_clock.elapsed();
    qint64 next = std::numeric_limits<qint64>::max();
    for (const CacheEntry &e : m_cache) {
        next = std::min(next, e.expires);
        if (e.refreshStage < int(std::size(kRefreshStages)) && e.record.ttl > 0)
            next = std::min(next, e.received + lifetime(e.record) * kRefreshStages[e.refreshStage] / 100);
        if (e.unanswered >= kUnansweredQueries)
            next = std::min(next, e.unansweredSince + m_options.unansweredWindow.count());
    }
    for (const PendingResolve &p : m_pending)
        next = std::min({next, p.nextQueryAt, p.giveUpAt});
    if (next == std::numeric_limits<qint64>::max()) {
        m_maintenanceTimer.stop();
        return;
    }
    m_maintenanceTimer.start(int(std::clamp<qint64>(next - now + 1, 0, 24 * 3600 * 1000)));
}

} // namespace orvanta

// The meta-object code sits in this object, so that using the class links only what it needs.
#include "moc_mdns_browser.cpp"
