// Every screen used from the keyboard, in the application window: Tab visits each actionable
// item in reading order (top to bottom, left to right) showing the focus ring, Backtab walks the
// same stops back, and Enter and Space press the focused item.

#include "app/app_root.h"
#include "features/clipboard/domain/clipboard_repository.h"
#include "features/pairing/data/network_scanner.h"
#include "features/pairing/domain/pairing_repository.h"
#include "features/transfer/presentation/transfer_screen_state.h"
#include "shared/services/connection_service.h"
#include "support/main_window.h"
#include "support/quick_window.h"
#include "core/routing/navigator.h"

#include <QFile>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

#include <functional>

using namespace orvanta;
using namespace orvanta::test;
using namespace std::chrono_literals;

namespace {

// The paired devices' ids, used again to find the Pixel target in the transfer screen's state.
const QString kPixelId = QStringLiteral("1b6f0c1e-5a3d-4e7a-9b42-0d1c2e3f4a51");
const QString kMacId = QStringLiteral("7e2a9d40-8c1b-4f63-a5d7-3b9e0f1c2d62");

struct Press {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};
// Backtab is sent with Shift and keypad Enter with the keypad modifier.
const Press kTab{Qt::Key_Tab};
const Press kBacktab{Qt::Key_Backtab, Qt::ShiftModifier};
const Press kEnter{Qt::Key_Return};
const Press kKeypadEnter{Qt::Key_Enter, Qt::KeypadModifier};
const Press kSpace{Qt::Key_Space};
const Press kDown{Qt::Key_Down};

// What presses one stop of a screen, and what shows that it acted.
struct Act {
    // One action on a stop: the stop's name as stopName gives it, the keys clicked once it has the
    // focus, and a predicate polled until it holds.
    QString stop;
    QList<Press> presses;
    std::function<bool()> done;
};

// One screen: where it is opened, the Tab stops expected in order, and the actions tried on it; a
// name appears once for each row that shows it, as with trusted and menu.
struct ScreenRow {
    const char *name;
    QString location;
    QStringList stops; // in reading order; icon buttons by object name, the rest by text
    QList<Act> acts;
};

// The name of a Tab stop: its object name, else its text.
QString stopName(const QQuickItem *item)
{
    // Prefers the object name, so icon buttons are named by it, and falls back to the class name
    // when there is no text either, or to <nothing> with no focused item, so failure messages
    // always show something.
    if (!item)
        return QStringLiteral("<nothing>");
    if (!item->objectName().isEmpty())
        return item->objectName();
    const QString text = item->property("text").toString();
    return text.isEmpty() ? QString::fromLatin1(item->metaObject()->className()) : text;
}

// Searches the item's descendants, not the item itself, for a visible item whose class name starts
// with FocusRing, so a type with a longer class name of that prefix also counts.
bool showsFocusRing(QQuickItem *item)
{
    for (QQuickItem *child : item->childItems()) {
        if ((QByteArray(child->metaObject()->className()).startsWith("FocusRing") && child->isVisible())
            || showsFocusRing(child))
            return true;
    }
    return false;
}

// A paired device record with a fixed address and key, paired now.
DevicePtr pairedDevice(const QString &id, const QString &name, const QString &platform)
{
    return std::make_shared<Device>(Device{id, name, platform, QStringLiteral("127.38.0.90"), 41235,
                                           QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="),
                                           QDateTime::currentDateTimeUtc()});
}

// A history entry with a fresh UUID id and a time minutesAgo minutes before now; 10 gives a time
// 600 s ago.
ClipboardItemPtr historyEntry(const QString &type, const QString &content, int minutesAgo)
{
    return std::make_shared<ClipboardItem>(ClipboardItem{QUuid::createUuid().toString(QUuid::WithoutBraces), type,
                                                         content, std::nullopt, std::nullopt,
                                                         QDateTime::currentDateTimeUtc().addSecs(-60 * minutesAgo)});
}

// The application window over a running application, with two connected paired devices, one
// device nearby, a clipboard history of a link and a text.
struct KeyWindow : MainWindowApp {
    KeyWindow() : MainWindowApp(24)
    {
        // The text is saved as one minute old and the link as ten, and the clipboard row expects
        // its first copy button to copy 会議メモ, so the history is expected newest first.
        runTask(app.root->pairingRepositoryProvider().save(pairedDevice(kPixelId, QStringLiteral("Pixel 8"), QStringLiteral("android"))));
        runTask(app.root->pairingRepositoryProvider().save(pairedDevice(kMacId, QStringLiteral("MacBook Air"), QStringLiteral("macos"))));
        runTask(app.root->clipboardRepositoryProvider().save(
            historyEntry(QStringLiteral("url"), QStringLiteral("https://example.com/guide"), 10)));
        runTask(app.root->clipboardRepositoryProvider().save(historyEntry(QStringLiteral("text"), QStringLiteral("会議メモ"), 1)));
        // Only a live network fills these two: they are detached and given values here.
        QObject::disconnect(&app.root->connectionServiceProvider(), &ConnectionService::connectedPeersChanged,
                            &feeds().connectedPeersProvider(), nullptr);
        feeds().connectedPeersProvider().publish({kPixelId, kMacId});
        // A null slot removes every connection from the signal to the provider, here and just
        // above, so nothing later replaces the published values.
        QObject::disconnect(&app.root->networkScannerProvider(), &NetworkScanner::devices, &feeds().discoveredDevicesProvider(), nullptr);
        feeds().discoveredDevicesProvider().publish({DiscoveredDevice{QStringLiteral("0c3e5a7b-9d1f-4b2c-8e4a-6f0b1d2c3e73"),
                                                                    QStringLiteral("iPhone 15"), QStringLiteral("ios"),
                                                                    QStringLiteral("127.38.0.91"),
                                                                    QDateTime::currentDateTimeUtc()}});
        // Records the kind of every dialog and the text of every notice the navigator is asked
        // for; dialogs is cleared before each action, notices never.
        QObject::connect(&navigator, &Navigator::dialogRequested, &navigator,
                         [this](int, const QString &kind, const QVariantMap &) { dialogs.append(kind); });
        QObject::connect(&navigator, &Navigator::noticeRequested, &navigator,
                         [this](int, const QString &text, const QString &, bool) { notices.append(text); });
    }

