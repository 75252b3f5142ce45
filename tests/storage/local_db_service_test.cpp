// LocalDbService: key handling with the secure storage working, failing or hanging, the key
// file, settings, and the boxes it opens.

#include "storage_support.h"

#include "shared/services/box_cipher.h"
#include "shared/services/box_lock.h"
#include "shared/platform/keychain_secret_store.h"
#include "shared/services/local_db_service.h"
#include "support/fake_secret_store.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace orvanta;
using namespace orvanta::test;
using namespace std::chrono_literals;

namespace {

// This is the start of the log line written when the key goes to the key file instead of the
// secure storage. Tests look for it to tell whether that fallback happened.
const char kFallback[] = "セキュアストレージが利用できないためファイルにフォールバックします: ";

class LocalDbTest : public ::testing::Test {
protected:
    // Builds and initialises a service on the fixture's folder. The 50 ms limit makes a hanging
    // fake give up quickly instead of stalling init.
    std::unique_ptr<LocalDbService> start(FakeSecretStore &store)
    {
        LocalDbServiceOptions options;
        options.dataFolder = dir.path();
        options.secretStore = &store;
        options.secretStoreLimit = 50ms;
        auto db = std::make_unique<LocalDbService>(options);
        runTask(db->init());
        return db;
    }
    QString keyFile() const { return QDir(dir.path()).filePath(QStringLiteral(".orvanta_store_key")); }
    // Starts, stores one device, stops.
    void startAndStoreDevice(FakeSecretStore &store)
    {
        auto db = start(store);
        runTask(db->deviceBox().put(QStringLiteral("d1"), sampleDevice(QStringLiteral("d1"))));
    }

