/*
 * Builds and reads the {"type", "payload"} envelope. makeEnvelope writes the type first so that
 * the text form can be sorted by its leading key. readEnvelope returns views into the given
 * object, and the text overload of envelopeType reads the type from serialized bytes without
 * parsing.
 */
#include "shared/services/envelope.h"

namespace orvanta {

boost::json::object makeEnvelope(std::string_view type, boost::json::object payload)
{
    boost::json::object message;
    message.reserve(2);
    message[envelope::kTypeKey] = boost::json::string_view(type.data(), type.size());
    message[envelope::kPayloadKey] = std::move(payload);
    return message;
}

boost::json::string_view envelopeType(const boost::json::object &message)
{
    const auto it = message.find(envelope::kTypeKey);
    if (it == message.end() || !it->value().is_string())
        return {};
    return it->value().get_string();
}

Decoded<EnvelopeView> readEnvelope(const boost::json::object &message)
{
    const auto type = message.find(envelope::kTypeKey);
    if (type == message.end() || !type->value().is_string())
        return Refusal{QStringLiteral("type missing or not a string")};
    // A function-local static lets a missing payload read as an empty object without the view
    // pointing at a temporary.
    static const boost::json::object noPayload;
    const auto payload = message.find(envelope::kPayloadKey);
    if (payload == message.end())
        return EnvelopeView{type->value().get_string(), &noPayload, true};
    if (!payload->value().is_object())
        return Refusal{QStringLiteral("payload is not an object")};
    return EnvelopeView{type->value().get_string(), &payload->value().get_object(), false};
}

std::string_view envelopeType(QByteArrayView text)
{
    if (!text.startsWith(envelope::kTextStart))
        return {};
    const QByteArrayView rest = text.sliced(envelope::kTextStart.size());
    const qsizetype end = rest.indexOf('"');
    if (end < 0)
        return {};
    // Example: text beginning {"type":"ping", gives "ping"; the view points into `text`, which
    // must outlive it.
    return std::string_view(rest.data(), std::size_t(end));
}

} // namespace orvanta
