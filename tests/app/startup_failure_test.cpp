// The text the user sees when start-up fails depends on the failure's type alone.

#include "app/startup_failure.h"
#include "shared/services/box_lock.h"
#include "shared/services/errors.h"

#include <gtest/gtest.h>

#include <functional>

using namespace orvanta;

namespace {

// One failure case: a factory for the thrown value, and the exact text expected for it.
struct FailureRow {
    const char *name;
    std::function<std::exception_ptr()> failure;
    QString expected;
};

// Captures the error by value and builds a fresh exception_ptr each time the factory is called, so
// every test run gets its own exception object.
template<typename E>
std::function<std::exception_ptr()> failing(E error)
{
    return [error] { return std::make_exception_ptr(error); };
}

// A parameterised fixture, so each FailureRow runs as its own named test.
class StartupFailureText : public ::testing::TestWithParam<FailureRow> {};

} // namespace

TEST_P(StartupFailureText, ComesFromTheErrorsType)
{
    // Only the exception's type decides the text. A plain Error whose message names a port still
    // gets the generic prefix.
    EXPECT_EQ(describeStartupFailure(GetParam().failure()), GetParam().expected);
}

// The row names become the test names. They must therefore be unique and contain only characters
// that gtest accepts in a name.
INSTANTIATE_TEST_SUITE_P(
    Failures, StartupFailureText,
    ::testing::Values(
        FailureRow{"StoreInUse", failing(StoreInUseError(QStringLiteral("locked by pid 42"))),
                   QStringLiteral("ローカルストアを開けませんでした: locked by pid 42")},
        FailureRow{"PortInUse", failing(PortInUseError(41235, QStringLiteral("The bound address is already in use"))),
                   QStringLiteral("ポート 41235 を開けませんでした。別の Orvanta が起動中かもしれません: "
                                  "The bound address is already in use")},
        FailureRow{"PortInUseCarriesItsPort", failing(PortInUseError(45000, QStringLiteral("taken"))),
                   QStringLiteral("ポート 45000 を開けませんでした。別の Orvanta が起動中かもしれません: taken")},
        // A message that merely mentions the port or listening is not a taken port.
        FailureRow{"OtherErrorNamingThePort", failing(Error(QStringLiteral("listen on 41235: no such address"))),
                   QStringLiteral("起動に失敗しました: listen on 41235: no such address")},
        FailureRow{"StandardException", failing(std::runtime_error("disk full")),
                   QStringLiteral("起動に失敗しました: disk full")},
        FailureRow{"NotAnException", failing(42), QStringLiteral("起動に失敗しました")}),
    [](const ::testing::TestParamInfo<FailureRow> &info) { return std::string(info.param.name); });
