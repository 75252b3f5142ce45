#pragma once

#include "shared/platform/dns_message.h"
#include "shared/platform/dns_sd_browser.h"
#include "shared/platform/mdns_options.h"
#include "shared/platform/mdns_socket.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QTimer>

#include <map>
#include <unordered_map>

namespace orvanta {

class NetworkInterfaces;

// A multicast DNS browser for one DNS-SD service type (RFC 6762/6763): queries at growing
// intervals with known answers, keeps a cache with TTL expiry (cache-flush and goodbye rules,
// refresh queries at 80-95 % of each record's life, records dropped when the queries that should
// have drawn them stay unanswered), reports found and lost instances, and resolves an instance on
// request. An instance lives while its PTR does and, once its SRV was heard, while an SRV does.
// The cache is indexed by owner name and bounded (MdnsOptions::maxCacheRecords, maxInstances):
// a packet costs the same whatever the cache holds; expiry and refresh run from one timer set to
// the earliest deadline. Lives on the event-loop thread; the interface list must outlive it.
class MdnsBrowser : public DnsSdBrowser {
    Q_OBJECT
public:
    MdnsBrowser(NetworkInterfaces &interfaces, MdnsOptions options, QString type, QObject *parent = nullptr);
    ~MdnsBrowser() override;

    QCoro::Task<void> start() override;
    void resolve(const DnsSdService &service) override;
    void queryNow() override;
    QCoro::Task<void> stop() override;

    int cacheSize() const { return m_recordCount; }
    int instanceCount() const { return int(m_touched.size()); }
    // Work done so far, as counts: packets handled and cache entries looked at on the way
    // (lookups, comparisons, sweeps). Tests compare the work per packet, never its time.
    quint64 packetsHandled() const { return m_packets; }
    quint64 entriesVisited() const { return m_visited; }

private:
    struct CacheEntry {
        dns::Record record;
        qint64 received = 0; // ms on m_clock
        qint64 expires = 0;
        int refreshStage = 0; // refresh queries sent at 80, 85, 90, 95 % of the TTL
        int unanswered = 0;   // queries since `unansweredSince` that should have drawn it
        qint64 unansweredSince = 0;
    };
    struct PendingResolve {
        DnsSdService service;
        dns::Name name;
        qint64 giveUpAt = 0;
        qint64 nextQueryAt = 0;
        qint64 interval = 0;
    };

    void onReceived(const dns::Message &message, const QHostAddress &sender, quint16 port, int interfaceIndex);
    void store(const dns::Record &record, qint64 now);
    void browseQuery();
    void maintain();
    void armMaintenance(qint64 at);
    void tryResolvePending();
    std::optional<DnsSdService> resolvedService(const PendingResolve &pending);
    void sendQuestions(const QList<dns::Question> &questions, bool withKnownAnswers = true);
    void noteQuery(const QList<dns::Question> &questions, const QList<dns::Record> &knownAnswers, qint64 now);
    void noteAsked(CacheEntry &entry, qint64 now);
    bool isFromThisHost(const QHostAddress &sender) const;
    DnsSdTxt txtOf(const QByteArray &instanceKey);
    bool isInstanceOfType(const dns::Name &name) const;
    bool isServicePtr(const dns::Record &record) const;
    qint64 lifetime(const dns::Record &record) const; // ms
    qint64 nextDeadline(const CacheEntry &entry) const;

    // Bookkeeping of the index.
    QList<CacheEntry> *setOf(const QByteArray &key, quint16 type);
    void touch(const QByteArray &instanceKey);
    void makeRoom(const QByteArray &keep);
    void evictInstance(const QByteArray &instanceKey);
    void removePtr(const QByteArray &instanceKey);
    void removeEntry(const QByteArray &key, qsizetype index);
    void dropOrphanHost(const QByteArray &hostKey);
    void reportChanges();

    MdnsOptions m_options;
    QString m_type;
    dns::Name m_serviceName;
    MdnsSocket m_socket;
    bool m_running = false;
    QElapsedTimer m_clock;
    QTimer m_queryTimer;
    QTimer m_maintenanceTimer;
    qint64 m_maintenanceAt = 0; // when m_maintenanceTimer fires (ms on m_clock)
    std::chrono::milliseconds m_queryInterval{0};
    int m_queriesWithoutKnownAnswers = 0; // browse queries still to send without known answers

    struct KeyHash {
        size_t operator()(const QByteArray &key) const { return qHash(key); }
    };
    // The cache: the service type's PTRs by the key of the instance they name; every other
    // record (the instances' SRV and TXT, the hosts' A) by the key of its owner name. Node-based
    // maps: an entry stays where it is while others come and go.
    std::unordered_map<QByteArray, CacheEntry, KeyHash> m_ptrs;
    std::unordered_map<QByteArray, QList<CacheEntry>, KeyHash> m_records;
    int m_recordCount = 0;
    QHash<QByteArray, int> m_srvTargets; // host key -> cached SRVs naming it (its A records are kept)
    // Instances (PTR, SRV or TXT held) by when they were last heard from, for eviction.
    QHash<QByteArray, quint64> m_touched;
    std::map<quint64, QByteArray> m_byTouch;
    quint64 m_touchCount = 0;

    QSet<QByteArray> m_reported;     // instances whose `found` went out and whose `lost` has not
    QList<QByteArray> m_foundQueue;  // PTRs added since the last report
    QList<DnsSdService> m_lostQueue; // reported instances removed since the last report
    QHash<QByteArray, PendingResolve> m_pending;
    bool m_resolveCheckPosted = false;

    quint64 m_packets = 0;
    quint64 m_visited = 0;
};

} // namespace orvanta