    // Shows the screen at `location` alone on a settled stack, with the focus on nothing in it.
    bool open(const QString &location)
    {
        // Dismisses dialogs, closes a menu with Escape, goes home (or to onboarding) and pushes
        // the screen over it, then waits until the stack view is not busy and no popup shows. The
        // focus goes to the window's content item last, so the next Tab starts at the first stop;
        // false means no stack view was found or the wait timed out.
        navigator.dismissDialogs();
        if (anyPopupShown(window))
            QTest::keyClick(window, Qt::Key_Escape); // a menu
        navigator.go(location == QLatin1String("/onboarding") ? location : QStringLiteral("/"));
        if (location != QLatin1String("/") && location != QLatin1String("/onboarding"))
            navigator.push(location);
        QObject *stack = findStack(window->contentItem());
        const bool settled =
            runUntil([&] { return stack && !stack->property("busy").toBool() && !anyPopupShown(window); }, 5s);
        window->contentItem()->forceActiveFocus();
        return settled;
    }

    QString focused() const { return stopName(window->activeFocusItem()); }

    void press(Press key) { QTest::keyClick(window, key.key, key.modifiers); }

    // Tabs forward from nothing until `stop` has the focus.
    bool tabTo(const QString &stop)
    {
        // Gives up after 40 Tabs; with repeated names it stops on the first occurrence in reading
        // order.
        for (int i = 0; i < 40 && focused() != stop; ++i)
            press(kTab);
        return focused() == stop;
    }

    // Depth-first, returning the first QQuickStackView under item; item must not be null.
    static QObject *findStack(QQuickItem *item)
    {
        if (item->inherits("QQuickStackView"))
            return item;
        for (QQuickItem *child : item->childItems()) {
            if (QObject *found = findStack(child))
                return found;
        }
        return nullptr;
    }

    QStringList dialogs;
    QStringList notices;
};

} // namespace

