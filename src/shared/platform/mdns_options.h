#pragma once

#include <QHostAddress>
#include <QString>

#include <chrono>

namespace orvanta {

// Every address, port, interval and limit of the multicast DNS responder and browser, with the
// values of RFC 6762 as defaults. Tests use another port and shrunk times.
struct MdnsOptions {
    QHostAddress group = QHostAddress(QStringLiteral("224.0.0.251"));
    quint16 port = 5353;
    // The host label announced as "<label>.local"; empty: the computer's host name.
    QString hostLabel;

    // Responder.
    std::chrono::milliseconds probeDelayMax{250}; // random wait before the first probe
    std::chrono::milliseconds probeInterval{250};
    int probeCount = 3;
    std::chrono::milliseconds probeConflictWait{1000}; // after losing a simultaneous-probe tie-break
    std::chrono::milliseconds announceInterval{1000};
    int announceCount = 2;
    std::chrono::milliseconds sharedAnswerDelayMin{20}; // multicast answers with shared records
    std::chrono::milliseconds sharedAnswerDelayMax{120};
    quint32 hostRecordTtl = 120;   // A, SRV (seconds)
    quint32 otherRecordTtl = 4500; // PTR, TXT (seconds)
    int maxRenames = 100;

    // Browser.
    std::chrono::milliseconds firstQueryInterval{1000};
    std::chrono::milliseconds maxQueryInterval{std::chrono::minutes(60)};
    std::chrono::milliseconds goodbyeGrace{1000}; // a record with TTL 0 is forgotten this much later
    std::chrono::milliseconds ttlUnit{1000};      // how long one second of a record's TTL lasts
    std::chrono::milliseconds resolveGiveUp{std::chrono::seconds(30)};
    // A cached record that at least two queries on the link should have drawn, and that no
    // response has carried for this long since the first of them, is dropped (RFC 6762 sections
    // 10.4 and 10.5): a host that went away without goodbyes is forgotten before its TTL ends.
    std::chrono::milliseconds unansweredWindow{std::chrono::seconds(10)};
    // Bounds of what the network can make the browser hold. Beyond either, the instance heard
    // from least recently goes (with a lost event), so a flood of new instances costs the same
    // per packet however long it lasts, and leaves the newest in the cache.
    int maxCacheRecords = 1024;
    int maxInstances = 256;
};

} // namespace orvanta
