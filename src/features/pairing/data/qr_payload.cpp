/*
 * Turns a pairing QR payload into the compact JSON text its code carries, and reads such text
 * back. Encoding writes all eight members. Decoding refuses text that lacks what a phone needs to
 * connect: the four identifying texts and a port in range. Missing descriptive members get default
 * values.
 */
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

std::optional<QrPayload> QrPayload::decode(const QByteArray &text)
{
    const std::optional<boost::json::object> o = json::parseObject(text);
    if (!o)
        return std::nullopt;
    QrPayload payload;
    const auto deviceId = json::text(*o, "deviceId");
    const auto ip = json::text(*o, "ip");
    const auto sessionId = json::text(*o, "sessionId");
    const auto sessionKey = json::text(*o, "sessionKey");
    const boost::json::value *port = o->if_contains("port");
    // The port must be a JSON integer from 1 to 65535. A value stored as a double (8080.0), 0 or
    // 70000 all give nothing, so the int cast below always fits.
    if (!deviceId || !ip || !sessionId || !sessionKey || !port || !port->is_int64() || port->as_int64() < 1
        || port->as_int64() > 65535)
        return std::nullopt;
    payload.deviceId = *deviceId;
    // When json::text gives nothing for a descriptive member, it falls back: name "Unknown",
    // platform "unknown", app version empty.
    payload.deviceName = json::text(*o, "deviceName").value_or(QStringLiteral("Unknown"));
    payload.platform = json::text(*o, "platform").value_or(QStringLiteral("unknown"));
    payload.ip = *ip;
    payload.port = int(port->as_int64());
    payload.sessionId = *sessionId;
    payload.sessionKey = *sessionKey;
    payload.appVersion = json::text(*o, "appVersion").value_or(QString());
    return payload;
}

} // namespace orvanta
