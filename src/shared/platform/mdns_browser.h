#pragma once

#include "shared/platform/dns_message.h"
#include "shared/platform/dns_sd_browser.h"
#include "shared/platform/mdns_options.h"
#include "shared/platform/mdns_socket.h"

#include <QElapsedTimer>
#include <QHash>
#include <QTimer>

namespace orvanta {

class NetworkInterfaces;

// A multicast DNS browser for one DNS-SD service type (RFC 6762/6763): queries at growing
// intervals with known answers, keeps a cache with TTL expiry (cache-flush and goodbye rules,
// refresh queries at 80-95 % of each record's life, records dropped when the queries that should
// have drawn them stay unanswered), reports found and lost instances, and resolves an instance on
// request. An instance lives while its PTR does and, once its SRV was heard, while an SRV does.
// Lives on the event-loop thread; the interface list must outlive it.
class MdnsBrowser : public DnsSdBrowser {
    Q_OBJECT
public:
    MdnsBrowser(NetworkInterfaces &interfaces, MdnsOptions options, QString type, QObject *parent = nullptr);
    ~MdnsBrowser() override;

    QCoro::Task<void> start() override;
    void resolve(const DnsSdService &service) override;
    void queryNow() override;
    QCoro::Task<void> stop() override;

    int cacheSize() const { return int(m_cache.size()); }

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
    void scheduleMaintenance();
    void updateInstances(const QHash<QByteArray, DnsSdTxt> &lastTxt);
    void tryResolvePending();
    std::optional<DnsSdService> resolvedService(const PendingResolve &pending) const;
    void sendQuestions(const QList<dns::Question> &questions, bool withKnownAnswers = true);
    void noteQuery(const QList<dns::Question> &questions, const QList<dns::Record> &knownAnswers, qint64 now);
    bool isFromThisHost(const QHostAddress &sender) const;
    DnsSdTxt txtOf(const dns::Name &instance) const;
    bool isInstanceOfType(const dns::Name &name) const;
    qint64 lifetime(const dns::Record &record) const; // ms

    MdnsOptions m_options;
    QString m_type;
    dns::Name m_serviceName;
    MdnsSocket m_socket;
    bool m_running = false;
    QElapsedTimer m_clock;
    QTimer m_queryTimer;
    QTimer m_maintenanceTimer;
    std::chrono::milliseconds m_queryInterval{0};
    int m_queriesWithoutKnownAnswers = 0; // browse queries still to send without known answers
    QList<CacheEntry> m_cache;
    QHash<QByteArray, dns::Name> m_instances; // live PTR targets by name key
    QHash<QByteArray, PendingResolve> m_pending;
};

} // namespace orvanta
