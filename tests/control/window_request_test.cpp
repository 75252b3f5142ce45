// The "activate" request a second start sends: what reaches the window and what is refused.
#include "app/control/control_client.h"
#include "app/control/window_request.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

using namespace orvanta;

namespace {

// Fixture giving each test a temporary folder holding one real file and one real subfolder, the
// path of a file that is never created, and window hooks whose activate callback records what it
// receives.
class WindowRequestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        file = dir.filePath(QStringLiteral("a.txt"));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        folder = dir.filePath(QStringLiteral("Photos"));
        ASSERT_TRUE(QDir().mkpath(folder));
        missing = dir.filePath(QStringLiteral("gone.txt"));
        // The callback stores into given instead of asserting, so a test can tell a window that
        // was never called (given empty) from one called with no paths (an empty list).
        hooks.activate = [this](const QStringList &paths, const QString &token) {
            given = paths;
            givenToken = token;
        };
    }

    static QJsonObject paths(const QJsonArray &list) { return {{QStringLiteral("paths"), list}}; }

    // Flattens refused entries to their path text; toVariant().toString() turns a non-string path
    // such as the number 42 into "42", so such a row can still be compared.
    static QStringList refusedPaths(const QJsonArray &refused)
    {
        QStringList list;
        for (const QJsonValue &row : refused)
            list.append(row.toObject().value(QStringLiteral("path")).toVariant().toString());
        return list;
    }

    QTemporaryDir dir;
    QString file;
    QString folder;
    QString missing;
    WindowHooks hooks;
    std::optional<QStringList> given;
    QString givenToken;
};

} // namespace

TEST_F(WindowRequestTest, UsablePathsReachTheWindowAndTheRestAreNamed)
{
    struct Row {
        const char *name;
        QJsonObject args;
        bool ok;
        std::optional<QStringList> reachesWindow; // none: the window is not called
        QStringList refused;
    };
    // The "cleaned" row passes folder plus "/." and expects the bare folder back. The "a relative
    // path" row expects "a.txt" refused even though that file exists in the temporary folder.
    const QList<Row> rows{
        {"no paths: only brought forward", {}, true, QStringList{}, {}},
        {"a file and a folder, cleaned", paths({folder + QStringLiteral("/."), file}), true, QStringList{folder, file}, {}},
        {"one missing", paths({file, missing}), true, QStringList{file}, {missing}},
        {"a relative path", paths({QStringLiteral("a.txt"), folder}), true, QStringList{folder}, {QStringLiteral("a.txt")}},
        {"none usable", paths({missing, QString()}), false, std::nullopt, {missing, QString()}},
        {"not text", paths({42}), false, std::nullopt, {QStringLiteral("42")}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Reset before each row, because a row whose window must not be called would otherwise
        // still see the previous row's paths.
        given.reset();
        const ControlAnswer answer = handleActivate(row.args, hooks);
        EXPECT_EQ(answer.ok, row.ok) << qPrintable(answer.message);
        EXPECT_EQ(given, row.reachesWindow);
        // The refused list sits in result when the answer is ok and in details when it is not, so
        // both places are checked against the same row field.
        const QJsonArray refused = (answer.ok ? answer.result : answer.details).value(QStringLiteral("refused")).toArray();
        EXPECT_EQ(refusedPaths(refused), row.refused);
        if (!answer.ok)
            EXPECT_EQ(answer.code, QLatin1String(control::kBadArgs));
        // Every ok row sets reachesWindow, so dereferencing it is safe only under this condition.
        if (answer.ok)
            EXPECT_EQ(answer.result.value(QStringLiteral("accepted")).toArray().size(), row.reachesWindow->size());
    }
}

TEST_F(WindowRequestTest, TheDesktopsActivationTokenReachesTheWindow)
{
    QJsonObject args = paths({file});
    args.insert(QStringLiteral("activationToken"), QStringLiteral("tok-1"));
    EXPECT_TRUE(handleActivate(args, hooks).ok);
    EXPECT_EQ(givenToken, QStringLiteral("tok-1"));
}

TEST_F(WindowRequestTest, PathsThatAreNotAListAreRefused)
{
    const ControlAnswer answer = handleActivate({{QStringLiteral("paths"), file}}, hooks);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.code, QLatin1String(control::kBadArgs));
    EXPECT_FALSE(given);
}

TEST_F(WindowRequestTest, ACopyWithoutAWindowRefusesWithItsOwnCode)
{
    // A default WindowHooks has no activate callback, which must give kNoWindow instead of calling
    // anything.
    const ControlAnswer answer = handleActivate(paths({file}), WindowHooks{});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.code, QLatin1String(control::kNoWindow));
    EXPECT_TRUE(answer.message.contains(QStringLiteral("send")));
}

TEST_F(WindowRequestTest, WithoutARunningCopyTheStartGoesOn)
{
    // No socket at all, and a socket file nobody listens at (left by a copy that crashed).
    const QString stale = dir.filePath(QStringLiteral("stale.sock"));
    QFile leftOver(stale);
    ASSERT_TRUE(leftOver.open(QIODevice::WriteOnly));
    leftOver.close();
    // Both a path with no file and an ordinary file left where a socket was must give noCopy with
    // a non-empty error, using the 1000 passed as the last argument.
    for (const QString &path : {dir.filePath(QStringLiteral("none.sock")), stale}) {
        SCOPED_TRACE(qPrintable(path));
        const HandOver handOver = handOverToRunningCopy(path, {file}, 1000);
        EXPECT_EQ(handOver.outcome, HandOver::Outcome::noCopy);
        EXPECT_FALSE(handOver.error.isEmpty());
    }
}
