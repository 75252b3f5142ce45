// Each pairing screen and dialog loaded in the application window with a small in-process
// stack behind it, checked for its key texts. With ORVANTA_SCREENSHOT_DIR set (run under Xvfb
// with QT_QPA_PLATFORM=xcb), each view is also saved there as a PNG.

#include "ui_stack.h"

#include "features/pairing/presentation/nearby_devices_screen_state.h"
#include "features/pairing/presentation/pin_approval.h"
#include "features/pairing/presentation/pin_pairing_dialog_state.h"
#include "support/quick_window.h"

#include <QDir>
#include <QFontDatabase>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <algorithm>

// Links the statically built UI QML module into the test binary, so that Main.qml and its types
// can be loaded from qrc.
Q_IMPORT_QML_PLUGIN(Orvanta_UiPlugin)

using namespace orvanta;
using namespace orvanta::test;
using namespace std::chrono_literals;

namespace {

// Depth-first, pre-order search through visual children, returning the first item whose objectName
// matches; a null root gives null.
QQuickItem *findItem(QQuickItem *item, const QString &objectName)
{
    if (!item)
        return nullptr;
    if (item->objectName() == objectName)
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = findItem(child, objectName))
            return found;
    }
    return nullptr;
}

class ScreenSmoke : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The style and the icon font are set up once per process through a function-local static;
        // QQuickStyle must be chosen before the first engine loads any Controls QML.
        static const bool styled = [] {
            QQuickStyle::setStyle(QStringLiteral("Material"));
            QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/MaterialIcons-Regular.ttf"));
            return true;
        }();
        Q_UNUSED(styled);
        // Each test gets a new UiStack with a number one higher than the last, so no two tests in
        // one process share a number.
        ui = std::make_unique<UiStack>(number++);
    }
    void TearDown() override
    {
        // The engine goes first and the event loop runs briefly so that queued events can run, and
        // only then is the UI stack that QML was bound to destroyed.
        engine.reset();
        runFor(20ms);
        ui.reset();
    }

    QQuickWindow *load()
    {
        // A fresh engine is made for each load and the UI stack is attached before Main.qml is
        // loaded, so the QML finds its objects on first evaluation; a load that yields no root
        // object returns null.
        engine = std::make_unique<QQmlApplicationEngine>();
        ui->attach(*engine);
        engine->load(QUrl(QStringLiteral("qrc:/Orvanta/Ui/Main.qml")));
        if (engine->rootObjects().isEmpty())
            return nullptr;
        auto *window = qobject_cast<QQuickWindow *>(engine->rootObjects().first());
        // Waits until the navigator is mounted, so that push and showDialog have somewhere to go.
        runUntil([&] { return ui->navigator.isMounted(); });
        return window;
    }

    // True once every text is visible in the window (after animations settle).
    bool shows(QQuickWindow *window, const QStringList &texts)
    {
        // Polls for up to 5 seconds; on a miss it reports every visible text, which shows which
        // one differed.
        const bool found = runUntil(
            [&] {
                const QStringList seen = visibleTexts(window);
                return std::all_of(texts.begin(), texts.end(), [&](const QString &t) { return seen.contains(t); });
            },
            5s);
        if (!found)
            ADD_FAILURE() << "seen: " << visibleTexts(window).join(QStringLiteral(" | ")).toStdString();
        return found;
    }

    void snapshot(QQuickWindow *window, const QString &name)
    {
        const QString folder = qEnvironmentVariable("ORVANTA_SCREENSHOT_DIR");
        // With no folder set, nothing is saved and the 800 ms wait is skipped, so normal runs stay
        // fast.
        if (folder.isEmpty())
            return;
        runFor(800ms); // transitions and the first frames
        QDir().mkpath(folder);
        window->grabWindow().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    // Inline static, so the counter is shared by every test in the fixture.
    static inline int number = 150;
    std::unique_ptr<UiStack> ui;
    std::unique_ptr<QQmlApplicationEngine> engine;
};

} // namespace

TEST_F(ScreenSmoke, QrDisplayScreen)
{
    QQuickWindow *window = load();
    ASSERT_TRUE(window);
    ui->navigator.push(QStringLiteral("/pairing"));
    ASSERT_TRUE(shows(window, {QStringLiteral("QR でペアリング"), QStringLiteral("相手のデバイスでこの QR を読み取ってください"),
                               QStringLiteral("192.168.1.23 : 41235")}));
    auto *code = findItem(window->contentItem(), QStringLiteral("qrCode"));
    ASSERT_TRUE(code);
    // The drawn code keeps a fixed 240-pixel width; more than 21 modules means the symbol is above
    // version 1, since the session text is far longer than the 17 bytes version 1 holds.
    EXPECT_EQ(code->width(), 240);
    EXPECT_GT(code->property("moduleCount").toInt(), 21);
    snapshot(window, QStringLiteral("qr_display"));

    // Clearing the interfaces and then leaving and re-entering the route makes the screen create a
    // new session; it finds no address, so the Wi-Fi hint is shown in place of the code.
    ui->interfaces.list.clear();
    ui->navigator.pop();
    ui->navigator.push(QStringLiteral("/pairing"));
    ASSERT_TRUE(shows(window, {QStringLiteral("Wi-Fi に接続されているか確認してください。")}));
    snapshot(window, QStringLiteral("qr_display_no_wifi"));
}

