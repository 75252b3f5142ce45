// Behaviour of the home, onboarding, settings and device list screens, without a window.

#include "features/home/presentation/home_screen_state.h"
#include "features/onboarding/presentation/onboarding_screen_state.h"
#include "features/pairing/domain/pairing_repository.h"
#include "features/pairing/presentation/device_list_screen_state.h"
#include "features/settings/presentation/settings_screen_state.h"
#include "app/feed_set.h"
#include "shared/platform/autostart.h"
#include "shared/services/device_identity.h"
#include "support/app_stack.h"
#include "core/routing/navigator.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvanta;
using namespace orvanta::test;
using namespace std::chrono_literals;

namespace {

// The user in front of the dialogs: answers each one with the next queued answer.
struct DialogUser {
    explicit DialogUser(Navigator &navigator)
    {
        // The navigator is the connection's context object, so the connection lives exactly as
        // long as the navigator does.
        QObject::connect(&navigator, &Navigator::dialogRequested, &navigator,
                         [this, &navigator](int id, const QString &kind, const QVariantMap &arguments) {
                             // Every dialog kind is logged in request order, and the arguments of
                             // the latest dialog are kept for the title and flag checks.
                             kinds.append(kind);
                             last = arguments;
                             // Each request takes one queued answer. An empty queue gives an
                             // invalid QVariant, which the tests use as a cancelled dialog.
                             const QVariant answer = answers.isEmpty() ? QVariant() : answers.takeFirst();
                             // The answer is posted through a zero timer rather than given inside
                             // the signal, so it arrives after the emitting call has returned. The
                             // tests therefore have to let the event loop run after each action
                             // that opens a dialog.
                             QTimer::singleShot(0, &navigator, [&navigator, id, answer] {
                                 navigator.answerDialog(id, answer);
                             });
                         });
    }
    // These are the answers still to give, first in the list first. Tests reset them before each
    // action.
    QList<QVariant> answers;
    QStringList kinds;
    QVariantMap last;
};

// Only the id and the name vary. The platform, address, port, key and pairing time are the same
// for every sample device.
DevicePtr sampleDevice(const QString &id, const QString &name)
{
    return std::make_shared<Device>(Device{id, name, QStringLiteral("android"), QStringLiteral("192.168.1.20"), 41235,
                                           QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="),
                                           QDateTime::currentDateTime()});
}

struct ScreenFixture : ::testing::Test {
    // The members are built in declaration order: the stack, then the navigator, then the feeds,
    // then the user, which needs the navigator. Passing true to AppRouter::build makes the
    // navigator start at "/", as the onboarding test shows.
    ScreenFixture() : app(20), navigator(AppRouter::build(true)), user(navigator)
    {
        app.start();
        // The feeds are read only after start(), so they come from the started root.
        feeds = app.root->feeds().feeds();
    }
    AppStack app;
    Navigator navigator;
    AppFeeds feeds;
    DialogUser user;
};

} // namespace

TEST_F(ScreenFixture, HomeCountsFollowTheFeedsAndRenameTrims)
{
    // Nothing is paired yet, so the counts show zero for both and the device list is empty.
    HomeScreenState home(feeds, app.root->deviceIdentityProvider(), navigator);
    EXPECT_EQ(home.countsText(), QStringLiteral("登録 0 台 / 接続中 0 台"));
    EXPECT_TRUE(home.devices().isEmpty());

    // The device with id "b-device" is saved first. The check below, that the other device is
    // listed first, shows the list is not kept in save order.
    runTask(app.root->pairingRepositoryProvider().save(sampleDevice(QStringLiteral("b-device"), QStringLiteral("Pixel"))));
    runTask(app.root->pairingRepositoryProvider().save(sampleDevice(QStringLiteral("a-device"), QStringLiteral("iPad"))));
    // Saved devices reach the screen through the feeds some time later, so the test polls for up
    // to two seconds instead of checking at once.
    ASSERT_TRUE(runUntil([&] { return home.devices().size() == 2; }, 2s));
    EXPECT_EQ(home.countsText(), QStringLiteral("登録 2 台 / 接続中 0 台"));
    EXPECT_EQ(home.devices().first().toMap().value(QStringLiteral("deviceName")), QStringLiteral("iPad"));
    EXPECT_FALSE(home.devices().first().toMap().value(QStringLiteral("connected")).toBool());

    const QString before = home.deviceName();
    // The rows run in order and depend on it. The first sets a trimmed name, and the blank and
    // cancelled answers must then leave that name in place.
    const struct {
        QVariant answer;
        QString expected;
    } rows[] = {
        {QStringLiteral("  居間のPC  "), QStringLiteral("居間のPC")}, // trimmed
        {QStringLiteral("   "), QStringLiteral("居間のPC")},          // blank: nothing changes
        {QVariant(), QStringLiteral("居間のPC")},                     // cancelled
    };
    for (const auto &row : rows) {
        // Each row queues exactly one answer, for the single dialog that rename() opens.
        user.answers = {row.answer};
        home.rename();
        runFor(50ms);
        EXPECT_EQ(home.deviceName(), row.expected);
        // The new name must reach both the screen's property and the identity service, not just
        // one of them.
        EXPECT_EQ(app.root->deviceIdentityProvider().deviceName(), row.expected);
    }
    // This proves the first row really changed the name, and not merely that it kept an old value
    // that happened to be equal.
    EXPECT_NE(before, home.deviceName());
    // value(0) gives an empty string when no dialog was ever requested, so the check fails without
    // indexing past the end.
    EXPECT_EQ(user.kinds.value(0), QStringLiteral("NameDialog"));
    EXPECT_EQ(user.last.value(QStringLiteral("title")), QStringLiteral("デバイス名を変更"));
    // The trimmed name is also stored in the settings under device_name.
    EXPECT_EQ(app.root->localDbServiceProvider().getSetting(QStringLiteral("device_name"), QString()), QStringLiteral("居間のPC"));
}

