// DeviceIdentity: first and second start, rename, and the fallback name.

#include "storage_support.h"

#include "shared/platform/platform_word.h"
#include "shared/services/device_identity.h"
#include "shared/services/local_db_service.h"
#include "support/fake_computer_name.h"
#include "support/fake_secret_store.h"

#include <QUuid>

#include <gtest/gtest.h>

using namespace orvanta;
using namespace orvanta::test;

namespace {

class DeviceIdentityTest : public ::testing::Test {
protected:
    // One start of the program: opens the store and the identity.
    struct Run {
        // Members are built in declaration order, so db exists before identity is given it. The
        // store is initialised before the identity, whose values end up in db's settings.
        Run(const QString &folder, FakeSecretStore &store, FakeComputerName &name)
            : db({folder, &store}), identity(db, name)
        {
            runTask(db.init());
            runTask(identity.init());
        }
        LocalDbService db;
        DeviceIdentity identity;
    };

    // The folder and the fake secret store outlive each Run, so a later Run in the same test opens
    // the same data with the same key.
    QTemporaryDir dir;
    FakeSecretStore store;
    FakeComputerName computer;
};

TEST_F(DeviceIdentityTest, FirstStartMakesTheIdAndNameAndLaterStartsKeepThem)
{
    QString id;
    {
        Run run(dir.path(), store, computer);
        id = run.identity.deviceId();
        // The id must be a random (version 4) UUID in lower case with hyphens, 36 characters long.
        EXPECT_EQ(QUuid::fromString(id).version(), QUuid::Random);
        EXPECT_EQ(id, id.toLower());
        EXPECT_EQ(id.size(), 36);
        EXPECT_EQ(run.identity.deviceName(), QStringLiteral("desk.example.lan"));
        EXPECT_EQ(run.db.getSetting(QStringLiteral("device_id"), ""), id);
        EXPECT_EQ(run.db.getSetting(QStringLiteral("device_name"), ""), QStringLiteral("desk.example.lan"));
    }
    // The host name changes before the second start, yet the stored name wins. The fake is asked
    // for the name only once across both starts.
    computer.value = QStringLiteral("renamed-host");
    Run run(dir.path(), store, computer);
    EXPECT_EQ(run.identity.deviceId(), id);
    EXPECT_EQ(run.identity.deviceName(), QStringLiteral("desk.example.lan"));
    EXPECT_EQ(computer.calls, 1);
}

TEST_F(DeviceIdentityTest, RenamePersistsAcrossRestart)
{
    {
        Run run(dir.path(), store, computer);
        // setName changes the name in memory before its returned task runs. The task is awaited
        // inside the block so the write finishes before the store closes.
        auto rename = run.identity.setName(QStringLiteral("書斎のPC"));
        EXPECT_EQ(run.identity.deviceName(), QStringLiteral("書斎のPC")) << "set at once";
        runTask(std::move(rename));
    }
    Run run(dir.path(), store, computer);
    EXPECT_EQ(run.identity.deviceName(), QStringLiteral("書斎のPC"));
}

TEST_F(DeviceIdentityTest, UnavailableComputerNameGivesTheFallbackName)
{
    // With the fake failing, init uses the platform fallback name, logs the fake's error text and
    // stores the fallback as device_name.
    computer.fails = true;
    LogCapture capture;
    Run run(dir.path(), store, computer);
    EXPECT_EQ(run.identity.deviceName(), QStringLiteral("Orvanta (") + QLatin1String(kPlatformWord) + QStringLiteral(")"));
    EXPECT_TRUE(capture.contains(QStringLiteral("デフォルトデバイス名の取得に失敗しました: system information is not available")));
    EXPECT_EQ(run.db.getSetting(QStringLiteral("device_name"), ""), run.identity.deviceName());
}

TEST_F(DeviceIdentityTest, ReadingBeforeInitFails)
{
    LocalDbService db({dir.path(), &store});
    DeviceIdentity identity(db, computer);
    // Without init neither value exists, so both getters throw StateError.
    EXPECT_THROW(identity.deviceId(), StateError);
    EXPECT_THROW(identity.deviceName(), StateError);
}

} // namespace
