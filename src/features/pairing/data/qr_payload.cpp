#include "features/pairing/data/qr_payload.h"

#include "shared/services/json.h"

namespace orvanta {

QByteArray QrPayload::encode() const
{
    // Boost.JSON keeps insertion order and writes UTF-8 as it is; phones read the members by
    // name, but the order keeps the code identical across editions.
    boost::json::object o;
    o["deviceId"] = json::str(deviceId);
    o["deviceName"] = json::str(deviceName);
    o["platform"] = json::str(platform);
    o["ip"] = json::str(ip);
    o["port"] = port;
    o["sessionId"] = json::str(sessionId);
    o["sessionKey"] = json::str(sessionKey);
    o["appVersion"] = json::str(appVersion);
    return json::serialize(o);
}

} // namespace orvanta