TEST_F(ScreenFixture, OnboardingStoresTheFlagAndGoesHome)
{
    // The screen gets a navigator of its own, built with false, so it starts at /onboarding rather
    // than at "/".
    Navigator onboardingNavigator(AppRouter::build(false));
    EXPECT_EQ(onboardingNavigator.currentLocation(), QStringLiteral("/onboarding"));
    OnboardingScreenState state(app.root->localDbServiceProvider(), onboardingNavigator);
    EXPECT_EQ(state.buttonText(), QStringLiteral("次へ"));
    // Index 2 is treated as the last page, so the button changes its text there. Going back to 1
    // restores the text.
    state.setCurrentIndex(2);
    EXPECT_EQ(state.buttonText(), QStringLiteral("はじめる"));
    state.setCurrentIndex(1);
    EXPECT_EQ(state.buttonText(), QStringLiteral("次へ"));
    state.finish();
    ASSERT_TRUE(runUntil([&] { return onboardingNavigator.currentLocation() == QStringLiteral("/"); }, 2s));
    // finish() leaves only home on the stack, so there is no back step into onboarding.
    EXPECT_EQ(onboardingNavigator.depth(), 1) << "nothing to go back to";
    EXPECT_TRUE(app.root->localDbServiceProvider().getSetting(QStringLiteral("onboarding_seen"), false));
    // Once the flag is stored, a router built with true starts at "/".
    EXPECT_EQ(AppRouter::build(true).initialLocation(), QStringLiteral("/"));
}

TEST_F(ScreenFixture, SettingsAutoSyncIsSharedAndTheDownloadFolderRowsFollowTheSetting)
{
    // The seven listed values fill the first members. trayAvailable and autostart keep their
    // defaults, which later tests show are false and null.
    SettingsScreenState::Services services{feeds, &app.root->deviceIdentityProvider(), &app.root->fileTransferServiceProvider(),
                                           &app.root->localDbServiceProvider(), &navigator, nullptr, nullptr};
    // Two states over the same services stand for two screens. The change made through one must be
    // seen by the other without turning the event loop.
    SettingsScreenState settings(services);
    SettingsScreenState otherScreen(services);
    EXPECT_TRUE(settings.autoSync());
    otherScreen.setAutoSync(false);
    EXPECT_FALSE(settings.autoSync()) << "seen at once by the other screen";
    runFor(50ms);
    // The default passed here is true, so reading false proves a value was written, not just that
    // the key is missing.
    EXPECT_FALSE(app.root->localDbServiceProvider().getSetting(QStringLiteral("auto_sync"), true));

    EXPECT_EQ(settings.folderTitle(), QStringLiteral("デフォルト"));
    EXPECT_EQ(settings.folderSubtitle(), QStringLiteral("受信ファイルはこの端末のダウンロードフォルダに保存されます"));
    EXPECT_FALSE(settings.customFolder());

    // The folder lives under the stack's temporary directory, and it is created first so the
    // screen sees it as existing.
    const QString chosen = app.dir.path() + QStringLiteral("/chosen");
    QDir().mkpath(chosen);
    settings.chooseFolder(QUrl::fromLocalFile(chosen));
    runFor(50ms);
    // The title shows the path with native separators, while saveDir() returns the path exactly as
    // chosen.
    EXPECT_EQ(settings.folderTitle(), QDir::toNativeSeparators(chosen));
    EXPECT_EQ(settings.folderSubtitle(), QStringLiteral("カスタム"));
    EXPECT_FALSE(settings.folderMissing());
    EXPECT_EQ(runTask(app.root->fileTransferServiceProvider().saveDir()), chosen);

    // The folder goes away: the next time the screen is drawn it warns.
    QDir(chosen).removeRecursively();
    // Whether the folder is missing is seen when a state is built, so only a newly built state
    // warns about the removed folder.
    SettingsScreenState redrawn(services);
    EXPECT_TRUE(redrawn.folderMissing());
    redrawn.resetFolder();
    runFor(50ms);
    EXPECT_FALSE(redrawn.customFolder());
    EXPECT_FALSE(redrawn.folderMissing());
    // The default "x" tells an absent key from an empty one. Getting an empty string shows that
    // the reset stores an empty path.
    EXPECT_EQ(app.root->localDbServiceProvider().getSetting(QStringLiteral("download_path"), QStringLiteral("x")), QString());

    // The web rows: the site setting with its two pages.
    EXPECT_EQ(settings.webPageUrl(QStringLiteral("privacy")).toString(), QStringLiteral("https://orvanta.app/privacy.html"));
    EXPECT_EQ(settings.webPageUrl(QStringLiteral("terms")).toString(), QStringLiteral("https://orvanta.app/terms.html"));
}

