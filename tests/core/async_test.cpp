#include "shared/services/async.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

using namespace orvanta;
using namespace std::chrono_literals;

namespace {

QCoro::Task<int> valueLater(OneShot<int> source)
{
    co_return co_await source + 1;
}

} // namespace

TEST(OneShot, SettlesOnceAndWakesEveryWaiter)
{
    OneShot<int> shot;
    int seen = 0;
    auto waiter = [](OneShot<int> s, int *out) -> QCoro::Task<void> { *out += co_await s; };
    waiter(shot, &seen);
    waiter(shot, &seen);
    EXPECT_TRUE(shot.complete(20));
    EXPECT_FALSE(shot.complete(99));
    EXPECT_FALSE(shot.fail(Error(QStringLiteral("late"))));
    EXPECT_EQ(seen, 40);
    EXPECT_EQ(test::runTask(valueLater(shot)), 21); // already settled: no suspension
}

TEST(OneShot, FailureReachesTheWaiter)
{
    OneShot<int> shot;
    QTimer::singleShot(1ms, [shot]() mutable { shot.fail(Error(QStringLiteral("invalid hello"))); });
    try {
        test::runTask(valueLater(shot));
        FAIL() << "expected an error";
    } catch (const Error &e) {
        EXPECT_EQ(e.message(), QStringLiteral("invalid hello"));
    }
}

TEST(WithTimeout, LimitReachedFailsWithTimeoutError)
{
    OneShot<int> never;
    EXPECT_THROW(test::runTask(withTimeout(never, 20ms)), TimeoutError);
}

TEST(WithTimeout, TaskFinishingFirstGivesItsValue)
{
    auto slowDouble = [](int v) -> QCoro::Task<int> {
        co_await delay(5ms);
        co_return v * 2;
    };
    EXPECT_EQ(test::runTask(withTimeout(slowDouble(21), 2000ms)), 42);
    auto slowVoid = []() -> QCoro::Task<void> { co_await delay(500ms); };
    EXPECT_THROW(test::runTask(withTimeout(slowVoid(), 10ms)), TimeoutError);
}
