#include "features/pairing/data/discovery_datagram.h"

#include "shared/services/json.h"
#include "shared/services/wire_protocol.h"

namespace orvanta {

namespace {

// The text of a member that must be a string when present. `ok` turns false when it is
// present with another JSON type.
std::optional<QString> optionalText(const boost::json::object &o, boost::json::string_view key, bool &ok)
{
    auto it = o.find(key);
    if (it == o.end())
        return std::nullopt;
    if (!it->value().is_string()) {
        ok = false;
        return std::nullopt;
    }
    return json::qstr(it->value().as_string());
}

} // namespace

std::optional<DiscoveryDatagram> parseDiscoveryDatagram(QByteArrayView data)
{
    const auto object = json::parseObject(data);
    if (!object)
        return std::nullopt;
    bool ok = true;
    const auto type = optionalText(*object, "type", ok);
    auto deviceId = optionalText(*object, "deviceId", ok);
    auto deviceName = optionalText(*object, "deviceName", ok);
    auto platform = optionalText(*object, "platform", ok);
    if (!ok || !deviceId || !type)
        return std::nullopt;
    const bool isDiscover = *type == QLatin1String(wire::type::kDiscover);
    if (!isDiscover && *type != QLatin1String(wire::type::kDiscoverResponse))
        return std::nullopt;
    return DiscoveryDatagram{isDiscover, std::move(*deviceId), std::move(deviceName), std::move(platform)};
}

} // namespace orvanta
