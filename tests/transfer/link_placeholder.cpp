// Until the link's implementation is merged, the core library's generated meta-object code
// still references its destructor. Weak, so the real definition wins once it exists.
#include "shared/services/peer_connection.h"

__attribute__((weak)) orvanta::PeerConnection::~PeerConnection() = default;
