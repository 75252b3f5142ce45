#pragma once

// The DNS message format as multicast DNS uses it (RFC 1035, RFC 6762): the model, a parser that
// refuses malformed input as a whole, and a writer with name compression.

#include "shared/services/peer_limits.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>

#include <optional>

namespace orvanta::dns {

// Record types and classes used here.
constexpr quint16 kTypeA = 1;
constexpr quint16 kTypePtr = 12;
constexpr quint16 kTypeTxt = 16;
constexpr quint16 kTypeAaaa = 28;
constexpr quint16 kTypeSrv = 33;
constexpr quint16 kTypeNsec = 47;
constexpr quint16 kTypeAny = 255;
constexpr quint16 kClassIn = 1;
constexpr quint16 kClassAny = 255;

constexpr quint16 kFlagResponse = 0x8000;
constexpr quint16 kFlagAuthoritative = 0x0400;
constexpr quint16 kFlagTruncated = 0x0200;

// The parser's limits (kMaxRecordsPerMessage, kMaxNameLength, ...) are in peer_limits.h.

// A domain name as its labels, without the empty root label. Labels are raw bytes (UTF-8).
using Name = QList<QByteArray>;

Name nameFromText(const QString &dotted); // "a.b.local" -> {"a","b","local"} (no escapes)
QString nameText(const Name &name);       // labels joined with '.'
bool sameName(const Name &a, const Name &b); // ASCII case-insensitive
QByteArray nameKey(const Name &name);     // lower-cased wire form, for maps

struct Question {
    Name name;
    quint16 type = 0;
    quint16 cls = kClassIn;
    bool unicastResponse = false; // the QU bit

    bool operator==(const Question &) const = default;
};

struct Record {
    Name name;
    quint16 type = 0;
    quint16 cls = kClassIn;
    bool cacheFlush = false;
    quint32 ttl = 0;

    // Parsed rdata of the types used here; `rdata` keeps the raw bytes of other types.
    Name target;             // PTR, SRV
    quint16 priority = 0;    // SRV
    quint16 weight = 0;      // SRV
    quint16 port = 0;        // SRV
    QList<QByteArray> texts; // TXT character-strings
    quint32 ipv4 = 0;        // A
    QByteArray rdata;        // other types

    // Same type, class and data (names compared case-insensitively); TTL and flags aside.
    bool sameData(const Record &other) const;
    // The rdata in canonical form (names uncompressed and lower-cased), for ordering.
    QByteArray canonicalRdata() const;

    static Record a(const Name &name, const QHostAddress &address, quint32 ttl, bool cacheFlush);
    static Record ptr(const Name &name, const Name &target, quint32 ttl);
    static Record srv(const Name &name, const Name &target, quint16 port, quint32 ttl, bool cacheFlush);
    static Record txt(const Name &name, const QList<QByteArray> &texts, quint32 ttl, bool cacheFlush);
};

struct Message {
    quint16 id = 0;
    quint16 flags = 0;
    QList<Question> questions;
    QList<Record> answers;
    QList<Record> authorities;
    QList<Record> additionals;

    bool isResponse() const { return flags & kFlagResponse; }

    // nullopt for anything malformed: short header, counts beyond the data or the limits, bad
    // label lengths, compression pointers that loop or point outside the message or forward or
    // that are followed too often,
    // names over 255 bytes, truncated records, rdata that does not fit its type. Bytes after the
    // last record are ignored.
    static std::optional<Message> parse(const QByteArray &bytes);
    QByteArray encode() const;
};

} // namespace orvanta::dns