    QTemporaryDir dir;
};

TEST_F(LocalDbTest, AccessorsFailBeforeInit)
{
    FakeSecretStore store;
    LocalDbService db({dir.path(), &store});
    // Each accessor is called before init and must throw a StateError whose message names that
    // accessor.
    const std::vector<std::pair<std::function<void()>, QString>> rows = {
        {[&] { db.deviceBox(); }, QStringLiteral("deviceBox は LocalDbService.init() 完了前はアクセスできません")},
        {[&] { db.clipboardBox(); }, QStringLiteral("clipboardBox は LocalDbService.init() 完了前はアクセスできません")},
        {[&] { db.settingsBox(); }, QStringLiteral("settingsBox は LocalDbService.init() 完了前はアクセスできません")},
    };
    for (const auto &[call, message] : rows) {
        try {
            call();
            // Reached only when the call did not throw.
            ADD_FAILURE() << "no error";
        } catch (const StateError &e) {
            EXPECT_EQ(e.message(), message);
        }
    }
}

TEST_F(LocalDbTest, WorkingSecureStorageHoldsTheKeyAndNoKeyFileIsWritten)
{
    FakeSecretStore store;
    startAndStoreDevice(store);
    // Exactly one secure-storage entry is written, holding 44 Base64 characters, the encoding of a
    // 32-byte key.
    ASSERT_EQ(store.entries.size(), 1);
    const QString stored = store.entries.first();
    EXPECT_EQ(stored.size(), 44);
    EXPECT_EQ(QByteArray::fromBase64(stored.toLatin1()).size(), 32);
    EXPECT_FALSE(QFileInfo::exists(keyFile()));

    auto db = start(store);
    // A second start reads the same entry instead of replacing it, and the device stored under
    // that key decrypts.
    EXPECT_EQ(store.entries.first(), stored);
    EXPECT_EQ(*db->deviceBox().get<Device>(QStringLiteral("d1")), *sampleDevice(QStringLiteral("d1")));
    // Calling init on an already initialised service must not throw.
    EXPECT_NO_THROW(runTask(db->init())) << "a second init changes nothing";
}

TEST_F(LocalDbTest, UnavailableSecureStorageFallsBackToAnOwnerOnlyKeyFile)
{
    for (auto mode : {FakeSecretStore::Mode::Failing, FakeSecretStore::Mode::Hanging}) {
        SCOPED_TRACE(int(mode));
        QTemporaryDir fresh;
        // swap gives each mode an empty folder, while keyFile() and start() keep using the
        // fixture's dir member.
        dir.swap(fresh);
        FakeSecretStore store(mode);
        {
            LogCapture capture;
            startAndStoreDevice(store);
            EXPECT_TRUE(capture.contains(QString::fromUtf8(kFallback)));
        }
        const QByteArray text = readBytes(keyFile());
        EXPECT_EQ(text.size(), 44);
        EXPECT_EQ(QByteArray::fromBase64(text).size(), 32);
        // Only the owner's read and write bits may be set, with no group or other access.
        EXPECT_EQ(QFileInfo(keyFile()).permissions(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                           | QFileDevice::ReadUser | QFileDevice::WriteUser);
        EXPECT_TRUE(QFileInfo(keyFile()).fileName().startsWith(QLatin1Char('.')));

        auto db = start(store);
        // The restart reuses the key file unchanged and reads the device written under it.
        EXPECT_EQ(readBytes(keyFile()), text);
        EXPECT_TRUE(db->deviceBox().contains(QStringLiteral("d1")));
    }
}

TEST_F(LocalDbTest, ExistingKeyFileStaysTheKeyWhenSecureStorageWorksAgain)
{
    FakeSecretStore failing(FakeSecretStore::Mode::Failing);
    startAndStoreDevice(failing);
    const QByteArray text = readBytes(keyFile());

    FakeSecretStore working;
    // The secure storage now offers a different key (32 bytes of 'z'). The device still reads, so
    // the existing key file takes precedence, and nothing is written to the secure storage.
    working.entries.insert(QStringLiteral("orvanta_store_key"), QString::fromLatin1(QByteArray(32, 'z').toBase64()));
    auto db = start(working);
    EXPECT_EQ(*db->deviceBox().get<Device>(QStringLiteral("d1")), *sampleDevice(QStringLiteral("d1")));
    EXPECT_EQ(readBytes(keyFile()), text);
    EXPECT_EQ(working.writes, 0);
}

// A keyring that held the key and is locked (or gone) at the next start: a new key would leave
// the stored records unreadable, so init stops, and a start with the keyring back finds them.
TEST_F(LocalDbTest, RecordsWrittenWithTheStoredKeyAreNotGivenANewKeyWhileSecureStorageFails)
{
    FakeSecretStore working;
    startAndStoreDevice(working);
    // A byte copy of the devices log, used to prove that the failed starts leave it untouched.
    const QByteArray devices = readBytes(Box::logPath(dir.path(), QStringLiteral("devices")));
    for (auto mode : {FakeSecretStore::Mode::Failing, FakeSecretStore::Mode::Hanging}) {
        SCOPED_TRACE(int(mode));
        FakeSecretStore unavailable(mode);
        LocalDbServiceOptions options{dir.path(), &unavailable};
        options.secretStoreLimit = 50ms;
        LocalDbService db(options);
        LogCapture capture;
        try {
            runTask(db.init());
            ADD_FAILURE() << "init went on with a new key";
        } catch (const Error &e) {
            // The error names the box that holds records, here "devices".
            EXPECT_TRUE(e.message().contains(QStringLiteral("\"devices\""))) << qPrintable(e.message());
        }
        // There must be no fallback log line and no key file: a failed start must not create a new
        // key beside records written with the stored one.
        EXPECT_FALSE(capture.contains(QString::fromUtf8(kFallback)));
        EXPECT_FALSE(QFileInfo::exists(keyFile()));
        EXPECT_EQ(readBytes(Box::logPath(dir.path(), QStringLiteral("devices"))), devices);
    }
    auto db = start(working);
    EXPECT_EQ(*db->deviceBox().get<Device>(QStringLiteral("d1")), *sampleDevice(QStringLiteral("d1")));
}

TEST_F(LocalDbTest, UnreadableExistingKeyStopsInitWithoutMakingANewOne)
{
    // Each of these key file contents cannot yield a 32-byte key: invalid Base64, Base64 of only
    // 16 bytes, and an empty file.
    const std::vector<std::pair<const char *, QByteArray>> fileRows = {
        {"bad Base64", "not*base64*at*all*not*base64*at*all*000000=="},
        {"wrong length", QByteArray(16, 'k').toBase64()},
        {"empty", ""},
    };
    for (const auto &[what, content] : fileRows) {
        SCOPED_TRACE(what);
        writeBytes(keyFile(), content);
        FakeSecretStore store;
        LocalDbService db({dir.path(), &store});
        // For every case init throws, the file keeps its content, nothing is written to the secure
        // storage and the service stays uninitialised.
        EXPECT_THROW(runTask(db.init()), Error);
        EXPECT_EQ(readBytes(keyFile()), content);
        EXPECT_EQ(store.writes, 0);
        EXPECT_FALSE(db.isInitialised());
    }
    QFile::remove(keyFile());
    // A folder under the key file's name exists but cannot be read as a file, which must also fail
    // init. It is removed afterwards so the next case starts without it.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral(".orvanta_store_key"))); // exists, cannot be read
    FakeSecretStore store;
    EXPECT_THROW(runTask(LocalDbService({dir.path(), &store}).init()), Error);
    ASSERT_TRUE(QDir(dir.path()).rmdir(QStringLiteral(".orvanta_store_key")));

    FakeSecretStore badEntry;
    // A secure-storage entry too short to be a key also fails init, and no key file is written in
    // its place.
    badEntry.entries.insert(QStringLiteral("orvanta_store_key"), QStringLiteral("short"));
    EXPECT_THROW(runTask(LocalDbService({dir.path(), &badEntry}).init()), Error);
    EXPECT_FALSE(QFileInfo::exists(keyFile()));
}

TEST_F(LocalDbTest, RecordBoxesWrittenWithAnotherKeyAreKeptAside)
{
    FakeSecretStore first;
    startAndStoreDevice(first);
    FakeSecretStore other; // a new key is made: the old boxes no longer decrypt
    auto db = start(other);
    // The opened devices box is empty, and exactly one file matching devices.box.*.unreadable
    // holds the old data.
    EXPECT_EQ(db->deviceBox().size(), 0);
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("devices.box.*.unreadable")}).size(), 1);
}

