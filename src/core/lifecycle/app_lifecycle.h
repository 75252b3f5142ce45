#pragma once

#include <QCoroTask>

namespace orvanta {

// What a front end (the window, or a headless one) asks of the running application: the
// life-cycle events it observes and the orderly end. Implemented by the composition root.
class AppLifecycle {
public:
    virtual ~AppLifecycle() = default;

    // The application came to the foreground (true) or went inactive, hidden or paused.
    virtual void setForeground(bool foreground) = 0;
    // The deferred start of the first view: keep-alive hook, then reconnection (not awaited).
    virtual QCoro::Task<void> deferredStart() = 0;
    // DISCONNECT to every peer (within a limit), then disposal in order. Never throws.
    virtual QCoro::Task<void> shutdown() = 0;
};

} // namespace orvanta
