// A multicast DNS packet from anyone on the LAN. A message the parser accepts must encode and
// read back to the same records.

#include "fuzz_check.h"
#include "shared/platform/dns_message.h"

namespace {

using namespace orvanta::dns;

// Compares record lists position by position: equal counts, then each pair's name via sameName,
// its data via sameData, its TTL and its cache-flush bit, so a reordering of records fails the
// check.
bool sameRecords(const QList<Record> &a, const QList<Record> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!sameName(a[i].name, b[i].name) || !a[i].sameData(b[i]) || a[i].ttl != b[i].ttl
            || a[i].cacheFlush != b[i].cacheFlush)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto message = Message::parse(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (!message)
        return 0;
    // Each record of the three sections goes through canonicalRdata and the result is dropped,
    // only to run it on every record the parser accepted.
    for (const Record &r : message->answers + message->authorities + message->additionals)
        r.canonicalRdata();
    // An accepted message must survive encode and parse again, keeping its id and flags, its
    // questions and every record section.
    const auto again = Message::parse(message->encode());
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->id == message->id && again->flags == message->flags);
    FUZZ_CHECK(again->questions.size() == message->questions.size());
    for (qsizetype i = 0; i < again->questions.size(); ++i)
        FUZZ_CHECK(sameName(again->questions[i].name, message->questions[i].name)
                   && again->questions[i].type == message->questions[i].type);
    FUZZ_CHECK(sameRecords(again->answers, message->answers));
    FUZZ_CHECK(sameRecords(again->authorities, message->authorities));
    FUZZ_CHECK(sameRecords(again->additionals, message->additionals));
    return 0;
}
