#pragma once

#include "shared/platform/dns_message.h"
#include "shared/platform/dns_sd_announcer.h"
#include "shared/platform/dns_sd_service.h"
#include "shared/platform/mdns_options.h"
#include "shared/platform/mdns_socket.h"

#include <QElapsedTimer>
#include <QTimer>

namespace orvanta {

class NetworkInterfaces;

// A small multicast DNS responder (RFC 6762/6763) for one DNS-SD service: it probes its host and
// instance names (renaming on conflict), announces, answers queries with known-answer
// suppression (multicast, unicast-response bit and legacy unicast), and says goodbye on stop.
// Lives on the event-loop thread; the interface list must outlive it.
class MdnsAnnouncer : public DnsSdAnnouncer {
    Q_OBJECT
public:
    MdnsAnnouncer(NetworkInterfaces &interfaces, MdnsOptions options, DnsSdServiceDescription service,
                  QObject *parent = nullptr);
    ~MdnsAnnouncer() override;

    QCoro::Task<void> start() override;
    QCoro::Task<void> stop() override;

    // The names in use (after any renaming), e.g. "host.local" and "id._orvanta._udp.local".
    QString hostName() const;
    QString instanceName() const;
    bool isAnnounced() const { return m_state == State::Announced; }

    // A TXT attribute as one DNS character-string: key=value, the value cut at a UTF-8
    // character boundary so that the whole is at most 255 bytes.
    static QByteArray txtString(const QString &key, const QString &value);
    // A DNS label from a computer name: letters, digits and '-', at most 63 bytes.
    static QString hostLabelFrom(const QString &computerName);

Q_SIGNALS:
    void announced();
    void renamed();

private:
    enum class State { Idle, Probing, Announced };

    void beginProbing(std::chrono::milliseconds delay);
    void probeTick();
    void announceTick();
    void onReceived(const dns::Message &message, const QHostAddress &sender, quint16 port, int interfaceIndex);
    void checkConflicts(const dns::Message &response);
    void tieBreak(const dns::Message &probe);
    void answer(const dns::Message &query, const QHostAddress &sender, quint16 port, int interfaceIndex);
    void conflict(bool hostName);

    QList<dns::Record> uniqueRecords(const NetworkInterfaceInfo &iface) const;
    QList<dns::Record> allRecords(const NetworkInterfaceInfo &iface) const;
    QList<dns::Record> ownRecordsEverywhere() const;
    bool isOwnRecord(const dns::Record &record) const;
    void updateNames();

    MdnsOptions m_options;
    DnsSdServiceDescription m_service;
    MdnsSocket m_socket;
    State m_state = State::Idle;
    QTimer m_probeTimer;
    QTimer m_announceTimer;
    int m_probesSent = 0;
    int m_announcesSent = 0;
    QElapsedTimer m_sinceMulticast; // since our records were last multicast
    int m_renames = 0;
    int m_hostRenames = 0;
    int m_instanceRenames = 0;

    QString m_hostBase;
    QString m_hostLabel;
    QString m_instanceLabel;
    dns::Name m_serviceName;  // _orvanta._udp.local
    dns::Name m_instanceName; // <instance>._orvanta._udp.local
    dns::Name m_hostName;     // <host>.local
    dns::Name m_enumerationName;
    QList<QByteArray> m_texts;
};

} // namespace orvanta
