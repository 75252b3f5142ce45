#include "shared/services/async.h"
#include "support/event_loop.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

using namespace orvanta;
using namespace std::chrono_literals;

namespace {

QCoro::Task<int> valueLater(OneShot<int> source)
{
    co_return co_await source + 1;
}

// A value whose copies are counted through its token, to see what is still held.
struct Probe {
    std::shared_ptr<int> token;
};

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
    // The losing task runs on after the time-out and ends when its input comes.
    OneShot<Unit> release;
    bool ended = false;
    auto heldVoid = [](OneShot<Unit> gate, bool *done) -> QCoro::Task<void> {
        co_await gate;
        *done = true;
    };
    EXPECT_THROW(test::runTask(withTimeout(heldVoid(release, &ended), 10ms)), TimeoutError);
    EXPECT_FALSE(ended);
    release.complete();
    EXPECT_TRUE(ended);
}

TEST(WithTimeout, AnErrorOfTheTaskPassesThroughUnchanged)
{
    auto failsSoon = []() -> QCoro::Task<int> {
        co_await delay(1ms);
        throw Error(QStringLiteral("invalid reply"));
    };
    auto failsAtOnce = []() -> QCoro::Task<void> {
        throw StateError(QStringLiteral("not started"));
        co_return;
    };
    try {
        test::runTask(withTimeout(failsSoon(), 2000ms));
        FAIL() << "expected an error";
    } catch (const TimeoutError &) {
        FAIL() << "the task's own error was replaced by a time-out";
    } catch (const Error &e) {
        EXPECT_EQ(e.message(), QStringLiteral("invalid reply"));
    }
    EXPECT_THROW(test::runTask(withTimeout(failsAtOnce(), 2000ms)), StateError);
}

// Whether the value comes in time or the limit is reached, nothing stays behind: no timer
// holding the result, no waiter resumed a second time when the abandoned task ends late.
TEST(WithTimeout, LeavesNothingBehindAfterTheValueOrTheTimeOut)
{
    const auto token = std::make_shared<int>(0);
    {
        OneShot<Probe> inTime;
        spawn([](OneShot<Probe> shot, Probe probe) -> QCoro::Task<void> {
            co_await delay(1ms);
            shot.complete(std::move(probe));
        }(inTime, Probe{token}));
        EXPECT_EQ(test::runTask(withTimeout(inTime, 2000ms)).token, token);
    }
    EXPECT_EQ(token.use_count(), 1);

    int resumed = 0;
    {
        OneShot<Probe> late;
        auto relay = [](OneShot<Probe> source, int *count) -> QCoro::Task<Probe> {
            Probe probe = co_await source;
            ++*count;
            co_return probe;
        };
        EXPECT_THROW(test::runTask(withTimeout(relay(late, &resumed), 5ms)), TimeoutError);
        EXPECT_EQ(resumed, 0);
        late.complete(Probe{token}); // the abandoned task ends now; its result goes nowhere
    }
    EXPECT_EQ(resumed, 1);
    test::runFor(20ms);
    EXPECT_EQ(token.use_count(), 1);
}

// A detached task that ends with an exception is logged; the program goes on.
TEST(Spawn, AnExceptionEndingADetachedTaskIsLogged)
{
    test::LogCapture log;
    OneShot<Unit> go;
    spawn([]() -> QCoro::Task<void> {
        throw Error(QStringLiteral("thrown at once"));
        co_return; // makes it a coroutine: the error ends the task instead of reaching spawn's caller
    }());
    spawn([](OneShot<Unit> start) -> QCoro::Task<int> {
        co_await start;
        throw Error(QStringLiteral("thrown after resuming"));
    }(go));
    spawn([]() -> QCoro::Task<int> { co_return 1; }());
    go.complete();
    EXPECT_EQ(log.startingWith(QStringLiteral("バックグラウンド処理がエラーで終了しました: ")),
              (QStringList{QStringLiteral("バックグラウンド処理がエラーで終了しました: thrown at once"),
                           QStringLiteral("バックグラウンド処理がエラーで終了しました: thrown after resuming")}));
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
