/*
 * Checks the DNS wire codec: a sample response is encoded and parsed back field by field, then
 * Message::parse must refuse hand-built malformed packets, pointer chains past the limit, messages
 * with too many name steps, and every truncation of the sample. packet and aTail build raw bytes
 * from a 12-byte header and record fragments, so each case sets exactly the counts and lengths the
 * parser checks. Randomly damaged copies of the sample must be handled without crashing.
 */
#include "shared/platform/dns_message.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace orvanta;
using namespace orvanta::dns;

namespace {

// Builds a response whose PTR answer and SRV, TXT and A additionals reuse the same service,
// instance and host names, so encode has repeated names to compress. The trailing true on the
// additionals sets the cache-flush bit, which the round trip reads back on the SRV record.
Message sample()
{
    const Name service = nameFromText("_orvanta._udp.local");
    const Name instance = Name{"dev-1"} + service;
    const Name host = nameFromText("desk.local");
    Message m;
    m.id = 7;
    m.flags = kFlagResponse | kFlagAuthoritative;
    m.questions = {Question{service, kTypePtr, kClassIn, true}};
    m.answers = {Record::ptr(service, instance, 4500)};
    m.additionals = {Record::srv(instance, host, 41235, 120, true),
                     Record::txt(instance, {"id=dev-1", "nm=Desk"}, 4500, true),
                     Record::a(host, QHostAddress("10.1.2.3"), 120, true)};
    return m;
}

TEST(DnsMessage, EncodesWithCompressionAndParsesBack)
{
    const Message m = sample();
    const QByteArray bytes = m.encode();
    EXPECT_LT(bytes.size(), 150); // names after the first are compressed
    const auto back = Message::parse(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->id, 7);
    EXPECT_TRUE(back->isResponse());
    EXPECT_EQ(back->questions, m.questions);
    ASSERT_EQ(back->answers.size(), 1);
    EXPECT_TRUE(sameName(back->answers[0].target, m.answers[0].target));
    ASSERT_EQ(back->additionals.size(), 3);
    EXPECT_EQ(back->additionals[0].port, 41235);
    EXPECT_TRUE(back->additionals[0].cacheFlush);
    EXPECT_EQ(back->additionals[1].texts, (QList<QByteArray>{"id=dev-1", "nm=Desk"}));
    EXPECT_EQ(QHostAddress(back->additionals[2].ipv4), QHostAddress("10.1.2.3"));
    // sameData compares each record's data as a whole, so SRV target, TXT strings and address all
    // survive, not just the fields checked above.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(back->additionals[i].sameData(m.additionals[i]));
    EXPECT_TRUE(sameName(nameFromText("DEV-1.Local"), nameFromText("dev-1.local")));
}

// Bytes of a message given as header counts and a body.
QByteArray packet(quint16 qd, quint16 an, const QByteArray &body, quint16 flags = 0x8400)
{
    QByteArray h(12, '\0');
    h[2] = char(flags >> 8);
    h[3] = char(flags);
    h[4] = char(qd >> 8);
    h[5] = char(qd);
    h[6] = char(an >> 8);
    h[7] = char(an);
    return h + body;
}

// An A record's fixed part after its name, with the given rdata length.
QByteArray aTail(quint16 rdlength)
{
    // Type, class and TTL, then a big-endian two-byte rdlength that may differ from the bytes
    // actually appended, so a case can misstate the rdata size.
    return QByteArray("\x00\x01\x00\x01\x00\x00\x00\x78", 8) + char(rdlength >> 8) + char(rdlength);
}

struct BadCase {
    const char *name;
    QByteArray bytes;
};

TEST(DnsMessage, RefusesMalformedPackets)
{
    QByteArray longName;
    // Five labels of 63 bytes take 5 × 64 = 320 bytes on the wire, past the 255-byte name limit,
    // even though each label alone is valid.
    for (int i = 0; i < 5; ++i)
        longName += char(63) + QByteArray(63, 'a');
    const std::vector<BadCase> cases = {
        {"empty", QByteArray()},
        {"short header", QByteArray(11, '\0')},
        {"question count beyond the data", packet(2, 0, QByteArray("\x00\x00\x01\x00\x01", 5))},
        {"absurd counts", packet(65535, 65535, QByteArray(100, '\0'))},
        {"label longer than the packet", packet(1, 0, QByteArray("\x20" "abc", 4))},
        {"pointer to itself", packet(1, 0, QByteArray("\xc0\x0c\x00\x01\x00\x01", 6))},
        {"two pointers in a loop", packet(1, 0, QByteArray("\x01" "a\xc0\x0e\x00\x01\x00\x01\x00\x00", 10)
                                                    .replace(2, 2, QByteArray("\xc0\x0c", 2)))},
        {"pointer forward", packet(1, 0, QByteArray("\xc0\x12\x00\x01\x00\x01\x01" "a\x00", 9))},
        {"pointer out of range", packet(1, 0, QByteArray("\xc3\xff\x00\x01\x00\x01", 6))},
        {"pointer cut in half", packet(1, 0, QByteArray("\xc0", 1))},
        {"reserved label type", packet(1, 0, QByteArray("\x41" "a\x00\x00\x01\x00\x01", 7))},
        {"name over 255 bytes", packet(1, 0, longName + QByteArray("\x00\x00\x01\x00\x01", 5))},
        {"record cut before its rdata", packet(0, 1, QByteArray("\x00", 1) + aTail(4) + "\x0a\x00")},
        {"rdlength beyond the packet", packet(0, 1, QByteArray("\x00", 1) + aTail(400) + "\x0a\x00\x00\x01")},
        {"A record of 3 bytes", packet(0, 1, QByteArray("\x00", 1) + aTail(3) + "\x0a\x00\x00")},
        {"TXT string beyond its rdata",
         packet(0, 1, QByteArray("\x00\x00\x10\x00\x01\x00\x00\x00\x78\x00\x03\x05" "ab", 14))},
        {"SRV without target", packet(0, 1, QByteArray("\x00\x00\x21\x00\x01\x00\x00\x00\x78\x00\x05\x00\x00\x00\x00\x01", 16))},
        {"PTR name past its rdata",
         packet(0, 1, QByteArray("\x00\x00\x0c\x00\x01\x00\x00\x00\x78\x00\x02\x03" "abc\x00", 16))},
    };
    for (const BadCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(Message::parse(c.bytes));
    }
}

// A chain of names, each only a pointer to the one before it: question 0 is "a", question i
// points at question i-1, and one A record points at the last question, `hops` jumps from "a".
QByteArray pointerChain(int hops)
{
    // Question 0 starts right after the 12-byte header, at offset 12, which is the address that
    // later pointers use.
    QByteArray body("\x01" "a\x00\x00\x01\x00\x01", 7);
    int last = 12;
    for (int i = 1; i < hops; ++i) {
        const int here = 12 + int(body.size());
        body += char(0xC0 | (last >> 8));
        body += char(last & 0xFF);
        body += QByteArray("\x00\x01\x00\x01", 4);
        last = here;
    }
    // The answer's name points at the last question, so reading it follows `hops` pointers in all:
    // with hops = 3 it jumps to question 2, then 1, then 0, where "a" is spelt out.
    body += char(0xC0 | (last >> 8));
    body += char(last & 0xFF);
    body += aTail(4) + QByteArray("\x0a\x00\x00\x01", 4);
    return packet(quint16(hops), 1, body);
}

TEST(DnsMessage, FollowsPointerChainsUpToTheLimit)
{
    // The limit is inclusive: exactly kMaxPointerHops jumps parse, and one more is refused.
    const auto ok = Message::parse(pointerChain(kMaxPointerHops));
    ASSERT_TRUE(ok);
    EXPECT_EQ(nameText(ok->answers.first().name), "a");
    EXPECT_FALSE(Message::parse(pointerChain(kMaxPointerHops + 1)));
}

TEST(DnsMessage, RefusesMessagesThatWalkNamesTooOften)
{
    // 63 labels of 1 byte, then 300 records that all point at them: 19,000 label steps.
    QByteArray body;
    for (int i = 0; i < 63; ++i)
        body += QByteArray("\x01" "x", 2);
    body += QByteArray("\x00\x00\x01\x00\x01", 5);
    // Each record is 16 bytes: a 2-byte pointer to offset 12, the 10-byte fixed part and 4 address
    // bytes.
    for (int i = 0; i < 300; ++i)
        body += QByteArray("\xc0\x0c", 2) + aTail(4) + QByteArray("\x0a\x00\x00\x01", 4);
    // The question and 300 records each walk all 63 labels: 301 × 63 = 18,963 steps.
    EXPECT_FALSE(Message::parse(packet(1, 300, body)));
    // Dropping the last 200 records of 16 bytes leaves 100, matching the answer count: 101 × 63 =
    // 6,363 steps must still parse.
    EXPECT_TRUE(Message::parse(packet(1, 100, body.left(int(body.size()) - 200 * 16)))); // 6,400 steps
}

TEST(DnsMessage, SurvivesEveryTruncationAndRandomDamage)
{
    const QByteArray good = sample().encode();
    // Every strict prefix of a valid message, down to the empty one, must be refused.
    for (qsizetype n = 0; n < good.size(); ++n)
        EXPECT_FALSE(Message::parse(good.left(n))) << n;
    QRandomGenerator rng(12345);
    int parsed = 0;
    for (int round = 0; round < 20000; ++round) {
        QByteArray bytes = good;
        const int flips = 1 + int(rng.bounded(4));
        for (int i = 0; i < flips; ++i)
            bytes[rng.bounded(int(bytes.size()))] = char(rng.bounded(256));
        if (Message::parse(bytes))
            ++parsed; // damage inside a label or a TTL may still be a valid message
    }
    // At least one damaged copy must still parse, so the parser is not simply refusing everything.
    EXPECT_GT(parsed, 0);
}

} // namespace
