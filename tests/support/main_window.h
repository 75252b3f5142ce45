#pragma once

// The application's main window over a complete application (every service, started) on its own
// loopback address, in the style and with the icon font of the windowed program.

#include "core/routing/app_router.h"
#include "shared/providers/app_providers.h"
#include "support/app_stack.h"
#include "ui/app_scope.h"
#include "ui/navigator.h"

#include <QFontDatabase>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>

namespace orvanta::test {

struct MainWindowApp {
    // `n` picks the loopback address (see AppStack). The window is not loaded yet, so that a
    // test can fill the stores and feeds first.
    explicit MainWindowApp(int n)
        : app(n), navigator(AppRouter::build(true)), feeds(app.registry), scope(&app.registry, &feeds, &navigator)
    {
        if (QQuickStyle::name() != QLatin1String("Material"))
            QQuickStyle::setStyle(QStringLiteral("Material"));
        QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/MaterialIcons-Regular.ttf"));
        app.start();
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
    Navigator navigator;
    AppProviders feeds;
    AppScope scope;
    QQmlApplicationEngine engine;
    QQuickWindow *window = nullptr;
};

} // namespace orvanta::test