TEST(ScreenKeys, EveryScreenIsUsableFromTheKeyboard)
{
    KeyWindow ui;
    ASSERT_TRUE(ui.show());
    // Waits until the feeds show both saved devices and both history entries before any screen is
    // opened.
    ASSERT_TRUE(runUntil([&] {
        return ui.feeds().pairedDevicesProvider().value().size() == 2 && ui.feeds().clipboardHistoryProvider().value().size() == 2;
    }));

    // Files to send, chosen on the transfer screen once it is open.
    QTemporaryDir picks;
    // Two one-byte files in a directory that lives until the test ends, added to the transfer
    // screen by prepare.
    QList<QUrl> files;
    for (const QString name : {QStringLiteral("a.pdf"), QStringLiteral("b.txt")}) {
        QFile file(picks.path() + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("x") == 1);
        files.append(QUrl::fromLocalFile(file.fileName()));
    }
    // Searched for again on each call rather than kept, so it always reflects the current item
    // tree.
    auto transferState = [&] { return findInTree<TransferScreenState>(ui.window->contentItem()); };
    // at and asked return predicates for Act::done: the navigator is at location, or a dialog of
    // that kind was requested since the last clear.
    auto at = [&](const char *location) { return [&ui, location] { return ui.navigator.currentLocation() == QLatin1String(location); }; };
    auto asked = [&](const char *kind) { return [&ui, kind] { return ui.dialogs.contains(QLatin1String(kind)); }; };
    auto menuShown = [&] { return anyPopupShown(ui.window); };

    // The settings acts depend on their order: each act reopens the screen but the auto-sync value
    // persists, so Space must turn it off and the next Enter turn it back on. The two devices menu
    // acts open the first menu and move with Down, one step leading to NameDialog and two to
    // ConfirmDialog. On transfer, prepare has already selected Pixel 8, so Space on MacBook Air
    // gives two targets and the 2 台 label, and Enter on the first remove leaves one of the two
    // files.
    const QList<ScreenRow> rows = {
        {"home", QStringLiteral("/"),
         {QStringLiteral("settings"), QStringLiteral("rename"), QStringLiteral("QR を表示"), QStringLiteral("QR を読取"),
          QStringLiteral("近くのデバイスを探す"), QStringLiteral("クリップボード"), QStringLiteral("ファイル転送"),
          QStringLiteral("デバイス管理")},
         {{QStringLiteral("rename"), {kSpace}, asked("NameDialog")},
          {QStringLiteral("settings"), {kKeypadEnter}, at("/settings")},
          {QStringLiteral("クリップボード"), {kEnter}, at("/clipboard")},
          {QStringLiteral("デバイス管理"), {kSpace}, at("/devices")}}},
        {"onboarding", QStringLiteral("/onboarding"),
         {QStringLiteral("スキップ"), QStringLiteral("次へ")},
         {{QStringLiteral("スキップ"), {kEnter}, at("/")}}},
        {"settings", QStringLiteral("/settings"),
         {QStringLiteral("back"), QStringLiteral("自動同期"), QStringLiteral("このデバイスの名前"), QStringLiteral("デバイス管理"),
          QStringLiteral("変更"), QStringLiteral("保存先フォルダを開く"), QStringLiteral("公式サイト"),
          QStringLiteral("プライバシーポリシー"), QStringLiteral("利用規約")},
         {{QStringLiteral("自動同期"), {kSpace}, [&] { return !ui.feeds().autoSyncProvider().value(); }},
          {QStringLiteral("自動同期"), {kEnter}, [&] { return ui.feeds().autoSyncProvider().value(); }},
          {QStringLiteral("このデバイスの名前"), {kEnter}, asked("NameDialog")},
          {QStringLiteral("back"), {kEnter}, at("/")}}},
        {"devices", QStringLiteral("/devices"),
         {QStringLiteral("back"), QStringLiteral("trusted"), QStringLiteral("menu"), QStringLiteral("trusted"),
          QStringLiteral("menu")},
         {{QStringLiteral("menu"), {kEnter}, menuShown},
          {QStringLiteral("menu"), {kSpace, kDown, kEnter}, asked("NameDialog")},
          {QStringLiteral("menu"), {kEnter, kDown, kDown, kSpace}, asked("ConfirmDialog")}}},
        {"nearby", QStringLiteral("/pairing/nearby"),
         {QStringLiteral("back"), QStringLiteral("refreshButton"), QStringLiteral("iPhone 15")},
         {{QStringLiteral("iPhone 15"), {kEnter}, asked("PinPairingDialog")}}},
        {"qr", QStringLiteral("/pairing"), {QStringLiteral("back")}, {}},
        {"scan", QStringLiteral("/pairing/scan"), {QStringLiteral("back")}, {{QStringLiteral("back"), {kSpace}, at("/")}}},
        {"clipboard", QStringLiteral("/clipboard"),
         {QStringLiteral("back"), QStringLiteral("syncButton"), QStringLiteral("clearButton"), QStringLiteral("自動同期"),
          QStringLiteral("copy"), QStringLiteral("delete"), QStringLiteral("open"), QStringLiteral("copy"),
          QStringLiteral("delete")},
         {{QStringLiteral("copy"), {kEnter}, [&] { return ui.app.clipboard.text() == QStringLiteral("会議メモ"); }},
          {QStringLiteral("clearButton"), {kEnter}, asked("ConfirmDialog")},
          {QStringLiteral("syncButton"), {kSpace},
           [&] { return ui.notices.contains(QStringLiteral("クリップボードを同期しました")); }}}},
        {"transfer", QStringLiteral("/transfer"),
         {QStringLiteral("back"), QStringLiteral("Pixel 8"), QStringLiteral("MacBook Air"), QStringLiteral("全選択"),
          QStringLiteral("ファイルを選択"), QStringLiteral("フォルダを選択"), QStringLiteral("remove"), QStringLiteral("remove"),
          QStringLiteral("送信"), QStringLiteral("保存先を開く")},
         {{QStringLiteral("MacBook Air"), {kSpace},
           [&] { return transferState() && transferState()->sendLabel() == QStringLiteral("2 台へ一斉送信"); }},
          {QStringLiteral("remove"), {kEnter}, [&] { return transferState() && transferState()->files().size() == 1; }}}},
    };

    // The transfer screen with one target selected and two files chosen, as it opens each time.
    auto prepare = [&](const ScreenRow &row) {
        // Only the transfer screen needs preparing: it waits for the targets, toggles Pixel 8 on
        // and adds both files, then waits until two files are listed and sending is enabled; a
        // missing state or a timeout returns false.
        if (row.location != QLatin1String("/transfer"))
            return true;
        TransferScreenState *state = transferState();
        if (!state || !runUntil([&] { return state->hasTargets(); }, 5s))
            return false;
        state->toggleTarget(kPixelId);
        state->addPickedFiles(files);
        return runUntil([&] { return state->files().size() == 2 && state->sendEnabled(); }, 5s);
    };

    for (const ScreenRow &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(ui.open(row.location));
        ASSERT_TRUE(prepare(row));
        runFor(50ms); // the lists build their rows

        // Tabbing once per stop from the unfocused content item must visit the stops in order,
        // each showing a focus ring; one more Tab must wrap to the first.
        QStringList forward;
        for (qsizetype i = 0; i < row.stops.size(); ++i) {
            ui.press(kTab);
            forward.append(ui.focused());
            EXPECT_TRUE(showsFocusRing(ui.window->activeFocusItem())) << "no focus ring on " << ui.focused().toStdString();
        }
        EXPECT_EQ(forward.join(u'|').toStdString(), row.stops.join(u'|').toStdString());
        ui.press(kTab);
        EXPECT_EQ(ui.focused().toStdString(), row.stops.first().toStdString()) << "Tab after the last stop goes back to the first";

        // From the first stop, Backtab visits the stops in reverse, so prepending restores reading
        // order: for stops A, B, C the focus goes C, B, A and the list reads A, B, C.
        QStringList backward;
        for (qsizetype i = 0; i < row.stops.size(); ++i) {
            ui.press(kBacktab);
            backward.prepend(ui.focused());
            EXPECT_TRUE(showsFocusRing(ui.window->activeFocusItem())) << "no focus ring on " << ui.focused().toStdString();
        }
        EXPECT_EQ(backward.join(u'|').toStdString(), row.stops.join(u'|').toStdString());

        // Each act starts from a freshly opened screen, so the navigation or dialog left by the
        // previous act cannot satisfy its check.
        for (const Act &act : row.acts) {
            SCOPED_TRACE(act.stop.toStdString());
            ASSERT_TRUE(ui.open(row.location));
            ASSERT_TRUE(prepare(row));
            runFor(50ms);
            ASSERT_TRUE(ui.tabTo(act.stop)) << ui.focused().toStdString();
            // Cleared after tabbing, so only dialogs asked for by this act's keys count.
            ui.dialogs.clear();
            for (const Press &press : act.presses)
                ui.press(press);
            EXPECT_TRUE(runUntil(act.done, 5s)) << "at " << ui.navigator.currentLocation().toStdString() << ", notices "
                                                << ui.notices.join(u'|').toStdString() << ", dialogs "
                                                << ui.dialogs.join(u'|').toStdString();
        }
    }
    // Leaves the window on home with no dialog or menu open.
    ui.open(QStringLiteral("/"));
}

