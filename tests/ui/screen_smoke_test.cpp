// Each screen's QML loads over a running application and shows its key texts.

#include "app/window_front_end.h"
#include "support/app_stack.h"
#include "support/screen_scope.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <functional>

Q_IMPORT_QML_PLUGIN(Orvanta_UiPlugin)

using namespace orvanta;
using namespace orvanta::test;

namespace {

// Every text shown by an item tree (labels, buttons, delegates).
QStringList textsOf(QObject *root)
{
    // The walk follows both the QObject children and the visual child items, because a QML item's
    // visual children are not always its QObject children. An item that is in both lists is
    // visited twice, so a text can repeat, which the contains() checks below do not mind.
    QStringList texts;
    std::function<void(QObject *)> walk = [&](QObject *object) {
        // property() gives an invalid QVariant when the object has no such property, so objects
        // without a text are skipped, and so are empty texts.
        const QVariant text = object->property("text");
        if (text.isValid() && !text.toString().isEmpty())
            texts.append(text.toString());
        const QVariant title = object->property("screenTitle");
        if (title.isValid() && !title.toString().isEmpty())
            texts.append(title.toString());
        for (QObject *child : object->children())
            walk(child);
        if (auto *item = qobject_cast<QQuickItem *>(object)) {
            for (QQuickItem *child : item->childItems())
                walk(child);
        }
    };
    walk(root);
    return texts;
}

struct SmokeRow {
    const char *screen;
    QStringList expected;
};

class ScreenSmoke : public ::testing::TestWithParam<SmokeRow> {};

} // namespace

TEST_P(ScreenSmoke, LoadsAndShowsItsKeyTexts)
{
    // QQuickStyle must be set before any engine loads controls, and only once per process, so only
    // the first parameterised run sets it.
    static bool styled = false;
    if (!styled) {
        QQuickStyle::setStyle(QStringLiteral("Material"));
        styled = true;
    }
    // The application services are started before any QML exists, so the screen finds live feeds
    // when it is created.
    AppStack app(21);
    app.start();
    ScreenScope ui;
    // The services are built over the started root and the scope's own navigator. They are handed
    // to the scope before the engine is attached and before the component is created.
    ui.provide(screenServicesOf(*app.root, ui.navigator, nullptr, nullptr));
    QQmlEngine engine;
    ui.attach(engine);
    // The row's screen name picks the QML file. For example, "HomeScreen" loads
    // qrc:/Orvanta/Ui/HomeScreen.qml.
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Orvanta/Ui/%1.qml").arg(QLatin1String(GetParam().screen))));
    std::unique_ptr<QObject> screen(component.create());
    // A null object means the QML failed to load or to create, so the component's errors go into
    // the failure message.
    ASSERT_TRUE(screen) << component.errorString().toStdString();
    // This gives bindings and feed values that arrive later a short time to show before the texts
    // are collected.
    runFor(std::chrono::milliseconds(50));
    const QStringList texts = textsOf(screen.get());
    // Each expected text is checked on its own. A miss prints every text found, joined with '|',
    // so the failure shows what the screen did draw.
    for (const QString &expected : GetParam().expected)
        EXPECT_TRUE(texts.contains(expected)) << expected.toStdString() << " not in " << texts.join(u'|').toStdString();
}

// The name generator turns each row's screen name into the test name, for example
// Screens/ScreenSmoke.LoadsAndShowsItsKeyTexts/HomeScreen.
INSTANTIATE_TEST_SUITE_P(
    Screens, ScreenSmoke,
    ::testing::Values(
        SmokeRow{"HomeScreen",
                 {QStringLiteral("Orvanta"), QStringLiteral("接続状況"), QStringLiteral("登録 0 台 / 接続中 0 台"),
                  QStringLiteral("まだデバイスが接続されていません"), QStringLiteral("QR を表示"),
                  QStringLiteral("QR を読取"), QStringLiteral("近くのデバイスを探す"), QStringLiteral("クリップボード"),
                  QStringLiteral("ファイル転送"), QStringLiteral("デバイス管理")}},
        SmokeRow{"OnboardingScreen",
                 {QStringLiteral("スキップ"), QStringLiteral("OS をまたいで即共有"), QStringLiteral("次へ")}},
        SmokeRow{"SettingsScreen",
                 {QStringLiteral("設定"), QStringLiteral("同期"), QStringLiteral("自動同期"),
                  QStringLiteral("このデバイスの名前"), QStringLiteral("ファイル保存先"), QStringLiteral("デフォルト"),
                  QStringLiteral("保存先フォルダを開く"), QStringLiteral("公式サイト"),
                  QStringLiteral("プライバシーポリシー"), QStringLiteral("利用規約"), QStringLiteral("1.0.0")}},
        SmokeRow{"DeviceListScreen", {QStringLiteral("デバイス管理"), QStringLiteral("登録済みデバイスはありません")}}),
    [](const ::testing::TestParamInfo<SmokeRow> &info) { return std::string(info.param.screen); });