TEST_F(ScreenSmoke, QrScanScreen)
{
    QQuickWindow *window = load();
    ASSERT_TRUE(window);
    ui->navigator.push(QStringLiteral("/pairing/scan"));
    ASSERT_TRUE(shows(window, {QStringLiteral("QR を読み取る"),
                               QStringLiteral("QRスキャンはモバイルアプリのみ対応しています。\n"
                                              "スマホにOrvantaをインストールしてご利用ください。")}));
    snapshot(window, QStringLiteral("qr_scan"));
}

TEST_F(ScreenSmoke, NearbyDevicesScreenAndPinPairingDialog)
{
    QQuickWindow *window = load();
    ASSERT_TRUE(window);
    ui->navigator.push(QStringLiteral("/pairing/nearby"));
    ASSERT_TRUE(shows(window, {QStringLiteral("近くのデバイスを探す"), QStringLiteral("wifi_find"),
                               QStringLiteral("同じ Wi-Fi 上でOrvantaが起動しているデバイスが見つかりません"),
                               QStringLiteral("相手のデバイスでもOrvantaを起動してください")}));
    snapshot(window, QStringLiteral("nearby_empty"));

    // A peer that never answers keeps the dialog at its code.
    Installation other;
    Stack peer(other, 170);
    OneShot<bool> answer;
    // The lambda captures the one-shot by value, yet completing the test's copy below still ends
    // the peer's wait, so the copies share one result.
    peer.handshakes->onPinPairingRequest = [answer](QString, QString) -> QCoro::Task<bool> {
        co_return co_await answer;
    };
    // Two plain entries and the real peer stack; the expected texts include icon names, which the
    // icon font draws as glyphs.
    ui->discover({discovered("phone-1", "Pixel 8", "android", "192.168.1.40"), peer.asDiscovered(),
                  discovered("odd-1", "Fridge", "unknown", "192.168.1.42")});
    ASSERT_TRUE(shows(window, {QStringLiteral("Pixel 8"), QStringLiteral("android · 192.168.1.40"),
                               QStringLiteral("Desk-170"), QStringLiteral("devices"), QStringLiteral("smartphone"),
                               QStringLiteral("chevron_right")}));
    snapshot(window, QStringLiteral("nearby_list"));

    // Tap on the peer's row, as the row does.
    NearbyDevicesScreenState *nearby = findInTree<NearbyDevicesScreenState>(window->contentItem());
    ASSERT_TRUE(nearby);
    // Calls pair directly, as the row's tap handler does, so the test does not depend on
    // hit-testing.
    nearby->pair(peer.id());
    ASSERT_TRUE(shows(window, {QStringLiteral("番号を確認してください"), QStringLiteral("キャンセル"),
                               QStringLiteral("相手のデバイスに同じ番号が表示されていることを確認し、相手が「承認」を押すまでお待ちください")}));
    snapshot(window, QStringLiteral("pin_pairing_code"));
    // Refusing ends the attempt in failure: a failure notice is posted and the dialog, with its
    // cancel button, goes away.
    answer.complete(false);
    ASSERT_TRUE(runUntil([&] { return ui->notices.contains(QStringLiteral("ペアリングに失敗しました")); }));
    EXPECT_TRUE(runUntil([&] { return !visibleTexts(window).contains(QStringLiteral("キャンセル")); }, 3s));
}

TEST_F(ScreenSmoke, PinPairingDialogWhileConnecting)
{
    QQuickWindow *window = load();
    ASSERT_TRUE(window);
    ui->navigator.push(QStringLiteral("/pairing/nearby"));
    // The stream holds only the connecting state and nothing more is ever put on it, so the dialog
    // stays at connecting; the cancel callback only counts how often it is called.
    auto states = std::make_shared<PinPairingStream>();
    states->put(PinPairingState{PinPairingPhase::connecting, std::nullopt});
    auto cancels = std::make_shared<int>(0);
    auto *dialogState = new PinPairingDialogState(QStringLiteral("Pixel 8"), PinPairing{states, [cancels] { ++*cancels; }},
                                                  &ui->navigator, window);
    QVariantMap arguments;
    arguments.insert(QStringLiteral("deviceName"), QStringLiteral("Pixel 8"));
    arguments.insert(QStringLiteral("state"), QVariant::fromValue<QObject *>(dialogState));
    OneShot<QVariant> closed;
    // The dialog is awaited inside a spawned coroutine; the one-shot settles when showDialog
    // returns.
    spawn([](Navigator *navigator, QVariantMap args, OneShot<QVariant> done) -> QCoro::Task<void> {
        const QString kind = QStringLiteral("PinPairingDialog");
        done.complete(co_await navigator->showDialog(kind, args));
    }(&ui->navigator, arguments, closed));
    dialogState->start();
    ASSERT_TRUE(shows(window, {QStringLiteral("接続中…"), QStringLiteral("Pixel 8 に接続しています"),
                               QStringLiteral("キャンセル")}));
    snapshot(window, QStringLiteral("pin_pairing_connecting"));

    // A click outside does not close it; its cancel does.
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, QPoint(5, window->height() - 5));
    runFor(100ms);
    EXPECT_FALSE(closed.isSettled());
    // Invoked through the meta-object, as QML would call it; the callback must run exactly once
    // and the dialog must close.
    QMetaObject::invokeMethod(dialogState, "cancel");
    ASSERT_TRUE(runUntil([&] { return closed.isSettled(); }));
    EXPECT_EQ(*cancels, 1);
    EXPECT_TRUE(runUntil([&] { return !visibleTexts(window).contains(QStringLiteral("キャンセル")); }, 3s));
}

