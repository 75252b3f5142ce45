#pragma once

#include "shared/models/clipboard_change.h"
#include "shared/services/decoded.h"

#include <boost/json.hpp>

namespace orvanta {

// Reads a peer's CLIPBOARD_SYNC message: refused when it is another type, has no payload
// object, lacks a text contentType or content, or has a mimeType that is neither text nor
// null (null reads as none, as a missing key does).
Decoded<ClipboardChange> decodeClipboardSync(const boost::json::object &message);

} // namespace orvanta