// Escape goes back wherever there is a back arrow and does nothing on home; with a dialog open it
// closes the dialog only. Space on a target chip or on a device's switch toggles it and leaves the
// focus on it, so that Tab goes on to the next stop.
TEST(ScreenKeys, EscapeGoesBackAndAChipKeepsTheFocus)
{
    KeyWindow ui;
    ASSERT_TRUE(ui.show());
    ASSERT_TRUE(runUntil([&] { return ui.feeds().pairedDevicesProvider().value().size() == 2; }));
    const Press escape{Qt::Key_Escape};
    auto atHome = [&] { return ui.navigator.currentLocation() == QLatin1String("/"); };

    // open pushes each of these screens over home, so one Escape must bring back the home
    // location.
    for (const char *location : {"/settings", "/devices", "/pairing/nearby", "/pairing", "/pairing/scan", "/clipboard", "/transfer"}) {
        SCOPED_TRACE(location);
        ASSERT_TRUE(ui.open(QString::fromLatin1(location)));
        ui.press(escape);
        EXPECT_TRUE(runUntil(atHome, 5s)) << ui.navigator.currentLocation().toStdString();
    }

    // On home, Escape must leave both the location and a stack view of depth one.
    ASSERT_TRUE(ui.open(QStringLiteral("/")));
    ui.press(escape);
    runFor(50ms);
    EXPECT_TRUE(atHome());
    EXPECT_EQ(KeyWindow::findStack(ui.window->contentItem())->property("depth").toInt(), 1);

    // With the name dialog open over settings, Escape closes the dialog and must not also pop the
    // screen.
    ASSERT_TRUE(ui.open(QStringLiteral("/settings")));
    ASSERT_TRUE(ui.tabTo(QStringLiteral("このデバイスの名前")));
    ui.press(kEnter);
    ASSERT_TRUE(runUntil([&] { return anyPopupShown(ui.window); }, 5s));
    ui.press(escape);
    EXPECT_TRUE(runUntil([&] { return !anyPopupShown(ui.window); }, 5s));
    runFor(50ms);
    EXPECT_EQ(ui.navigator.currentLocation(), QStringLiteral("/settings"));

    ASSERT_TRUE(ui.open(QStringLiteral("/transfer")));
    auto *state = findInTree<TransferScreenState>(ui.window->contentItem());
    ASSERT_TRUE(state && runUntil([&] { return state->hasTargets(); }, 5s));
    runFor(50ms);
    // Reads the Pixel target's selected flag from the state's target list, false when it is not
    // listed.
    auto pixelSelected = [&] {
        for (const QVariant &target : state->targets()) {
            const QVariantMap map = target.toMap();
            if (map.value(QStringLiteral("deviceId")).toString() == kPixelId)
                return map.value(QStringLiteral("selected")).toBool();
        }
        return false;
    };
    // Compared with the value before rather than a fixed one, so the check holds whichever state
    // Space starts from.
    const bool before = pixelSelected();
    ASSERT_TRUE(ui.tabTo(QStringLiteral("Pixel 8")));
    ui.press(kSpace);
    EXPECT_TRUE(runUntil([&] { return pixelSelected() != before; }, 5s));
    EXPECT_EQ(ui.focused(), QStringLiteral("Pixel 8"));
    EXPECT_TRUE(showsFocusRing(ui.window->activeFocusItem()));
    // Tab from the chip must reach the next chip, which shows that the focus stayed on the chip
    // through the toggle.
    ui.press(kTab);
    EXPECT_EQ(ui.focused(), QStringLiteral("MacBook Air"));

    // The same for a device's "確認なしで受信" switch: the saved value comes back, the row stays.
    ASSERT_TRUE(ui.open(QStringLiteral("/devices")));
    runFor(50ms);
    // Counts the devices the repository reports as trusted, so the switch's effect is checked in
    // the stored records, not only on screen.
    auto trustedCount = [&] { return ui.app.root->pairingRepositoryProvider().trustedDevices().size(); };
    ASSERT_TRUE(ui.tabTo(QStringLiteral("trusted")));
    // Kept to check that the very same item still has the focus once the saved value comes back.
    QQuickItem *trustedSwitch = ui.window->activeFocusItem();
    ui.press(kSpace);
    EXPECT_TRUE(runUntil([&] { return trustedCount() == 1; }, 5s));
    runFor(50ms);
    EXPECT_EQ(ui.window->activeFocusItem(), trustedSwitch);
    EXPECT_TRUE(trustedSwitch->property("checked").toBool());
    ui.press(kTab);
    EXPECT_EQ(ui.focused(), QStringLiteral("menu"));
    // Backtab from menu returns to the same switch before the second Space turns it off.
    ui.press(kBacktab);
    ui.press(kSpace);
    EXPECT_TRUE(runUntil([&] { return trustedCount() == 0; }, 5s));
    runFor(50ms);
    EXPECT_EQ(ui.window->activeFocusItem(), trustedSwitch);
    EXPECT_FALSE(trustedSwitch->property("checked").toBool());
    ui.open(QStringLiteral("/"));
}
