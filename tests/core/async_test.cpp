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

#include "shared/services/json.h"

TEST(Json, KeepsInsertionOrderAndUtf8)
{
    boost::json::object o;
    o["type"] = "DISCOVER";
    o["deviceName"] = json::str(QStringLiteral("居間のPC"));
    o["port"] = 41235;
    EXPECT_EQ(json::serialize(o), QByteArray("{\"type\":\"DISCOVER\",\"deviceName\":\"居間のPC\",\"port\":41235}"));
    auto back = json::parseObject(json::serialize(o));
    ASSERT_TRUE(back);
    EXPECT_EQ(json::text(*back, "deviceName"), QStringLiteral("居間のPC"));
    EXPECT_FALSE(json::text(*back, "port"));
    EXPECT_FALSE(json::parseObject("[1,2]"));
    EXPECT_FALSE(json::parseObject("{\"a\":"));
}
