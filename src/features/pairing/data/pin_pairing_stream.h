#pragma once

#include "features/pairing/data/pin_pairing_state.h"

#include <QList>

#include <functional>

namespace orvanta {

// The single-listener stream of one PIN pairing attempt. Values put before a listener attaches
// are kept and handed to it, in order, when it attaches; later values go to it directly.
// Shared (std::shared_ptr) by the running attempt and the listener; event-loop thread only.
class PinPairingStream {
public:
    using Listener = std::function<void(const PinPairingState &)>;

    // Attaches the one listener and delivers what was buffered. A second attach replaces the
    // first listener (there is only ever one).
    void attach(Listener listener);
    // Ends the subscription: nothing is delivered afterwards.
    void detach();

    // Called by the attempt.
    void put(const PinPairingState &state);
    void close() { m_closed = true; }

    bool isClosed() const { return m_closed; }
    bool isDetached() const { return m_detached; }

private:
    Listener m_listener;
    QList<PinPairingState> m_buffer;
    bool m_closed = false;
    bool m_detached = false;
};

} // namespace orvanta
