/*
 * Runs one mDNS responder through three states. start() opens the socket and arms a probe after a
 * random delay. probeTick() sends probeCount probes, then switches to Announced and starts
 * announceTick(), whose intervals double. Incoming messages go through onReceived(): responses are
 * checked for conflicts, which rename and probe again; queries heard while probing only tie-break,
 * and later ones are answered. stop() multicasts goodbyes and returns to Idle. m_state guards
 * every timer callback, and m_sinceMulticast records the last multicast so answer() can decide on
 * unicast replies.
 */
#include "shared/platform/mdns_announcer.h"

#include "shared/services/errors.h"

#include <QHostInfo>
#include <QRandomGenerator>

#include <algorithm>

namespace orvanta {

namespace {

using dns::Record;

// Flags of every response this responder sends: response and authoritative.
constexpr quint16 kResponseFlags = dns::kFlagResponse | dns::kFlagAuthoritative;
// Legacy unicast replies carry TTLs of at most this; see answer().
constexpr quint32 kLegacyTtlCap = 10;

// Uniform over the closed range; low 20 ms and high 120 ms call bounded(101), which gives 0..100,
// so the result is 20..120 ms. An empty or inverted range gives low.
std::chrono::milliseconds randomBetween(std::chrono::milliseconds low, std::chrono::milliseconds high)
{
    if (high <= low)
        return low;
    return low + std::chrono::milliseconds(QRandomGenerator::global()->bounded(qint64(high.count() - low.count() + 1)));
}

// Class IN or ANY, type ANY or the record's own type, and the same owner name.
bool questionMatches(const dns::Question &q, const Record &r)
{
    return (q.cls == dns::kClassIn || q.cls == dns::kClassAny) && (q.type == dns::kTypeAny || q.type == r.type)
        && dns::sameName(q.name, r.name);
}

// Lexicographic order of RFC 6762 section 8.2 over records sorted by class, type and rdata.
int compareRecordSets(QList<Record> a, QList<Record> b)
{
    // Orders by class, then type, then canonical rdata. Both lists are by-value copies, so sorting
    // leaves the callers' lists as they were.
    auto key = [](const Record &r) { return std::tuple(r.cls, r.type, r.canonicalRdata()); };
    auto less = [&](const Record &x, const Record &y) { return key(x) < key(y); };
    std::sort(a.begin(), a.end(), less);
    std::sort(b.begin(), b.end(), less);
    // The first pair that differs decides. When one sorted list is a prefix of the other, the
    // shorter one is smaller, e.g. [A] against [A, SRV] gives -1.
    for (qsizetype i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (key(a[i]) < key(b[i]))
            return -1;
        if (key(b[i]) < key(a[i]))
            return 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// An index of 0 on either side means not known and matches everything.
bool interfaceMatches(const NetworkInterfaceInfo &iface, int interfaceIndex)
{
    return interfaceIndex == 0 || iface.index == 0 || iface.index == interfaceIndex;
}

} // namespace

MdnsAnnouncer::MdnsAnnouncer(NetworkInterfaces &interfaces, MdnsOptions options, DnsSdServiceDescription service,
                             QObject *parent)
    : DnsSdAnnouncer(parent)
    , m_options(std::move(options))
    , m_service(std::move(service))
    , m_socket(interfaces, m_options)
{
    // Both timers are single-shot; each tick arms the next one itself.
    m_probeTimer.setSingleShot(true);
    m_announceTimer.setSingleShot(true);
    connect(&m_probeTimer, &QTimer::timeout, this, &MdnsAnnouncer::probeTick);
    connect(&m_announceTimer, &QTimer::timeout, this, &MdnsAnnouncer::announceTick);
    connect(&m_socket, &MdnsSocket::received, this, &MdnsAnnouncer::onReceived);

    // m_hostBase keeps the unrenamed label, so a rename yields "base-3" rather than "base-2-3".
    m_hostBase = hostLabelFrom(m_options.hostLabel.isEmpty() ? QHostInfo::localHostName() : m_options.hostLabel);
    m_hostLabel = m_hostBase;
    m_instanceLabel = m_service.instanceName;
    // The service type with ".local" appended, e.g. "_orvanta._udp" becomes "_orvanta._udp.local".
    m_serviceName = dns::nameFromText(m_service.type + QStringLiteral(".local"));
    m_enumerationName = dns::nameFromText(QStringLiteral("_services._dns-sd._udp.local"));
    // TXT strings are built once here and reused in every announcement and answer.
    for (const auto &[key, value] : m_service.txt)
        m_texts.append(txtString(key, value));
    // Must run after the labels are set, because the names are built from them.
    updateNames();
}

MdnsAnnouncer::~MdnsAnnouncer() = default;

// With the 255-byte limit, key "k" and a 300-byte ASCII value give n = 253, so "k=" plus 253 bytes
// makes 255 bytes.
QByteArray MdnsAnnouncer::txtString(const QString &key, const QString &value)
{
    const QByteArray head = key.toUtf8() + '=';
    QByteArray v = value.toUtf8();
    if (head.size() + v.size() <= dns::kMaxCharacterString)
        return head + v;
    // n is 0 when the key alone fills the limit. The loop below then steps back from a
    // continuation byte to its character's lead byte, so left(n) drops the split character.
    qsizetype n = std::max<qsizetype>(0, dns::kMaxCharacterString - head.size());
    // Never end inside a multi-byte character: back up over continuation bytes.
    while (n > 0 && n < v.size() && (uchar(v[n]) & 0xC0) == 0x80)
        --n;
    // The final left() still cuts the head when the key alone is too long.
    return (head + v.left(n)).left(dns::kMaxCharacterString);
}

// Only the part before the first dot is used. Every run of other characters, non-ASCII letters
// included, becomes one '-', so "My PC.home" gives "My-PC".
QString MdnsAnnouncer::hostLabelFrom(const QString &computerName)
{
    QString label;
    for (QChar c : computerName.section(QLatin1Char('.'), 0, 0)) {
        if (c.isLetterOrNumber() && c.unicode() < 128)
            label.append(c);
        else if (!label.endsWith(QLatin1Char('-')))
            label.append(QLatin1Char('-'));
    }
    // Leading and trailing dashes are not valid in a host label.
    while (label.startsWith(QLatin1Char('-')))
        label.remove(0, 1);
    while (label.endsWith(QLatin1Char('-')))
        label.chop(1);
    // Leaves four characters free, so a renamed label "base-NNN" still fits in one label.
    label = label.left(dns::kMaxLabelLength - 4); // room for a "-NNN" rename
    // A name with nothing usable, e.g. all non-ASCII, falls back to a fixed label.
    return label.isEmpty() ? QStringLiteral("orvanta") : label;
}

void MdnsAnnouncer::updateNames()
{
    m_hostName = {m_hostLabel.toUtf8(), "local"};
    // The instance label is cut to the label limit in UTF-8 bytes, then placed under the service
    // name.
    m_instanceName = dns::Name{m_instanceLabel.toUtf8().left(dns::kMaxLabelLength)} + m_serviceName;
}

QString MdnsAnnouncer::hostName() const
{
    return dns::nameText(m_hostName);
}

QString MdnsAnnouncer::instanceName() const
{
    return dns::nameText(m_instanceName);
}

// Only from Idle. A second start while probing or announced does nothing.
QCoro::Task<void> MdnsAnnouncer::start()
{
    if (m_state != State::Idle)
        co_return;
    m_socket.open();
    beginProbing(randomBetween(std::chrono::milliseconds(0), m_options.probeDelayMax));
}

QCoro::Task<void> MdnsAnnouncer::stop()
{
    // Timers stop first, so no tick fires on the closed socket.
    m_probeTimer.stop();
    m_announceTimer.stop();
    // Goodbyes only make sense for records that were announced; a prober has published nothing.
    if (m_state == State::Announced) {
        // Goodbyes for the service's records. The host's address records stay: another
        // service of this host may still use the name, and they expire on their own.
        m_socket.multicast([this](const NetworkInterfaceInfo &iface) -> std::optional<dns::Message> {
            dns::Message m;
            m.flags = kResponseFlags;
            for (Record r : allRecords(iface)) {
                if (r.type == dns::kTypeA)
                    continue;
                // TTL 0 tells caches to drop the record.
                r.ttl = 0;
                m.answers.append(r);
            }
            return m;
        });
    }
    m_socket.close();
    // Idle makes onReceived ignore anything still queued.
    m_state = State::Idle;
    co_return;
}

// Used for the first probe, after a lost tie-break and after a rename. In every case the count
// restarts and any pending announcement is dropped.
void MdnsAnnouncer::beginProbing(std::chrono::milliseconds delay)
{
    m_state = State::Probing;
    m_probesSent = 0;
    m_announceTimer.stop();
    m_probeTimer.start(delay);
}

void MdnsAnnouncer::probeTick()
{
    // The tick after the last probe, one probeInterval later, announces. With probeCount 3, ticks
    // 1–3 send probes and tick 4 announces. announced() is emitted after the first announcement
    // has gone out.
    if (m_probesSent >= m_options.probeCount) {
        m_state = State::Announced;
        m_announcesSent = 0;
        announceTick();
        Q_EMIT announced();
        return;
    }
    m_socket.multicast([this](const NetworkInterfaceInfo &iface) -> std::optional<dns::Message> {
        dns::Message m;
        // Type ANY questions for both names, with the unicast-response bit set.
        m.questions = {dns::Question{m_hostName, dns::kTypeAny, dns::kClassIn, true},
                       dns::Question{m_instanceName, dns::kTypeAny, dns::kClassIn, true}};
        // The proposed records go in the authority section, which other probers use to tie-break.
        // Cache-flush is off because nothing is claimed yet.
        for (Record r : uniqueRecords(iface)) {
            r.cacheFlush = false;
            m.authorities.append(r);
        }
        return m;
    });
    ++m_probesSent;
    m_probeTimer.start(m_options.probeInterval);
}

void MdnsAnnouncer::announceTick()
{
    // Guards a timer tick that lands after stop or after a new round of probing.
    if (m_state != State::Announced || m_announcesSent >= m_options.announceCount)
        return;
    m_socket.multicast([this](const NetworkInterfaceInfo &iface) -> std::optional<dns::Message> {
        dns::Message m;
        m.flags = kResponseFlags;
        m.answers = allRecords(iface);
        return m;
    });
    // Restarted on every multicast of our records; answer() reads it for the unicast-response
    // rule.
    m_sinceMulticast.start();
    ++m_announcesSent;
    if (m_announcesSent < m_options.announceCount)
        m_announceTimer.start(m_options.announceInterval * (1 << (m_announcesSent - 1)));
}

// Records that this host alone may hold: SRV, TXT and one A per IPv4 address of this interface,
// all with cache-flush set. Each link learns only its own addresses.
QList<Record> MdnsAnnouncer::uniqueRecords(const NetworkInterfaceInfo &iface) const
{
    QList<Record> records;
    records.append(Record::srv(m_instanceName, m_hostName, m_service.port, m_options.hostRecordTtl, true));
    records.append(Record::txt(m_instanceName, m_texts, m_options.otherRecordTtl, true));
    for (const QHostAddress &address : iface.ipv4Addresses)
        records.append(Record::a(m_hostName, address, m_options.hostRecordTtl, true));
    return records;
}

// Adds the shared PTRs, service to instance and enumeration to service, ahead of the unique
// records.
QList<Record> MdnsAnnouncer::allRecords(const NetworkInterfaceInfo &iface) const
{
    QList<Record> records{Record::ptr(m_serviceName, m_instanceName, m_options.otherRecordTtl),
                          Record::ptr(m_enumerationName, m_serviceName, m_options.otherRecordTtl)};
    return records + uniqueRecords(iface);
}

// Union over all interfaces, deduplicated by name and data. Two interfaces give one SRV, one TXT
// and the A records of both.
QList<Record> MdnsAnnouncer::ownRecordsEverywhere() const
{
    QList<Record> records;
    for (const NetworkInterfaceInfo &iface : m_socket.interfaces()) {
        for (const Record &r : uniqueRecords(iface)) {
            if (std::none_of(records.begin(), records.end(),
                             [&](const Record &x) { return dns::sameName(x.name, r.name) && x.sameData(r); }))
                records.append(r);
        }
    }
    return records;
}

// Lets looped-back copies of our own messages be told apart from other hosts' claims.
bool MdnsAnnouncer::isOwnRecord(const Record &record) const
{
    const QList<Record> own = ownRecordsEverywhere();
    return std::any_of(own.begin(), own.end(),
                       [&](const Record &x) { return dns::sameName(x.name, record.name) && x.sameData(record); });
}

void MdnsAnnouncer::onReceived(const dns::Message &message, const QHostAddress &sender, quint16 port,
                               int interfaceIndex)
{
    if (m_state == State::Idle)
        return;
    // Responses count for conflicts only from the mDNS port; replies sent to legacy resolvers from
    // other ports are passed over.
    if (message.isResponse()) {
        if (port == m_options.port)
            checkConflicts(message);
        return;
    }
    // A prober does not own its names yet, so it answers no queries.
    if (m_state == State::Probing) {
        tieBreak(message);
        return;
    }
    answer(message, sender, port, interfaceIndex);
}

// Scans answers and additionals, and the first conflicting record ends the scan. A record on the
// host name renames the host; any other renames the instance. TTL 0 goodbyes and our own records
// never conflict.
void MdnsAnnouncer::checkConflicts(const dns::Message &response)
{
    const QList<Record> own = ownRecordsEverywhere();
    for (const QList<Record> *section : {&response.answers, &response.additionals}) {
        for (const Record &r : *section) {
            const bool host = dns::sameName(r.name, m_hostName);
            const bool instance = dns::sameName(r.name, m_instanceName);
            if (!host && !instance)
                continue;
            // During probing any record of the name is a claim on it; afterwards only a record of
            // a type we hold with other data (RFC 6762 sections 8.1 and 9).
            const bool typeHeld = std::any_of(own.begin(), own.end(), [&](const Record &x) {
                return dns::sameName(x.name, r.name) && x.type == r.type;
            });
            if ((m_state == State::Probing || typeHeld) && !isOwnRecord(r) && r.ttl > 0) {
                conflict(host);
                return;
            }
        }
    }
}

void MdnsAnnouncer::tieBreak(const dns::Message &probe)
{
    // Only probes carry authority records, so a plain query has nothing to compare.
    if (probe.authorities.isEmpty())
        return;
    const QList<Record> own = ownRecordsEverywhere();
    for (const dns::Name *name : {&m_hostName, &m_instanceName}) {
        QList<Record> theirs;
        for (const Record &r : probe.authorities) {
            if (dns::sameName(r.name, *name))
                theirs.append(r);
        }
        // Names the probe does not propose, or proposes only with our own records, are skipped.
        if (theirs.isEmpty() || std::all_of(theirs.begin(), theirs.end(), [&](const Record &r) { return isOwnRecord(r); }))
            continue; // our own probe, looped back
        QList<Record> ours;
        for (const Record &r : own) {
            if (dns::sameName(r.name, *name))
                ours.append(r);
        }
        // Losing restarts probing with the same name after probeConflictWait. Winning or a tie
        // keeps our probing going.
        if (compareRecordSets(ours, theirs) < 0) {
            // The other host wins; try the same name again a little later (RFC 6762 section 8.2).
            beginProbing(m_options.probeConflictWait);
            return;
        }
    }
}

void MdnsAnnouncer::conflict(bool hostName)
{
    // m_renames caps host and instance renames together. Past maxRenames the responder stops
    // entirely and goes Idle without a signal.
    if (++m_renames > m_options.maxRenames) {
        m_probeTimer.stop();
        m_announceTimer.stop();
        m_socket.close();
        m_state = State::Idle;
        return;
    }
    // RFC 6763 style: "host-2", "host-3", ... and "name (2)", "name (3)", ...
    if (hostName)
        m_hostLabel = m_hostBase + QLatin1Char('-') + QString::number(++m_hostRenames + 1);
    else
        m_instanceLabel = m_service.instanceName + QStringLiteral(" (%1)").arg(++m_instanceRenames + 1);
    // Rebuilt names come before renamed(), so handlers reading hostName() or instanceName() see
    // the new ones.
    updateNames();
    Q_EMIT renamed();
    // A renamed responder probes again at once, with no random delay.
    beginProbing(std::chrono::milliseconds(0));
}

void MdnsAnnouncer::answer(const dns::Message &query, const QHostAddress &sender, quint16 port, int interfaceIndex)
{
    if (query.questions.isEmpty())
        return;
    // A source port other than the mDNS port marks a one-shot legacy resolver, which is always
    // answered by unicast.
    const bool legacy = port != m_options.port;
    // The unicast-response bit is honoured while our records were multicast within the last
    // quarter of their TTL (RFC 6762 section 5.4); otherwise, and always for a probe, the answer
    // is multicast: a unicast reply to port 5353 may land in another responder's socket on that
    // host, and a prober must see it.
    const bool askedUnicast = std::all_of(query.questions.begin(), query.questions.end(),
                                          [](const dns::Question &q) { return q.unicastResponse; });
    // With hostRecordTtl 120 the window is 120 × 1000 / 4 = 30000 ms since our last multicast.
    const bool recentlyMulticast = m_sinceMulticast.isValid()
        && m_sinceMulticast.elapsed() < qint64(m_options.hostRecordTtl) * 1000 / 4;
    // A probe has authority records, so outside legacy mode it is always answered by multicast.
    const bool unicast = legacy || (askedUnicast && query.authorities.isEmpty() && recentlyMulticast);

    // The answers and additional records for one interface, after known-answer suppression.
    auto build = [this, query, legacy](const NetworkInterfaceInfo &iface) -> std::optional<dns::Message> {
        const QList<Record> records = allRecords(iface);
        QList<Record> answers;
        auto known = [&](const Record &r) {
            return std::any_of(query.answers.begin(), query.answers.end(), [&](const Record &k) {
                // An answer is suppressed when the query already lists it with at least half our
                // TTL: at TTL 120, a known answer with 60 suppresses it and one with 59 does not.
                return dns::sameName(k.name, r.name) && k.sameData(r) && k.ttl >= r.ttl / 2;
            });
        };
        auto contains = [](const QList<Record> &list, const Record &r) {
            return std::any_of(list.begin(), list.end(),
                               [&](const Record &x) { return dns::sameName(x.name, r.name) && x.sameData(r); });
        };
        for (const dns::Question &q : query.questions) {
            for (const Record &r : records) {
                // Duplicates are dropped, so several questions matching one record add it once.
                if (questionMatches(q, r) && !known(r) && !contains(answers, r))
                    answers.append(r);
            }
        }
        if (answers.isEmpty())
            return std::nullopt;
        // DNS-SD additional records: SRV, TXT and addresses for a PTR; addresses for an SRV.
        QList<Record> additionals;
        for (const Record &a : std::as_const(answers)) {
            for (const Record &r : records) {
                // A PTR to our instance brings its SRV, its TXT and the host's A records. An SRV
                // brings the A records. The enumeration PTR targets the service name, so it brings
                // none.
                const bool wanted = (a.type == dns::kTypePtr && dns::sameName(a.target, m_instanceName)
                                     && (dns::sameName(r.name, m_instanceName) || dns::sameName(r.name, m_hostName)))
                    || (a.type == dns::kTypeSrv && dns::sameName(r.name, m_hostName));
                if (wanted && r.type != dns::kTypePtr && !contains(answers, r) && !contains(additionals, r))
                    additionals.append(r);
            }
        }
        dns::Message m;
        m.flags = kResponseFlags;
        m.answers = answers;
        m.additionals = additionals;
        // Legacy replies echo the id and the questions, as a unicast DNS reply does.
        if (legacy) {
            // A one-shot resolver: echo its id and questions, short TTLs, no cache-flush bits.
            m.id = query.id;
            m.questions = query.questions;
            for (QList<Record> *list : {&m.answers, &m.additionals}) {
                for (Record &r : *list) {
                    r.ttl = std::min(r.ttl, kLegacyTtlCap);
                    r.cacheFlush = false;
                }
            }
        }
        return m;
    };

    if (unicast) {
        // The reply is built from the first interface that matches. The loop breaks there even
        // when that interface had nothing to answer.
        for (const NetworkInterfaceInfo &iface : m_socket.interfaces()) {
            if (!interfaceMatches(iface, interfaceIndex))
                continue;
            if (const auto m = build(iface))
                m_socket.unicast(*m, sender, port);
            break;
        }
        return;
    }
    auto send = [this, build, interfaceIndex] {
        // The message is built per interface, so each link hears only its own addresses.
        m_socket.multicast([&](const NetworkInterfaceInfo &iface) -> std::optional<dns::Message> {
            if (!interfaceMatches(iface, interfaceIndex))
                return std::nullopt;
            return build(iface);
        });
        m_sinceMulticast.start();
    };
    // Unique records are answered at once; shared ones after a random delay so that several
    // responders do not answer in the same instant (RFC 6762 section 6).
    bool shared = false;
    // Questions for the service PTR or the enumeration name ask about shared records and are
    // delayed. A question on the instance or host name is answered at once.
    for (const dns::Question &q : query.questions) {
        if (q.type == dns::kTypePtr || q.type == dns::kTypeAny)
            shared = shared || dns::sameName(q.name, m_serviceName) || dns::sameName(q.name, m_enumerationName);
    }
    // The timer has this object as context, so it is dropped if the responder is destroyed.
    if (shared)
        QTimer::singleShot(randomBetween(m_options.sharedAnswerDelayMin, m_options.sharedAnswerDelayMax), this,
                           [this, send] {
                               // State is checked again because stop or a rename may come between
                               // the query and the delayed send.
                               if (m_state == State::Announced)
                                   send();
                           });
    else
        send();
}

} // namespace orvanta

// The meta-object code sits in this object, so that using the class links only what it needs.
#include "moc_mdns_announcer.cpp"
