#pragma once

// The application's main window over a complete application (every service, started) on its own
// loopback address, in the style and with the icon font of the windowed program.

#include "app/feed_set.h"
#include "app/window_front_end.h"
#include "support/app_stack.h"
#include "support/screen_scope.h"

#include <QFontDatabase>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>

namespace orvanta::test {

struct MainWindowApp {
    // `n` picks the loopback address (see AppStack). The window is not loaded yet, so that a
    // test can fill the stores and feeds first.
    explicit MainWindowApp(int n) : app(n)
    {
        if (QQuickStyle::name() != QLatin1String("Material"))
            QQuickStyle::setStyle(QStringLiteral("Material"));
        QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/MaterialIcons-Regular.ttf"));
        app.start();
        screenScope.provide(screenServicesOf(*app.root, screenScope.navigator, nullptr, nullptr));
        screenScope.attach(engine);
    }

    // Loads Main.qml and activates its window; true once the first screen is mounted and the
    // window is exposed.
    bool show()
    {
        engine.load(QUrl(QStringLiteral("qrc:/Orvanta/Ui/Main.qml")));
        window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
        if (!window)
            return false;
        window->requestActivate();
        return runUntil([this] { return navigator.isMounted() && window->isExposed(); });
    }

    AppStack app;
    ScreenScope screenScope;
    Navigator &navigator = screenScope.navigator;
    QQmlApplicationEngine engine;
    QQuickWindow *window = nullptr;
    // The observable values of the running application (valid once it has started).
    FeedSet &feeds() { return app.root->feeds(); }
};

} // namespace orvanta::test
