// A DISCOVER / DISCOVER_RESPONSE datagram from anyone on the LAN.

#include "features/pairing/data/discovery_datagram.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (const auto datagram = orvanta::parseDiscoveryDatagram(QByteArrayView(data, qsizetype(size))))
        FUZZ_CHECK(size > 0);
    return 0;
}
