// Cost of reading mDNS packets: a typical service response, and the most expensive packet a
// peer can build within one Ethernet frame (every name a long chain of compression pointers).
// Prints microseconds per packet; the RESULT line is the costliest packet that is still read.
#include "shared/platform/dns_message.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

using namespace orvanta::dns;

namespace {

QByteArray typical()
{
    const Name service = nameFromText("_orvanta._udp.local");
    const Name instance = Name{"11111111-2222-4333-8444-555555555555"} + service;
    const Name host = nameFromText("desk.local");
    Message m;
    m.flags = kFlagResponse | kFlagAuthoritative;
    m.answers = {Record::ptr(service, instance, 4500)};
    m.additionals = {Record::srv(instance, host, 41235, 120, true),
                     Record::txt(instance, {"id=11111111-2222-4333-8444-555555555555", "nm=Desk", "pl=linux", "v=1.0.0"},
                                 4500, true),
                     Record::a(host, QHostAddress("10.1.2.3"), 120, true)};
    return m.encode();
}

// About 1400 bytes of names that are only compression pointers, each question pointing at the
// one before it (`hops` of them), then as many A records as fit, each pointing at the last.
QByteArray hostile(int hops)
{
    QByteArray p(12, '\0');
    p += QByteArray("\x01" "a\x00\x00\x01\x00\x01", 7);
    int last = 12;
    for (int i = 1; i < hops; ++i) {
        const int here = int(p.size());
        p += char(0xC0 | (last >> 8));
        p += char(last & 0xFF);
        p += QByteArray("\x00\x01\x00\x01", 4);
        last = here;
    }
    int records = 0;
    while (p.size() + 16 <= 1400) {
        p += char(0xC0 | (last >> 8));
        p += char(last & 0xFF);
        p += QByteArray("\x00\x01\x00\x01\x00\x00\x00\x78\x00\x04\x0a\x00\x00\x01", 14);
        ++records;
    }
    p[2] = char(0x84);
    p[4] = char(hops >> 8);
    p[5] = char(hops & 0xFF);
    p[6] = char(records >> 8);
    p[7] = char(records & 0xFF);
    return p;
}

double microsPerParse(const QByteArray &bytes, int rounds, bool *ok)
{
    QElapsedTimer t;
    t.start();
    int parsed = 0;
    for (int i = 0; i < rounds; ++i)
        parsed += Message::parse(bytes).has_value();
    *ok = parsed == rounds;
    return double(t.nsecsElapsed()) / 1000.0 / rounds;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    bool ok = false;
    const double t = microsPerParse(typical(), 200000, &ok);
    std::printf("typical response (%d bytes): %.2f us per parse (%s)\n", int(typical().size()), t, ok ? "parsed" : "refused");
    const double refused = microsPerParse(hostile(kMaxPointerHops + 1), 20000, &ok);
    std::printf("pointer chains of %d hops (%d bytes): %.2f us per parse (%s)\n", kMaxPointerHops + 1,
                int(hostile(kMaxPointerHops + 1).size()), refused,
                ok ? "parsed" : "refused");
    // The longest chains the parser follows.
    const double h = microsPerParse(hostile(kMaxPointerHops), 20000, &ok);
    std::printf("pointer chains of %d hops (%d bytes): %.2f us per parse (%s)\n", kMaxPointerHops,
                int(hostile(kMaxPointerHops).size()),
                h, ok ? "parsed" : "refused");
    std::printf("RESULT dns_parse_hostile=%.2f us\n", h);
    return 0;
}