// The approval dialog lives as long as its request: when the requester cancels (its link
// closes), the dialog closes by itself with a short notice, answers no and nothing is paired.
TEST_F(ScreenSmoke, PinApprovalDialogClosesWhenItsLinkCloses)
{
    QQuickWindow *window = load();
    ASSERT_TRUE(window);
    QList<std::optional<bool>> answers;
    // Mirrors the app's handler: it shows the approval dialog with the request's end signal,
    // records the answer, and treats no answer as a refusal.
    ui->stack.handshakes->onPinPairingRequest = [navigator = QPointer<Navigator>(&ui->navigator), &answers](
                                                    QString code, QString name, OneShot<Unit> ended) -> QCoro::Task<bool> {
        const std::optional<bool> answer = co_await showPinApprovalDialog(navigator, name, code, ended);
        answers.append(answer);
        co_return answer.value_or(false);
    };
    Installation other;
    Stack peer(other, 171);
    OneShot<Unit> cancelled;
    OneShot<DevicePtr> result;
    // The peer requests pairing with the UI stack using a cancel one-shot it controls; the code
    // callback is left empty because nothing here reads it.
    spawn([](PairingHandshakes *handshakes, DiscoveredDevice target, OneShot<Unit> cancel,
             OneShot<DevicePtr> done) -> QCoro::Task<void> {
        std::function<void(QString)> onCode;
        done.complete(co_await handshakes->pairWithPin(target, cancel, onCode));
    }(peer.handshakes.get(), ui->stack.asDiscovered(), cancelled, result));
    ASSERT_TRUE(shows(window, {QStringLiteral("ペアリングの確認"), QStringLiteral("Desk-171 が接続しようとしています"),
                               QStringLiteral("承認")}));

    // Cancelling the requester closes its link: pairWithPin returns null, the dialog closes by
    // itself with a notice, and the recorded answer is a plain false rather than no answer.
    cancelled.complete();
    ASSERT_TRUE(runUntil([&] { return result.isSettled(); }));
    EXPECT_FALSE(result.value());
    ASSERT_TRUE(runUntil([&] { return ui->notices.contains(QStringLiteral("ペアリング要求は終了しました")); }));
    EXPECT_TRUE(runUntil([&] { return !visibleTexts(window).contains(QStringLiteral("承認")); }, 3s));
    EXPECT_EQ(answers, QList<std::optional<bool>>{false});
    EXPECT_TRUE(ui->stack.repository->pairedDevices().isEmpty());
    EXPECT_TRUE(peer.repository->pairedDevices().isEmpty());
}

TEST_F(ScreenSmoke, PinApprovalDialog)
{
    QQuickWindow *window = load();
    ASSERT_TRUE(window);
    OneShot<std::optional<bool>> answer;
    // Called without an end signal, so only a button press can close this dialog.
    spawn([](QPointer<Navigator> navigator, OneShot<std::optional<bool>> done) -> QCoro::Task<void> {
        const QString name = QStringLiteral("Pixel 8");
        const QString code = QStringLiteral("042917");
        done.complete(co_await showPinApprovalDialog(navigator, name, code));
    }(&ui->navigator, answer));
    ASSERT_TRUE(shows(window, {QStringLiteral("ペアリングの確認"), QStringLiteral("Pixel 8 が接続しようとしています"),
                               QStringLiteral("両方の画面に同じ番号が表示されていることを確認してください"),
                               QStringLiteral("042917"), QStringLiteral("拒否"), QStringLiteral("承認")}));
    snapshot(window, QStringLiteral("pin_approval"));
    // Focus starts on the refuse button, so pressing Enter declines by default and the answer is
    // false.
    EXPECT_TRUE(runUntil(
        [&] {
            return window->activeFocusItem()
                && window->activeFocusItem()->property("text").toString() == QStringLiteral("拒否");
        },
        3s));
    // Enter presses the focused button: no.
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(runUntil([&] { return answer.isSettled(); }));
    EXPECT_EQ(answer.value(), std::optional<bool>(false));
}