TEST_F(LocalDbTest, SettingsHaveDefaultsPersistAndAreTyped)
{
    FakeSecretStore store;
    {
        auto db = start(store);
        // An unset key returns the given default. The default's type decides which type the stored
        // value is read as.
        EXPECT_TRUE(db->getSetting(QStringLiteral("auto_sync"), true));
        EXPECT_EQ(db->getSetting(QStringLiteral("download_path"), ""), QString());
        EXPECT_FALSE(db->getSetting(QStringLiteral("onboarding_seen"), false));
        runTask(db->setSetting(QStringLiteral("auto_sync"), false));
        runTask(db->setSetting(QStringLiteral("download_path"), QStringLiteral("/home/ユーザー/受信")));
        EXPECT_FALSE(db->getSetting(QStringLiteral("auto_sync"), true));
    }
    auto db = start(store);
    EXPECT_FALSE(db->getSetting(QStringLiteral("auto_sync"), true));
    EXPECT_EQ(db->getSetting(QStringLiteral("download_path"), ""), QStringLiteral("/home/ユーザー/受信"));
    // Asking a stored boolean for text, or stored text for a boolean, throws instead of
    // converting.
    EXPECT_THROW(db->getSetting(QStringLiteral("auto_sync"), QString()), Error);
    EXPECT_THROW(db->getSetting(QStringLiteral("download_path"), true), Error);
    // The service is closed before the settings box is opened directly on the same folder.
    db->close();

    // The settings box is plain: it opens without the store key.
    BoxCodec codec;
    auto settings = Box::open(dir.path(), QStringLiteral("settings"), codec);
    EXPECT_EQ(*settings->get(QStringLiteral("auto_sync"))->as<bool>(), false);
}

TEST_F(LocalDbTest, SecondStoreOnTheSameFolderFailsBeforeTouchingAnything)
{
    FakeSecretStore working;
    auto db = start(working);
    runTask(db->setSetting(QStringLiteral("device_name"), QStringLiteral("机")));
    const QByteArray settings = readBytes(Box::logPath(dir.path(), QStringLiteral("settings")));

    // A failing fake is used so that any key lookup would show up as a read, or as a key file
    // written by the fallback. Neither happens, because the in-use check comes first.
    FakeSecretStore failing(FakeSecretStore::Mode::Failing);
    LocalDbService second({dir.path(), &failing});
    EXPECT_THROW(runTask(second.init()), StoreInUseError);
    EXPECT_EQ(failing.reads, 0);
    EXPECT_FALSE(QFileInfo::exists(keyFile()));
    // The first service's data is unchanged and the service keeps working.
    EXPECT_EQ(readBytes(Box::logPath(dir.path(), QStringLiteral("settings"))), settings);
    EXPECT_EQ(db->getSetting(QStringLiteral("device_name"), ""), QStringLiteral("机"));
}

} // namespace

namespace {

// The real adapter without a reachable secure storage (tests run without a session bus):
// it fails, within its own time limit, so the store falls back to the key file.
TEST(KeychainSecretStoreTest, UnreachableStorageFailsWithinItsLimit)
{
    // The adapter's own limit is 2 s and runTask is given 10 s, so the expected Error comes from
    // the adapter giving up.
    KeychainSecretStore store(QStringLiteral("OrvantaTest"), std::chrono::milliseconds(2000));
    EXPECT_THROW(runTask(store.read(QStringLiteral("orvanta_test_entry")), std::chrono::seconds(10)), Error);
    EXPECT_THROW(runTask(store.write(QStringLiteral("orvanta_test_entry"), QStringLiteral("x")), std::chrono::seconds(10)),
                 Error);
}

} // namespace
