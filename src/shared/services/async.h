#pragma once

// Small building blocks for the protocol's asynchronous steps, all on the one event loop:
// - OneShot<T>: a result that is completed or failed once and can be awaited by any
//   number of coroutines (hello, plainReply, accept and resume waiters, ...).
// - withTimeout(task, limit): waits for a task at most `limit`; fails with TimeoutError.
// - delay(limit): a coroutine sleep on the event loop.
// - OneShot::whenSettled(callback) and firstSettled(a, b): react to a result that may never
//   settle without parking a coroutine on it.
// - spawn(task): starts a task without waiting for it (fire and forget; a failure is logged).

#include "shared/services/errors.h"

#include <QCoroTask>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace orvanta {

struct Unit {};

template<typename T = Unit>
class OneShot {
    struct State {
        std::optional<T> value;
        std::exception_ptr error;
        bool settled = false;
        std::vector<std::coroutine_handle<>> waiters;
        std::vector<std::function<void()>> callbacks;
    };

public:
    OneShot() : m_state(std::make_shared<State>()) {}

    bool isSettled() const { return m_state->settled; }
    bool isCompleted() const { return m_state->settled && !m_state->error; }

    // Returns false (and changes nothing) when already settled.
    bool complete(T value = T{})
    {
        if (m_state->settled)
            return false;
        m_state->value = std::move(value);
        settle();
        return true;
    }

    bool fail(std::exception_ptr error)
    {
        if (m_state->settled)
            return false;
        m_state->error = std::move(error);
        settle();
        return true;
    }

    template<typename E>
    bool fail(E error)
    {
        return fail(std::make_exception_ptr(std::move(error)));
    }

    // The error of a failed result, or null.
    std::exception_ptr error() const { return m_state->error; }
    // The value of a completed result (only valid when isCompleted()).
    const T &value() const { return *m_state->value; }

    struct Awaiter {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept { return state->settled; }
        void await_suspend(std::coroutine_handle<> h) { state->waiters.push_back(h); }
        T await_resume()
        {
            if (state->error)
                std::rethrow_exception(state->error);
            return *state->value;
        }
    };
    Awaiter operator co_await() const { return Awaiter{m_state}; }

    // Calls `callback` when the result settles (at once when it has). Only the callback waits:
    // a result that never settles keeps it until the result itself goes.
    void whenSettled(std::function<void()> callback) const
    {
        if (m_state->settled)
            callback();
        else
            m_state->callbacks.push_back(std::move(callback));
    }

private:
    void settle()
    {
        m_state->settled = true;
        auto waiters = std::move(m_state->waiters);
        m_state->waiters.clear();
        auto callbacks = std::move(m_state->callbacks);
        m_state->callbacks.clear();
        auto keepAlive = m_state;
        for (auto h : waiters)
            h.resume();
        for (auto &callback : callbacks)
            callback();
    }

    std::shared_ptr<State> m_state;
};

namespace detail {
template<typename T>
QCoro::Task<void> forwardInto(QCoro::Task<T> task, OneShot<std::conditional_t<std::is_void_v<T>, Unit, T>> result)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            result.complete(Unit{});
        } else {
            result.complete(co_await task);
        }
    } catch (...) {
        result.fail(std::current_exception());
    }
}
} // namespace detail

// Completes when the first of `a` and `b` settles (either way), with 0 for `a` and 1 for `b`.
template<typename A, typename B>
OneShot<int> firstSettled(const OneShot<A> &a, const OneShot<B> &b)
{
    OneShot<int> first;
    a.whenSettled([first]() mutable { first.complete(0); });
    b.whenSettled([first]() mutable { first.complete(1); });
    return first;
}

// Starts `task` now and lets it run to its end without anyone waiting for it. A detached task
// catches what it expects itself; an exception that still ends it is logged here, since
// nobody else would ever see it.
template<typename T>
void spawn(QCoro::Task<T> task)
{
    [](QCoro::Task<T> t) -> QCoro::Task<void> {
        try {
            co_await t;
        } catch (const std::exception &e) {
            logFailure("バックグラウンド処理がエラーで終了しました: ", e);
        } catch (...) {
            logFailure("バックグラウンド処理がエラーで終了しました: ", std::current_exception());
        }
    }(std::move(task));
}

// Waits for `result` at most `limit`; a reached limit fails with TimeoutError(what).
template<typename T>
QCoro::Task<T> withTimeout(OneShot<T> result, std::chrono::milliseconds limit,
                           QString what = QStringLiteral("timeout"))
{
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [result, what]() mutable { result.fail(TimeoutError(what)); });
    timer.start(limit);
    co_return co_await result;
}

// Waits for `task` at most `limit`. The task keeps running after a time-out; it must
// guard whatever it touches after resuming.
template<typename T>
QCoro::Task<T> withTimeout(QCoro::Task<T> task, std::chrono::milliseconds limit,
                           QString what = QStringLiteral("timeout"))
{
    using R = std::conditional_t<std::is_void_v<T>, Unit, T>;
    OneShot<R> result;
    detail::forwardInto<T>(std::move(task), result);
    if constexpr (std::is_void_v<T>) {
        co_await withTimeout<R>(result, limit, what);
    } else {
        co_return co_await withTimeout<R>(result, limit, what);
    }
}

// Sleeps on the event loop.
inline QCoro::Task<void> delay(std::chrono::milliseconds limit)
{
    OneShot<Unit> done;
    QTimer::singleShot(limit, [done]() mutable { done.complete(); });
    co_await done;
}

} // namespace orvanta
