#include "shared/platform/mdns_browser.h"

#include "shared/services/peer_limits.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

namespace orvanta {

namespace {

using dns::Record;

constexpr qint64 kCacheFlushGrace = 1000; // RFC 6762 section 10.2: one second
using mdns::kMaxKnownAnswers;
using mdns::kMaxPendingResolves;
using mdns::kMaxRecordsPerSet;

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

// Owner, type and data of a record: what known-answer lists are matched on.
QByteArray answerKey(const Record &r)
{
    return dns::nameKey(r.name) + '\0' + char(r.type >> 8) + char(r.type) + r.canonicalRdata();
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
    m_ptrs.clear();
    m_records.clear();
    m_recordCount = 0;
    m_srvTargets.clear();
    m_touched.clear();
    m_byTouch.clear();
    m_reported.clear();
    m_foundQueue.clear();
    m_lostQueue.clear();
    m_pending.clear();
    co_return;
}

bool MdnsBrowser::isServicePtr(const Record &record) const
{
    return record.type == dns::kTypePtr && dns::sameName(record.name, m_serviceName);
}

void MdnsBrowser::sendQuestions(const QList<dns::Question> &questions, bool withKnownAnswers)
{
    const qint64 now = m_clock.elapsed();
    dns::Message m;
    m.questions = questions;
    // Known answers: what we hold with more than half of its life left (RFC 6762 section 7.1).
    const auto consider = [&](const CacheEntry &e) {
        ++m_visited;
        const qint64 left = e.expires - now;
        if (left > lifetime(e.record) / 2 && m.answers.size() < kMaxKnownAnswers) {
            Record r = e.record;
            r.ttl = quint32(left / m_options.ttlUnit.count());
            r.cacheFlush = false;
            m.answers.append(r);
        }
    };
    for (const dns::Question &q : questions) {
        if (!withKnownAnswers || m.answers.size() >= kMaxKnownAnswers)
            break;
        if ((q.type == dns::kTypePtr || q.type == dns::kTypeAny) && dns::sameName(q.name, m_serviceName)) {
            for (const auto &[key, e] : m_ptrs) {
                if (m.answers.size() >= kMaxKnownAnswers)
                    break;
                consider(e);
            }
        }
        if (const auto it = m_records.find(dns::nameKey(q.name)); it != m_records.end()) {
            for (const CacheEntry &e : it->second) {
                if (q.type == e.record.type || q.type == dns::kTypeAny)
                    consider(e);
            }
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
    QHash<QByteArray, quint32> known; // the largest TTL listed for each record
    for (const Record &k : knownAnswers) {
        quint32 &ttl = known[answerKey(k)];
        ttl = std::max(ttl, k.ttl);
    }
    QSet<const CacheEntry *> counted; // once per query, however many of its questions ask
    const auto consider = [&](CacheEntry &e) {
        ++m_visited;
        if (counted.contains(&e))
            return;
        counted.insert(&e);
        if (!known.isEmpty()) {
            const auto it = known.constFind(answerKey(e.record));
            if (it != known.constEnd() && qint64(*it) * 2 >= e.record.ttl)
                return;
        }
        noteAsked(e, now);
    };
    for (const dns::Question &q : questions) {
        if (q.unicastResponse || (q.cls != dns::kClassIn && q.cls != dns::kClassAny))
            continue;
        if ((q.type == dns::kTypePtr || q.type == dns::kTypeAny) && dns::sameName(q.name, m_serviceName)) {
            for (auto &[key, e] : m_ptrs)
                consider(e);
        }
        if (const auto it = m_records.find(dns::nameKey(q.name)); it != m_records.end()) {
            for (CacheEntry &e : it->second) {
                if (q.type == e.record.type || q.type == dns::kTypeAny)
                    consider(e);
            }
        }
    }
}

void MdnsBrowser::noteAsked(CacheEntry &e, qint64 now)
{
    const qint64 window = m_options.unansweredWindow.count();
    if (e.unanswered == 0 || now - e.unansweredSince > window) {
        e.unanswered = 0;
        e.unansweredSince = now;
    }
    ++e.unanswered;
    if (e.unanswered >= kUnansweredQueries)
        armMaintenance(e.unansweredSince + window);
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
    p.nextQueryAt = now; // the first query goes out with the next check
    const QByteArray key = dns::nameKey(p.name);
    if (!m_pending.contains(key) && m_pending.size() >= kMaxPendingResolves) {
        const auto first = std::min_element(m_pending.begin(), m_pending.end(), [](const auto &a, const auto &b) {
            return a.giveUpAt < b.giveUpAt;
        });
        m_pending.erase(first);
    }
    m_pending.insert(key, p);
    // Answer from the cache, or query, on the next turn of the event loop: the caller may be
    // in the middle of its own bookkeeping.
    if (m_resolveCheckPosted)
        return;
    m_resolveCheckPosted = true;
    QTimer::singleShot(0, this, [this] {
        m_resolveCheckPosted = false;
        if (!m_running)
            return;
        tryResolvePending();
    });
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
    ++m_packets;
    const qint64 now = m_clock.elapsed();
    if (!message.isResponse()) {
        // A truncated query's known answers go on in further packets: it proves nothing.
        if (!isFromThisHost(sender) && !(message.flags & dns::kFlagTruncated))
            noteQuery(message.questions, message.answers, now);
        return;
    }
    // Cache-flush: other records of the same name and type received more than a second ago go
    // in a second, once the whole packet has been seen. The service type's PTRs are shared by
    // every responder (RFC 6762 section 10.2): one host's flag does not flush the others'.
    for (const QList<Record> *section : {&message.answers, &message.additionals}) {
        for (const Record &r : *section) {
            if (!r.cacheFlush || r.cls != dns::kClassIn || isServicePtr(r))
                continue;
            const auto it = m_records.find(dns::nameKey(r.name));
            if (it == m_records.end())
                continue;
            for (CacheEntry &e : it->second) {
                ++m_visited;
                if (e.record.type == r.type && now - e.received > kCacheFlushGrace && !e.record.sameData(r)) {
                    e.expires = std::min(e.expires, now + kCacheFlushGrace);
                    armMaintenance(e.expires);
                }
            }
        }
    }
    // Only what browsing this type needs is kept: its PTRs, the SRV and TXT of its instances, and
    // the addresses of their hosts (after the SRVs, which may come in the same packet).
    for (const QList<Record> *section : {&message.answers, &message.additionals}) {
        for (const Record &r : *section) {
            const bool wanted = isServicePtr(r)
                || ((r.type == dns::kTypeSrv || r.type == dns::kTypeTxt) && isInstanceOfType(r.name));
            if (wanted)
                store(r, now);
        }
    }
    for (const QList<Record> *section : {&message.answers, &message.additionals}) {
        for (const Record &r : *section) {
            if (r.type == dns::kTypeA && m_srvTargets.contains(dns::nameKey(r.name)))
                store(r, now);
        }
    }
    reportChanges();
    if (m_running && !m_pending.isEmpty())
        tryResolvePending();
}

void MdnsBrowser::store(const Record &record, qint64 now)
{
    if (record.cls != dns::kClassIn)
        return;
    const auto refresh = [&](CacheEntry &e) {
        if (record.ttl == 0) {
            e.expires = std::min(e.expires, now + m_options.goodbyeGrace.count());
            armMaintenance(e.expires);
            return;
        }
        e.record.ttl = record.ttl;
        e.received = now;
        e.expires = now + lifetime(record);
        e.refreshStage = 0;
        e.unanswered = 0;
    };

    if (record.type == dns::kTypePtr) {
        if (!isInstanceOfType(record.target))
            return;
        const QByteArray key = dns::nameKey(record.target);
        ++m_visited;
        if (const auto it = m_ptrs.find(key); it != m_ptrs.end()) {
            refresh(it->second);
            if (record.ttl > 0)
                touch(key);
            return;
        }
        if (record.ttl == 0)
            return;
        touch(key);
        makeRoom(key);
        if (m_recordCount >= m_options.maxCacheRecords) {
            evictInstance(key);
            return;
        }
        const CacheEntry &e = m_ptrs.emplace(key, CacheEntry{record, now, now + lifetime(record)}).first->second;
        ++m_recordCount;
        m_foundQueue.append(key);
        armMaintenance(nextDeadline(e));
        return;
    }

    // SRV and TXT of an instance, A of a host that an SRV names.
    const QByteArray key = dns::nameKey(record.name);
    const bool host = record.type == dns::kTypeA;
    qsizetype sameType = 0;
    if (const auto it = m_records.find(key); it != m_records.end()) {
        for (CacheEntry &e : it->second) {
            ++m_visited;
            if (e.record.type != record.type)
                continue;
            if (e.record.sameData(record)) {
                refresh(e);
                if (record.ttl > 0 && !host)
                    touch(key);
                return;
            }
            ++sameType;
        }
    }
    if (record.ttl == 0)
        return;
    if (!host)
        touch(key);
    makeRoom(host ? QByteArray() : key);
    if (host && !m_srvTargets.contains(key))
        return; // the instance whose SRV named this host made room
    if (m_recordCount >= m_options.maxCacheRecords) {
        if (!host)
            evictInstance(key);
        return;
    }
    if (sameType >= kMaxRecordsPerSet) {
        const QList<CacheEntry> &list = m_records[key];
        qsizetype oldest = -1;
        for (qsizetype i = 0; i < list.size(); ++i) {
            ++m_visited;
            if (list[i].record.type == record.type && (oldest < 0 || list[i].received < list[oldest].received))
                oldest = i;
        }
        removeEntry(key, oldest);
    }
    QList<CacheEntry> &list = m_records[key];
    list.append(CacheEntry{record, now, now + lifetime(record)});
    ++m_recordCount;
    if (record.type == dns::kTypeSrv)
        ++m_srvTargets[dns::nameKey(record.target)];
    armMaintenance(nextDeadline(list.last()));
}

void MdnsBrowser::touch(const QByteArray &instanceKey)
{
    if (const auto it = m_touched.constFind(instanceKey); it != m_touched.constEnd())
        m_byTouch.erase(*it);
    const quint64 stamp = ++m_touchCount;
    m_touched.insert(instanceKey, stamp);
    m_byTouch.emplace(stamp, instanceKey);
}

void MdnsBrowser::makeRoom(const QByteArray &keep)
{
    while ((m_recordCount >= m_options.maxCacheRecords || m_touched.size() > m_options.maxInstances)
           && !m_byTouch.empty()) {
        auto oldest = m_byTouch.begin();
        if (oldest->second == keep && ++oldest == m_byTouch.end())
            return;
        ++m_visited;
        evictInstance(QByteArray(oldest->second));
    }
}

void MdnsBrowser::evictInstance(const QByteArray &instanceKey)
{
    removePtr(instanceKey);
    for (;;) {
        const auto it = m_records.find(instanceKey);
        if (it == m_records.end())
            break;
        const QList<CacheEntry> &list = it->second;
        qsizetype index = list.size() - 1;
        while (index >= 0 && list[index].record.type == dns::kTypeA)
            --index;
        if (index < 0)
            break;
        removeEntry(instanceKey, index);
    }
    if (const auto it = m_touched.find(instanceKey); it != m_touched.end()) {
        m_byTouch.erase(*it);
        m_touched.erase(it);
    }
}

void MdnsBrowser::removePtr(const QByteArray &instanceKey)
{
    const auto it = m_ptrs.find(instanceKey);
    if (it == m_ptrs.end())
        return;
    if (m_reported.remove(instanceKey)) {
        // The TXT as it was, for the lost event: the instance's records may go right after.
        DnsSdService s;
        s.type = m_type;
        s.instanceName = QString::fromUtf8(it->second.record.target.first());
        s.txt = txtOf(instanceKey);
        m_lostQueue.append(s);
    }
    m_ptrs.erase(it);
    --m_recordCount;
}

void MdnsBrowser::removeEntry(const QByteArray &key, qsizetype index)
{
    const auto it = m_records.find(key);
    if (it == m_records.end() || index < 0 || index >= it->second.size())
        return;
    const Record removed = it->second.takeAt(index).record;
    --m_recordCount;
    if (it->second.isEmpty())
        m_records.erase(it);
    if (removed.type != dns::kTypeA && !m_ptrs.count(key)) {
        // An instance with nothing left is no longer one to evict.
        const auto rest = m_records.find(key);
        const bool held = rest != m_records.end()
            && std::any_of(rest->second.cbegin(), rest->second.cend(),
                           [](const CacheEntry &e) { return e.record.type != dns::kTypeA; });
        if (!held) {
            if (const auto t = m_touched.find(key); t != m_touched.end()) {
                m_byTouch.erase(*t);
                m_touched.erase(t);
            }
        }
    }
    if (removed.type == dns::kTypeSrv) {
        const QByteArray hostKey = dns::nameKey(removed.target);
        const auto target = m_srvTargets.find(hostKey);
        if (target != m_srvTargets.end() && --*target <= 0) {
            m_srvTargets.erase(target);
            dropOrphanHost(hostKey);
        }
    }
}

void MdnsBrowser::dropOrphanHost(const QByteArray &hostKey)
{
    const auto it = m_records.find(hostKey);
    if (it == m_records.end())
        return;
    m_recordCount -= int(it->second.removeIf([](const CacheEntry &e) { return e.record.type == dns::kTypeA; }));
    if (it->second.isEmpty())
        m_records.erase(it);
}

DnsSdTxt MdnsBrowser::txtOf(const QByteArray &instanceKey)
{
    const auto it = m_records.find(instanceKey);
    if (it == m_records.end())
        return {};
    for (const CacheEntry &e : it->second) {
        ++m_visited;
        if (e.record.type == dns::kTypeTxt)
            return parseTxt(e.record.texts);
    }
    return {};
}

qint64 MdnsBrowser::nextDeadline(const CacheEntry &e) const
{
    qint64 next = e.expires;
    if (e.refreshStage < int(std::size(kRefreshStages)) && e.record.ttl > 0)
        next = std::min(next, e.received + lifetime(e.record) * kRefreshStages[e.refreshStage] / 100);
    if (e.unanswered >= kUnansweredQueries)
        next = std::min(next, e.unansweredSince + m_options.unansweredWindow.count());
    return next;
}

void MdnsBrowser::armMaintenance(qint64 at)
{
    if (!m_running || (m_maintenanceTimer.isActive() && m_maintenanceAt <= at))
        return;
    m_maintenanceAt = at;
    const qint64 now = m_clock.elapsed();
    m_maintenanceTimer.start(int(std::clamp<qint64>(at - now + 1, 0, 24 * 3600 * 1000)));
}

void MdnsBrowser::maintain()
{
    if (!m_running)
        return;
    const qint64 now = m_clock.elapsed();
    const qint64 window = m_options.unansweredWindow.count();

    QList<dns::Question> refresh;
    QSet<QByteArray> asked;
    // Ages one record; true when its life is over.
    const auto age = [&](CacheEntry &e) {
        ++m_visited;
        // Unanswered queries count as the end of the record's life.
        if (e.unanswered >= kUnansweredQueries && now - e.unansweredSince >= window)
            e.expires = std::min(e.expires, now);
        if (e.expires <= now)
            return true;
        // Every record kept is one that browsing needs: ask for it again as it ages.
        int due = 0;
        while (due < int(std::size(kRefreshStages)) && (now - e.received) * 100 >= lifetime(e.record) * kRefreshStages[due])
            ++due;
        if (e.record.ttl > 0 && due > e.refreshStage) {
            e.refreshStage = due;
            const QByteArray questionKey = dns::nameKey(e.record.name) + char(e.record.type >> 8) + char(e.record.type);
            if (!asked.contains(questionKey)) {
                asked.insert(questionKey);
                refresh.append(dns::Question{e.record.name, e.record.type, dns::kClassIn, false});
            }
        }
        return false;
    };
    QList<QByteArray> expiredPtrs;
    QList<std::pair<QByteArray, Record>> expired; // SRVs first, so that the TXT is there for a lost event
    for (auto &[key, e] : m_ptrs) {
        if (age(e))
            expiredPtrs.append(key);
    }
    QList<std::pair<QByteArray, Record>> expiredOthers;
    for (auto &[key, list] : m_records) {
        for (CacheEntry &e : list) {
            if (age(e))
                (e.record.type == dns::kTypeSrv ? expired : expiredOthers).append({key, e.record});
        }
    }
    expired += expiredOthers;
    for (const QByteArray &key : std::as_const(expiredPtrs))
        removePtr(key);
    for (const auto &[key, record] : std::as_const(expired)) {
        const auto it = m_records.find(key);
        if (it == m_records.end())
            continue;
        const QList<CacheEntry> &list = it->second;
        qsizetype index = -1;
        for (qsizetype i = 0; i < list.size() && index < 0; ++i) {
            ++m_visited;
            if (list[i].record.type == record.type && list[i].record.sameData(record))
                index = i;
        }
        removeEntry(key, index);
        if (record.type != dns::kTypeSrv)
            continue;
        // An instance whose SRV is gone, with none left in its place, has gone too: its host no
        // longer answers for it, whatever its PTR's longer TTL says.
        const auto rest = m_records.find(key);
        const bool srvLeft = rest != m_records.end()
            && std::any_of(rest->second.cbegin(), rest->second.cend(),
                           [](const CacheEntry &e) { return e.record.type == dns::kTypeSrv; });
        if (!srvLeft)
            removePtr(key);
    }
    if (!refresh.isEmpty())
        sendQuestions(refresh);
    reportChanges();
    if (!m_running)
        return;
    tryResolvePending();
    if (!m_running)
        return;

    // The next pass: at the earliest deadline of what is left.
    qint64 next = std::numeric_limits<qint64>::max();
    for (const auto &[key, e] : m_ptrs)
        next = std::min(next, nextDeadline(e));
    for (const auto &[key, list] : m_records) {
        for (const CacheEntry &e : list)
            next = std::min(next, nextDeadline(e));
    }
    for (const PendingResolve &p : std::as_const(m_pending))
        next = std::min({next, p.nextQueryAt, p.giveUpAt});
    m_visited += quint64(m_recordCount);
    m_maintenanceTimer.stop();
    if (next != std::numeric_limits<qint64>::max())
        armMaintenance(next);
}

void MdnsBrowser::reportChanges()
{
    const QList<DnsSdService> lostServices = std::exchange(m_lostQueue, {});
    const QList<QByteArray> foundKeys = std::exchange(m_foundQueue, {});
    // Handlers may stop the browser: check after each event.
    for (const DnsSdService &s : lostServices) {
        if (!m_running)
            return;
        Q_EMIT lost(s);
    }
    for (const QByteArray &key : foundKeys) {
        if (!m_running)
            return;
        const auto it = m_ptrs.find(key);
        if (it == m_ptrs.end() || m_reported.contains(key))
            continue;
        m_reported.insert(key);
        DnsSdService s;
        s.type = m_type;
        s.instanceName = QString::fromUtf8(it->second.record.target.first());
        s.txt = txtOf(key);
        Q_EMIT found(s);
    }
}

std::optional<DnsSdService> MdnsBrowser::resolvedService(const PendingResolve &p)
{
    const auto it = m_records.find(dns::nameKey(p.name));
    if (it == m_records.end())
        return std::nullopt;
    const Record *srv = nullptr;
    const Record *txt = nullptr;
    for (const CacheEntry &e : it->second) {
        ++m_visited;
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
    if (const auto host = m_records.find(dns::nameKey(srv->target)); host != m_records.end()) {
        for (const CacheEntry &e : host->second) {
            ++m_visited;
            if (e.record.type == dns::kTypeA)
                s.addresses.append(QHostAddress(e.record.ipv4));
        }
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
            if (const auto records = m_records.find(dns::nameKey(it->name)); records != m_records.end()) {
                for (const CacheEntry &e : records->second) {
                    ++m_visited;
                    if (e.record.type == dns::kTypeSrv)
                        questions.append(dns::Question{e.record.target, dns::kTypeA, dns::kClassIn, false});
                }
            }
            sendQuestions(questions);
            it->nextQueryAt = now + it->interval;
            it->interval *= 2;
        }
        armMaintenance(std::min(it->nextQueryAt, it->giveUpAt));
        ++it;
    }
    for (const DnsSdService &s : std::as_const(done)) {
        if (!m_running)
            return;
        Q_EMIT resolved(s);
    }
}

} // namespace orvanta

// The meta-object code sits in this object, so that using the class links only what it needs.
#include "moc_mdns_browser.cpp"
