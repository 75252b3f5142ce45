#pragma once

// The {"type", "payload"} envelope every sealed peer message travels in. The keys are always
// written in that order ("type" first): a message already written as text is sorted into its
// lane by reading its leading type key.

#include "shared/services/decoded.h"

#include <QByteArrayView>

#include <boost/json.hpp>

#include <string_view>

namespace orvanta {

namespace envelope {
inline constexpr char kTypeKey[] = "type";
inline constexpr char kPayloadKey[] = "payload";
// How every written message's text begins: {"type":" then the type name.
inline constexpr QByteArrayView kTextStart("{\"type\":\"");
} // namespace envelope

// {"type": type, "payload": payload}.
boost::json::object makeEnvelope(std::string_view type, boost::json::object payload = {});

// A received message opened in place: both point into the message.
struct EnvelopeView {
    boost::json::string_view type;
    // A missing payload reads as an empty object.
    const boost::json::object *payload = nullptr;
    bool payloadMissing = false;
};

// Refused when the type is missing or not text, or the payload is there but not an object.
Decoded<EnvelopeView> readEnvelope(const boost::json::object &message);
Decoded<EnvelopeView> readEnvelope(boost::json::object &&) = delete; // the view would dangle

// The type of a message, empty when it has none (or it is not text).
boost::json::string_view envelopeType(const boost::json::object &message);

// The type of a message already written as text, read from its leading type key; empty when the
// text does not begin with one.
std::string_view envelopeType(QByteArrayView text);

} // namespace orvanta
