#pragma once

#include <QCoroTask>

namespace orvanta {

// Keep-alive hook. On the desktop there is no background-task service: requestAndStart
// completes at once and does nothing.
class BackgroundService {
public:
    QCoro::Task<void> requestAndStart();
    // Entry point of the keep-alive task on platforms that have one; never started here.
    static void keepAliveTaskEntryPoint();
};

} // namespace orvanta