TEST_F(ScreenFixture, SettingsCloseToTrayIsOfferedOnlyWithATrayAndIsStored)
{
    SettingsScreenState::Services services{feeds, &app.root->deviceIdentityProvider(), &app.root->fileTransferServiceProvider(),
                                           &app.root->localDbServiceProvider(), &navigator, nullptr, nullptr};
    // Without a tray in the services, the close-to-tray row is not offered.
    EXPECT_FALSE(SettingsScreenState(services).trayAvailable());
    services.trayAvailable = true;
    SettingsScreenState settings(services);
    EXPECT_TRUE(settings.trayAvailable());
    EXPECT_FALSE(settings.closeToTray()) << "off when never stored";
    int changes = 0;
    // The counter shows that setting the same value twice emits only once, so the setter signals
    // only on a real change.
    QObject::connect(&settings, &SettingsScreenState::closeToTrayChanged, [&changes] { ++changes; });
    settings.setCloseToTray(true);
    settings.setCloseToTray(true);
    EXPECT_EQ(changes, 1);
    // The stored value is written later than the property changes, so the test polls the settings
    // for up to two seconds.
    EXPECT_TRUE(runUntil([&] { return app.root->localDbServiceProvider().getSetting(QStringLiteral("close_to_tray"), false); }, 2s));
    // A new state reads the stored value, so the setting survives the screen being built again.
    EXPECT_TRUE(SettingsScreenState(services).closeToTray()) << "read back when the screen is drawn again";
}

TEST_F(ScreenFixture, DeviceListRenamesTrimmedAndRemovesOnlyOnYes)
{
    DeviceListScreenState list(feeds, app.root->pairingRepositoryProvider(), navigator);
    EXPECT_TRUE(list.devices().isEmpty());
    runTask(app.root->pairingRepositoryProvider().save(sampleDevice(QStringLiteral("phone-1"), QStringLiteral("Pixel"))));
    ASSERT_TRUE(runUntil([&] { return list.devices().size() == 1; }, 2s));
    // The subtitle joins the platform and the address with a separator.
    EXPECT_EQ(list.devices().first().toMap().value(QStringLiteral("subtitle")),
              QStringLiteral("android ・ 192.168.1.20"));

    user.answers = {QStringLiteral("  仕事用  ")};
    list.rename(QStringLiteral("phone-1"));
    // The trimmed name is checked in the repository itself, because the list only follows it
    // through the feeds.
    ASSERT_TRUE(runUntil([&] { return app.root->pairingRepositoryProvider().get(QStringLiteral("phone-1"))->deviceName == QStringLiteral("仕事用"); }, 2s));
    EXPECT_EQ(user.last.value(QStringLiteral("title")), QStringLiteral("名前を変更"));
    // The rename dialog is opened with enterSubmits false.
    EXPECT_FALSE(user.last.value(QStringLiteral("enterSubmits")).toBool());
    // A blank answer is ignored and keeps the earlier name.
    user.answers = {QStringLiteral("  ")};
    list.rename(QStringLiteral("phone-1"));
    runFor(50ms);
    EXPECT_EQ(app.root->pairingRepositoryProvider().get(QStringLiteral("phone-1"))->deviceName, QStringLiteral("仕事用"));

    // A "no" answer and a cancelled dialog both keep the device. Only a true answer removes it.
    for (const QVariant &answer : {QVariant(false), QVariant()}) {
        user.answers = {answer};
        list.remove(QStringLiteral("phone-1"));
        runFor(50ms);
        EXPECT_TRUE(app.root->pairingRepositoryProvider().get(QStringLiteral("phone-1"))) << "no and nothing keep the device";
    }
    // The last dialog was the delete confirmation, and its title is checked once after the loop.
    EXPECT_EQ(user.last.value(QStringLiteral("title")), QStringLiteral("デバイスを削除"));
    user.answers = {true};
    list.remove(QStringLiteral("phone-1"));
    ASSERT_TRUE(runUntil([&] { return list.devices().isEmpty(); }, 2s));
    EXPECT_FALSE(app.root->pairingRepositoryProvider().get(QStringLiteral("phone-1")));
}

