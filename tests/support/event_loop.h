#pragma once

// Drives the real event loop in tests: no fixed sleeps, only "until this holds".

#include "shared/services/async.h"

#include <QCoroTask>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

#include <chrono>
#include <functional>

namespace orvanta::test {

// Processes events until `done()` holds or `limit` passes; returns done().
inline bool runUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    QDeadlineTimer deadline(limit);
    while (!done()) {
        if (deadline.hasExpired())
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// Processes events for `span` (to show that something does NOT happen).
inline void runFor(std::chrono::milliseconds span)
{
    QDeadlineTimer deadline(span);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

// Runs a task to its end on the event loop and returns its value (rethrows its error).
// (QCoro::waitFor never returns when the task throws.)
template<typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    using R = std::conditional_t<std::is_void_v<T>, Unit, T>;
    OneShot<R> result;
    detail::forwardInto<T>(std::move(task), result);
    if (!runUntil([&] { return result.isSettled(); }, limit))
        throw TimeoutError(QStringLiteral("runTask: the task did not finish in time"));
    if (result.error())
        std::rethrow_exception(result.error());
    if constexpr (!std::is_void_v<T>)
        return result.value();
}

} // namespace orvanta::test
