// The pairing QR payload: any field values (device names are the user's) must give one line of
// JSON that reads back to the same values.

#include "features/pairing/data/qr_payload.h"
#include "fuzz_check.h"
#include "shared/services/json.h"

#include <fuzzer/FuzzedDataProvider.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace orvanta;
    // The port comes from the provider's integer and each text field from a string of up to 300
    // bytes; once the input runs out, later strings come back empty.
    FuzzedDataProvider in(data, size);
    const auto text = [&in] {
        const std::string s = in.ConsumeRandomLengthString(300);
        // Invalid UTF-8 is replaced during conversion, so the payload only holds text that QString
        // can represent.
        return QString::fromUtf8(s.data(), qsizetype(s.size()));
    };
    QrPayload p;
    p.port = in.ConsumeIntegral<int>();
    p.deviceId = text();
    p.deviceName = text();
    p.platform = text();
    p.ip = text();
    p.sessionId = text();
    p.sessionKey = text();
    p.appVersion = text();

    const QByteArray line = p.encode();
    FUZZ_CHECK(!line.contains('\n'));
    const auto o = json::parseObject(line);
    FUZZ_CHECK(o.has_value());
    QrPayload back;
    back.deviceId = *json::text(*o, "deviceId");
    back.deviceName = *json::text(*o, "deviceName");
    back.platform = *json::text(*o, "platform");
    back.ip = *json::text(*o, "ip");
    // The port is read as a 64-bit integer and narrowed back, so any int, negative ones included,
    // must survive the round trip.
    back.port = int(o->at("port").as_int64());
    back.sessionId = *json::text(*o, "sessionId");
    back.sessionKey = *json::text(*o, "sessionKey");
    back.appVersion = *json::text(*o, "appVersion");
    FUZZ_CHECK(back == p);
    return 0;
}