// "確認なしで受信": stored as a settings value, read back as the row's switch, and forgotten when
// the device is removed; a device that is not paired cannot be trusted.
TEST_F(ScreenFixture, DeviceListTrustedSwitchIsStoredAndForgottenOnRemove)
{
    PairingRepository &repository = app.root->pairingRepositoryProvider();
    DeviceListScreenState list(feeds, repository, navigator);
    runTask(repository.save(sampleDevice(QStringLiteral("phone-1"), QStringLiteral("Pixel"))));
    ASSERT_TRUE(runUntil([&] { return list.devices().size() == 1; }, 2s));
    // The trusted flag is read from the list row, so the checks go through the same feed the
    // screen shows.
    const auto trusted = [&] { return list.devices().first().toMap().value(QStringLiteral("trusted")).toBool(); };
    EXPECT_FALSE(trusted()) << "off by default";

    list.setTrusted(QStringLiteral("phone-1"), true);
    ASSERT_TRUE(runUntil(trusted, 2s));
    // The trusted ids are stored as a JSON array of device ids under trusted_devices.
    EXPECT_EQ(app.root->localDbServiceProvider().getSetting(QStringLiteral("trusted_devices"), QString()),
              QStringLiteral("[\"phone-1\"]"));
    EXPECT_TRUE(repository.isTrusted(QStringLiteral("phone-1")));
    // Trusting an id that is not paired is ignored, so the trusted list stays at the one paired
    // device.
    runTask(repository.setTrusted(QStringLiteral("stranger"), true));
    EXPECT_EQ(repository.trustedDevices(), QStringList{QStringLiteral("phone-1")});

    user.answers = {true};
    list.remove(QStringLiteral("phone-1"));
    ASSERT_TRUE(runUntil([&] { return list.devices().isEmpty(); }, 2s));
    // Removing the device also drops it from the trusted list.
    EXPECT_TRUE(repository.trustedDevices().isEmpty());
    runTask(repository.save(sampleDevice(QStringLiteral("phone-1"), QStringLiteral("Pixel"))));
    // Saving the same id again does not bring the old trust back.
    EXPECT_FALSE(repository.isTrusted(QStringLiteral("phone-1"))) << "pairing again starts untrusted";
}

// "ログイン時に起動" follows the login entry: written and removed through the switch, and read
// from the system, not from a stored copy.
TEST_F(ScreenFixture, SettingsStartAtLoginWritesAndRemovesTheEntry)
{
    // The login entry is written under a temporary directory, so the test never touches the real
    // autostart folder.
    QTemporaryDir config;
    const QString entry = config.filePath(QStringLiteral("autostart/orvanta.desktop"));
    // The autostart helper gets the executable path and the entry file it writes and removes.
    SystemAutostart autostart(QStringLiteral("/opt/orvanta/orvanta"), entry);
    SettingsScreenState::Services services{feeds, &app.root->deviceIdentityProvider(), &app.root->fileTransferServiceProvider(),
                                           &app.root->localDbServiceProvider(), &navigator, nullptr, nullptr};
    // Without an autostart helper in the services, the start-at-login row is not offered.
    EXPECT_FALSE(SettingsScreenState(services).startAtLoginAvailable());
    services.autostart = &autostart;
    SettingsScreenState settings(services);
    EXPECT_TRUE(settings.startAtLoginAvailable());
    EXPECT_FALSE(settings.startAtLogin()) << "off by default";
    settings.setStartAtLogin(true);
    EXPECT_TRUE(settings.startAtLogin());
    // Turning the switch on writes the entry file, and a newly built state reads the switch back
    // from that file.
    EXPECT_TRUE(QFileInfo::exists(entry));
    EXPECT_TRUE(SettingsScreenState(services).startAtLogin()) << "read back when the screen is drawn again";
    settings.setStartAtLogin(false);
    EXPECT_FALSE(settings.startAtLogin());
    // Turning it off removes the file, and the switch then reads false.
    EXPECT_FALSE(QFileInfo::exists(entry));
}
