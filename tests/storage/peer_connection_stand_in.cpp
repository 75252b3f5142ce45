// The link area owns PeerConnection; until its implementation is in this branch, the meta-object
// code of its header needs a destructor to link. Weak, so the real one replaces it.
#include "shared/services/peer_connection.h"

__attribute__((weak)) orvanta::PeerConnection::~PeerConnection() = default;
