#include "features/pairing/data/pin_pairing_stream.h"

namespace orvanta {

void PinPairingStream::attach(Listener listener)
{
    if (m_detached)
        return;
    m_listener = std::move(listener);
    // The listener may detach while it handles a buffered value; stop handing out then.
    while (!m_buffer.isEmpty() && m_listener && !m_detached) {
        const PinPairingState next = m_buffer.takeFirst();
        Listener current = m_listener;
        current(next);
    }
}

void PinPairingStream::detach()
{
    m_detached = true;
    m_listener = nullptr;
    m_buffer.clear();
}

void PinPairingStream::put(const PinPairingState &state)
{
    if (m_closed || m_detached)
        return;
    if (!m_listener || !m_buffer.isEmpty()) {
        m_buffer.append(state);
        return;
    }
    Listener current = m_listener;
    current(state);
}

} // namespace orvanta
